// What a peer's datagrams may do to a lockstep host: garbage is counted and ignored; keys that
// would rewrite agreed time, or a flood of keys ahead of real time, end the match with a line.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "display/display.h"
#include "editions/editions.h"
#include "platform/lockstep/key_message.h"
#include "platform/lockstep/lockstep_host.h"
#include "platform/lockstep/seat_keys.h"

namespace ironfury::lockstep {
namespace {

constexpr Time kMs = kTimeUnitsPerMillisecond;

// Real time moves by each rest, which a key typed ends; the datagrams wait in a queue, all from
// the other player.
class ScriptedIo : public LockstepIo {
 public:
  Time realNow() override { return now; }
  void restUntil(Time deadline) override {
    if (!local.empty() && local.front().first > now) deadline = std::min(deadline, local.front().first);
    now = std::max(now, deadline);
  }
  void send(int, std::span<const std::uint8_t>) override { ++sent; }
  bool receive(int& peer, std::vector<std::uint8_t>& d) override {
    if (inbox.empty()) return false;
    peer = 0;
    d = std::move(inbox.front());
    inbox.pop_front();
    return true;
  }
  bool takeLocalKey(KeyText& key) override {
    if (local.empty() || local.front().first > now) return false;
    key = local.front().second;
    local.pop_front();
    return true;
  }
  void deliver(const StreamSection& s) {
    KeyMessage m;
    m.sections = {s};
    inbox.push_back(encode(m));
  }
  void yielded(const Frame& frame, const LockstepStats&) override {
    if (onYield) onYield(frame);
  }
  void soundAttached(SoundOutput& output) override { attached = &output; }
  Time now = 0;
  int sent = 0;
  std::function<void(const Frame&)> onYield;
  SoundOutput* attached = nullptr;
  std::deque<std::vector<std::uint8_t>> inbox;
  std::deque<std::pair<Time, KeyText>> local;  // typed at a real time
};

// The game's idle menu: polls until the run's end.
void pollUntilEnd(Display& d) {
  try {
    for (;;) d.pollKey();
  } catch (const RunStopped&) {
  }
}

LockstepSettings playerOne(Time until) {
  LockstepSettings s;
  s.seat = 0;
  s.inputDelay = 2 * kRefreshPeriod;
  s.until = until;
  return s;
}

TEST(LockstepPeerDatagrams, GarbageIsCountedAndChangesNothing) {
  ScriptedIo io;
  LockstepHost host(io, playerOne(600 * kMs));
  Display display(host);
  io.inbox.push_back({1, 2, 3});
  io.inbox.push_back({});
  std::vector<std::uint8_t> other = encode(KeyMessage{});
  other[1] += 1;  // another version
  io.inbox.push_back(other);
  io.deliver({1, 2'000'000, 0, {{500'000, "4"}}});
  pollUntilEnd(display);
  EXPECT_EQ(host.now(), 600 * kMs);
  EXPECT_EQ(host.stats().refused, 3u);
  EXPECT_EQ(host.stats().received, 1u);
  ASSERT_EQ(host.typed().size(), 1u);
  // The other's key, at the first poll at or after its own time.
  EXPECT_GE(host.typed()[0].gameAt, 500 * kMs);
  EXPECT_LE(host.typed()[0].gameAt, 500 * kMs + LockstepClock::kPollCost);
}

TEST(LockstepPeerDatagrams, KeysThatRewriteAgreedTimeEndTheMatch) {
  ScriptedIo io;
  LockstepHost host(io, playerOne(2 * kTimeUnitsPerSecond));
  Display display(host);
  io.deliver({1, 1'000'000, 0, {}});
  io.deliver({1, 1'000'000, 0, {{900'000, "4"}}});  // before the 1 s it promised
  try {
    pollUntilEnd(display);
    FAIL() << "the game ran on";
  } catch (const PeerBroke& e) {
    EXPECT_STREQ(e.what(), "the other machine sent keys that would change agreed time");
    EXPECT_TRUE(host.typed().empty());
  }
}

TEST(LockstepPeerDatagrams, AFloodOfKeysAheadOfRealTimeEndsTheMatch) {
  ScriptedIo io;
  LockstepHost host(io, playerOne(2 * kTimeUnitsPerSecond));
  Display display(host);
  for (std::uint32_t first = 0; first < 1100; first += kMaxKeysPerSection) {
    StreamSection s{1, 0, first, {}};
    for (std::uint32_t i = 0; i < kMaxKeysPerSection; ++i) s.keys.push_back({3'600'000'000, "4"});
    io.deliver(s);
  }
  EXPECT_THROW(pollUntilEnd(display), PeerBroke);
}

// Keys behind real time are never ahead of it, but a stream far denser than any player types is
// a peer filling memory; a brisk player's stream is not.
TEST(LockstepPeerDatagrams, AStreamDenserThanAnyPlayerTypesEndsTheMatch) {
  struct Case {
    Microseconds spacing;
    std::uint32_t keys;
    bool broken;
  };
  // 10,000 keys a second for half a second; 150 a second for ten seconds, past the 1024 allowed ahead.
  for (const Case& c : {Case{100, 5000, true}, Case{6'667, 1500, false}}) {
    SCOPED_TRACE(c.spacing);
    ScriptedIo io;
    LockstepHost host(io, playerOne(10 * kTimeUnitsPerSecond));
    Display display(host);
    io.now = 11 * kTimeUnitsPerSecond;  // every key below arrives behind real time
    const Microseconds noneBefore = 100'000;  // past the delay, before which no key can be
    for (std::uint32_t first = 0; first < c.keys; first += kMaxKeysPerSection) {
      const std::uint32_t end = std::min(c.keys, first + static_cast<std::uint32_t>(kMaxKeysPerSection));
      // The last section promises the whole run, so a stream that is not broken plays to its end.
      StreamSection s{1, end == c.keys ? 10'000'001 : noneBefore + end * c.spacing, first, {}};
      for (std::uint32_t i = first; i < end; ++i) s.keys.push_back({noneBefore + i * c.spacing, "4"});
      io.deliver(s);
    }
    if (c.broken) {
      EXPECT_THROW(pollUntilEnd(display), PeerBroke);
    } else {
      EXPECT_NO_THROW(pollUntilEnd(display));
      EXPECT_EQ(host.clock().stream(1).keys.size(), c.keys);
    }
  }
}

TEST(LockstepLocalKeys, TakeEffectTheDelayOnAndAKeyTheWireCannotCarryIsDropped) {
  ScriptedIo io;
  const LockstepSettings settings = playerOne(300 * kMs);
  LockstepHost host(io, settings);
  Display display(host);
  io.deliver({1, 10'000'000, 0, {}});  // the other seat, complete for 10 s
  const Time pressed = 100 * kMs;
  io.local = {{pressed, "abc"}, {pressed, "q"}};
  pollUntilEnd(display);
  const KeyStream& own = host.clock().stream(0);
  ASSERT_EQ(own.keys.size(), 1u);
  EXPECT_EQ(own.keys[0].text, "q");
  // The delay after the press, give or take how far the game clock may lead real time.
  EXPECT_GE(unitsOf(own.keys[0].at), pressed + settings.inputDelay - settings.lead);
  EXPECT_LE(unitsOf(own.keys[0].at), pressed + settings.inputDelay + settings.lead + kTimeUnitsPerMicrosecond);
  ASSERT_EQ(host.typed().size(), 1u);
  // An idle game lands on the key itself.
  EXPECT_EQ(host.typed()[0].gameAt, unitsOf(own.keys[0].at));
}

// The second key falls on every time around the poll at which the idle game jumps: whichever it
// is, it reaches the game within a poll of its own time, never held back for a later key.
TEST(LockstepIdleJump, NeverPassesAKeyOverWhenNoLaterKeyComes) {
  for (Microseconds gap = 990; gap <= 1010; ++gap) {
    SCOPED_TRACE(gap);
    ScriptedIo io;
    LockstepHost host(io, playerOne(600 * kMs));
    Display display(host);
    io.deliver({1, 10'000'000, 0, {{500'000, "4"}, {500'000 + gap, "6"}}});
    pollUntilEnd(display);
    ASSERT_EQ(host.typed().size(), 2u) << "a key was never typed";
    EXPECT_LE(host.typed()[1].gameAt, unitsOf(500'000 + gap) + LockstepClock::kPollCost);
  }
}

TEST(LockstepDevice, IsToldOfTheSoundAndOfEveryYieldAfterItsKeysAreTyped) {
  ScriptedIo io;
  LockstepHost host(io, playerOne(400 * kMs));
  std::vector<std::pair<Time, std::size_t>> yields;  // the game time, and the keys typed by then
  io.onYield = [&](const Frame&) { yields.emplace_back(host.now(), host.typed().size()); };
  Display display(host);
  EXPECT_EQ(io.attached, &display.sound());
  io.deliver({1, 10'000'000, 0, {{200'000, "4"}, {300'000, "6"}}});
  pollUntilEnd(display);
  ASSERT_EQ(host.typed().size(), 2u);
  ASSERT_FALSE(yields.empty());
  for (const auto& [at, typed] : yields) {
    const std::size_t due = (at >= 200 * kMs) + (at >= 300 * kMs);
    EXPECT_EQ(typed, due) << "at " << toSeconds(at) * 1000 << " ms";
  }
}

TEST(LockstepDevice, AnIdleGameClockKeepsUpWithRealTimeWhileNobodyTypes) {
  ScriptedIo io;
  const LockstepSettings settings = playerOne(2 * kTimeUnitsPerSecond);
  LockstepHost host(io, settings);
  std::vector<std::pair<Time, Time>> yields;  // real time, game time
  io.onYield = [&](const Frame&) { yields.emplace_back(io.now, host.now()); };
  Display display(host);
  // The other seat complete for ten seconds, and no key: one idle stretch to the end.
  io.deliver({1, 10'000'000, 0, {}});
  pollUntilEnd(display);
  ASSERT_GT(yields.size(), 10u);
  // The device hears of the clock at least every send interval, never more than that behind real
  // time and never ahead of it by more than the lead, so it can present and sound in time.
  for (std::size_t i = 1; i < yields.size(); ++i) {
    const auto [real, game] = yields[i];
    EXPECT_LE(real - yields[i - 1].first, settings.sendInterval) << "at " << toSeconds(real) * 1000 << " ms";
    EXPECT_LE(real - game, settings.sendInterval) << "at " << toSeconds(real) * 1000 << " ms";
    EXPECT_LE(game, real + settings.lead);
  }
  // Still one jump for the game: it typed nothing and landed on the end.
  EXPECT_EQ(host.now(), settings.until);
}

}  // namespace
}  // namespace ironfury::lockstep

namespace ironfury::lockstep {
namespace {

// Each machine stamps any key for its own seat; in a match only its own fighter's keys are typed.
TEST(LockstepSeatKeys, InAMatchASeatTypesNoKeyOfTheOtherFighter) {
  struct Case {
    const MatchStyle& style;
    int seat;  // who sent it: 0 this machine's player, 1 the other machine's
    ScreenKind screen;
    KeyText key;
    bool typed;
  };
  const Case cases[] = {
      {kEnglishMatch, 1, ScreenKind::Match, "a", false},
      {kEnglishMatch, 1, ScreenKind::Match, "q", false},
      {kEnglishMatch, 1, ScreenKind::Match, "s", false},
      {kEnglishMatch, 1, ScreenKind::Match, "w", false},
      {kEnglishMatch, 1, ScreenKind::Match, "x", false},
      {kEnglishMatch, 1, ScreenKind::Match, "z", false},
      {kEnglishMatch, 1, ScreenKind::Match, "4", true},
      {kEnglishMatch, 1, ScreenKind::Match, "\x1b", true},
      {kEnglishMatch, 1, ScreenKind::Menu, "a", true},
      {kEnglishMatch, 1, ScreenKind::AnyKey, "q", true},
      {kEnglishMatch, 0, ScreenKind::Match, "4", false},
      {kEnglishMatch, 0, ScreenKind::Match, "/", false},
      {kEnglishMatch, 0, ScreenKind::Match, "0", false},
      {kEnglishMatch, 0, ScreenKind::Match, "a", true},
      {kEnglishMatch, 0, ScreenKind::Match, "\x1b", true},
      {kEnglishMatch, 0, ScreenKind::Menu, "8", true},
      {kEnglishMatch, 0, ScreenKind::AnyKey, "6", true},
      {kItalianMatch, 1, ScreenKind::Match, "a", false},
      {kItalianMatch, 1, ScreenKind::Match, "w", false},
      {kItalianMatch, 1, ScreenKind::Match, "x", true},  // no key of the Italian match
      {kItalianMatch, 1, ScreenKind::Match, "z", true},
      {kItalianMatch, 0, ScreenKind::Match, "8", false},
      {kItalianMatch, 0, ScreenKind::Match, "/", true},
      {kItalianMatch, 0, ScreenKind::Match, "s", true},
      {kItalianMatch, 0, ScreenKind::Menu, "2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seat " << c.seat << " key '" << c.key << "' screen "
                                    << static_cast<int>(c.screen));
    ScriptedIo io;
    LockstepSettings settings = playerOne(600 * kMs);
    settings.barredInMatch = othersFighterKeys(c.style);
    LockstepHost host(io, settings);
    Display display(host);
    host.screenStarts(c.screen);
    io.deliver({1, 2'000'000, 0, c.seat == 1 ? std::vector<StampedKey>{{300'000, c.key}} : std::vector<StampedKey>{}});
    if (c.seat == 0) io.local.push_back({100 * kMs, c.key});
    std::vector<KeyText> got;
    try {
      for (;;) {
        KeyText k = display.pollKey();
        if (!k.empty()) got.push_back(k);
      }
    } catch (const RunStopped&) {
    }
    EXPECT_EQ(got, c.typed ? std::vector<KeyText>{c.key} : std::vector<KeyText>{});
    ASSERT_EQ(host.typed().size(), 1u) << "every key is taken, typed or not";
    EXPECT_EQ(host.typed()[0].seat, c.seat);
    EXPECT_EQ(host.typed()[0].barred, !c.typed);
  }
}

}  // namespace
}  // namespace ironfury::lockstep
