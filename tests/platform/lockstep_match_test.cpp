// Two machines playing the real game in lockstep across a simulated lossy link: the same pictures,
// sounds and keys on both, a late watcher that catches up, and a divergence that is caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "editions/editions.h"
#include "platform/lockstep/input_delay.h"
#include "platform/lockstep/seat_keys.h"
#include "tests/support/late_watcher.h"
#include "tests/support/lockstep_match.h"

namespace ironfury::testing {
namespace {

using lockstep::kRefreshPeriod;
using lockstep::LinkSettings;

constexpr Time kMs = kTimeUnitsPerMillisecond;
constexpr int kKeysEach = 300;

// A player's keys at random gaps of 5 to 250 ms from `from`; the first player also opens the match.
std::vector<TimedKey> playerKeys(int seat, Time from, unsigned seed) {
  static const std::vector<std::string> kSeatKeys[2] = {{"a", "s", "q", "z", "w", "x"}, {"4", "6", "8", "/", "2", "0"}};
  std::mt19937 random(seed);
  std::vector<TimedKey> keys;
  if (seat == 0) {
    keys.push_back({500 * kMs, " "});
    keys.push_back({1000 * kMs, "5"});
  }
  Time at = from;
  while (keys.size() < kKeysEach) {
    at += (5 + static_cast<Time>(random() % 246)) * kMs;
    keys.push_back({at, kSeatKeys[seat][random() % 6]});
  }
  return keys;
}

MatchPlan twoPlayers(const LinkSettings& link, Time delay) {
  MatchPlan plan;
  plan.edition = &kEnglishEdition;
  plan.link = link;
  plan.settings.inputDelay = delay;
  // The second program starts later, but both count game time from the start they agreed.
  plan.machines = {{0, 0, playerKeys(0, 1500 * kMs, 11), {}, Time{0}},
                   {1, 3 * kMs, playerKeys(1, 2000 * kMs, 12), {}, Time{0}}};
  const Time last = std::max(plan.machines[0].keys.back().at, plan.machines[1].keys.back().at);
  plan.settings.until = last + 2 * kTimeUnitsPerSecond;
  return plan;
}

// What both machines (and any watcher) must share at the end.
void expectAlike(const MachineResult& a, const MachineResult& b, const char* who) {
  SCOPED_TRACE(who);
  EXPECT_TRUE(b.reachedEnd) << b.failure << (b.desync ? b.desync->what() : "");
  EXPECT_FALSE(b.desync.has_value());
  EXPECT_TRUE(a.screen == b.screen) << "the final pictures differ";
  EXPECT_EQ(a.sound.size(), b.sound.size());
  EXPECT_TRUE(std::equal(a.sound.begin(), a.sound.end(), b.sound.begin(), b.sound.end(),
                         [](const TimelineEntry& x, const TimelineEntry& y) {
                           return x.startPeriod == y.startPeriod && x.end == y.end && x.divisor == y.divisor &&
                                  x.periods == y.periods && x.counted == y.counted;
                         }))
      << "the sound logs differ";
  EXPECT_TRUE(sameKeysTyped(a.typed, b.typed)) << "keys typed at other game times";
  for (int seat = 0; seat < lockstep::kSeats; ++seat) {
    EXPECT_EQ(a.streams[static_cast<std::size_t>(seat)].keys, b.streams[static_cast<std::size_t>(seat)].keys)
        << "seat " << seat << "'s keys";
  }
}

// How long each key took, on machine `m`, from its press until the game clock passed its time
// (what the game then does with it is the game's own, as it would be on one machine).
std::vector<Time> keyLatencies(const MatchPlan& plan, const MachineResult& m) {
  std::vector<Time> out;
  for (const lockstep::TypedKey& k : m.typed) {
    const Time pressed = plan.machines[static_cast<std::size_t>(k.seat)].keys[k.seq].at;
    const Time due = lockstep::unitsOf(m.streams[static_cast<std::size_t>(k.seat)].keys[k.seq].at);
    out.push_back(due + (k.realAt - k.gameAt) - pressed);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct LinkCase {
  const char* name;
  LinkSettings link;
};

class LockstepLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LockstepLinks, BothMachinesEndOnTheSamePictureSoundAndKeys) {
  const LinkSettings link = GetParam().link;
  const Time delay = lockstep::chooseInputDelay({2 * link.delay, 2 * link.delay + link.jitter}, kRefreshPeriod / 4).delay;
  const MatchPlan plan = twoPlayers(link, delay);
  const std::vector<MachineResult> r = playLockstep(plan);
  ASSERT_TRUE(r[0].reachedEnd) << r[0].failure << (r[0].desync ? r[0].desync->what() : "");
  expectAlike(r[0], r[1], "the second player");
  // No key lost: every key either player typed reached both machines' games.
  for (int seat = 0; seat < lockstep::kSeats; ++seat) {
    EXPECT_EQ(r[0].streams[static_cast<std::size_t>(seat)].keys.size(), std::size_t{kKeysEach});
  }
  EXPECT_EQ(r[0].typed.size(), std::size_t{2 * kKeysEach});
  // The game really ran: a match was drawn and sounded.
  EXPECT_GT(r[0].sound.size(), 20u);
  EXPECT_GT(std::count_if(r[0].screen.begin(), r[0].screen.end(), [](std::uint8_t c) { return c != 0; }), 1000);
  // Every key acts on both machines as soon as the delay and the link allow: the slower of the
  // two, plus a datagram's wait to be sent, with room for the game clock's lead and, on a lossy
  // link, a lost datagram or two for the slowest; no round trip anywhere.
  const Time allowed = std::max(delay, link.delay + link.jitter + plan.settings.sendInterval) + 2 * kMs;
  for (const MachineResult* m : {&r[0], &r[1]}) {
    const std::vector<Time> late = keyLatencies(plan, *m);
    EXPECT_LE(late[late.size() / 2], allowed) << "median, " << toSeconds(late[late.size() / 2]) * 1000 << " ms";
    const Time forLoss = link.loss > 0 ? 2 * plan.settings.sendInterval : 0;
    EXPECT_LE(late[late.size() * 99 / 100], allowed + forLoss)
        << "99th percentile, " << toSeconds(late[late.size() * 99 / 100]) * 1000 << " ms";
    EXPECT_GE(late.front(), delay - plan.settings.lead - kTimeUnitsPerMicrosecond) << "a key before its delay";
  }
  // Hashes equal all the way: every check but the last few, still in flight at the end, compared.
  for (const MachineResult* m : {&r[0], &r[1]}) {
    EXPECT_GE(m->checks, static_cast<std::size_t>(plan.settings.until / kTimeUnitsPerSecond));
    EXPECT_GE(m->agreedChecks + 2, m->checks);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, LockstepLinks,
                         ::testing::Values(LinkCase{"Clean20ms", {20 * kMs, 0, 0.0, 3}},
                                           LinkCase{"Loss2Percent50ms", {50 * kMs, 2 * kMs, 0.02, 4}},
                                           LinkCase{"Loss10Percent50ms", {50 * kMs, 5 * kMs, 0.10, 5}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LockstepWatcher, JoinsLateCatchesUpAndEndsLikeThePlayers) {
  MatchPlan plan = twoPlayers({30 * kMs, 3 * kMs, 0.05, 8}, 3 * kRefreshPeriod);
  const Time joinsAt = 20 * kTimeUnitsPerSecond;
  plan.machines.push_back({std::nullopt, joinsAt, {}, {}, {}});
  const std::vector<MachineResult> r = playLockstep(plan);
  ASSERT_TRUE(r[0].reachedEnd) << r[0].failure;
  expectAlike(r[0], r[1], "the second player");
  expectAlike(r[0], r[2], "the watcher");
  // It took every key typed before it joined, and compared the player's hashes from then on.
  const auto before = std::count_if(r[2].typed.begin(), r[2].typed.end(),
                                    [&](const lockstep::TypedKey& k) { return k.gameAt < joinsAt; });
  EXPECT_GT(before, 100);
  EXPECT_GE(r[2].agreedChecks + 2 + static_cast<std::size_t>(joinsAt / plan.settings.checkInterval), r[2].checks);
  EXPECT_GT(r[2].agreedChecks, 10u);
  // Placed watchLag behind the match's start, as its serving player told it, give or take the way here.
  const Time lag = plan.settings.watchLag;
  EXPECT_GE(r[2].realStart, lag);
  EXPECT_LE(r[2].realStart, lag + 2 * (plan.link.delay + plan.link.jitter));
  // Caught up within a second of joining: the keys before its place then were typed at once. Then
  // live: every later key typed the moment its time came, within the clock's lead, and no stall
  // after the catching up.
  Time latest = 0;
  for (const lockstep::TypedKey& k : r[2].typed) {
    if (k.gameAt < joinsAt - lag) {
      EXPECT_LE(r[2].realStart + k.realAt, joinsAt + kTimeUnitsPerSecond);
    } else {
      latest = std::max(latest, k.realAt - k.gameAt);
    }
  }
  EXPECT_LE(latest, kRefreshPeriod) << toSeconds(latest) * 1000 << " ms behind its place";
  EXPECT_LE(r[2].stats.stalls, 1u);
}

// Keys as two people fighting type them, every 60 to 300 ms each.
std::vector<TimedKey> fightingKeys(int seat, unsigned seed) {
  static const std::vector<std::string> kSeatKeys[2] = {{"a", "s", "q", "z", "w", "x"}, {"4", "6", "8", "/", "2", "0"}};
  std::mt19937 random(seed);
  std::vector<TimedKey> keys;
  if (seat == 0) keys = {{500 * kMs, " "}, {1000 * kMs, "5"}};
  for (Time at = 1500 * kMs; keys.size() < 200;) {
    at += (60 + static_cast<Time>(random() % 241)) * kMs;
    keys.push_back({at, kSeatKeys[seat][random() % 6]});
  }
  return keys;
}

TEST(LockstepWatcher, FromTheStartCostsItsServerUnderAHundredBytesASecondAndMatchesThePlayers) {
  constexpr std::size_t kSealingBytes = 40;  // what the transport adds to a message, about
  MatchPlan plan;
  plan.edition = &kEnglishEdition;
  plan.link = {50 * kMs, 2 * kMs, 0.02, 12};
  plan.settings.inputDelay = 3 * kRefreshPeriod;
  plan.machines = {{0, 0, fightingKeys(0, 13), {}, Time{0}}, {1, 3 * kMs, fightingKeys(1, 14), {}, Time{0}},
                   {std::nullopt, 0, {}, {}, {}}};
  plan.settings.until = std::max(plan.machines[0].keys.back().at, plan.machines[1].keys.back().at) + 2 * kTimeUnitsPerSecond;
  const std::vector<MachineResult> r = playLockstep(plan);
  ASSERT_TRUE(r[0].reachedEnd) << r[0].failure;
  expectAlike(r[0], r[2], "the watcher");
  const double seconds = toSeconds(plan.settings.until);
  const double keysASecond = 400 / seconds;
  EXPECT_GT(keysASecond, 6.0) << "a busy match";
  const double bytesASecond = static_cast<double>(r[2].watched.bytes + kSealingBytes * r[2].watched.messages) / seconds;
  EXPECT_LE(bytesASecond, 100.0) << r[2].watched.messages << " messages, " << r[2].watched.bytes << " bytes";
  // A feed every interval, and what the keys take a byte or so beyond their steps.
  EXPECT_LE(static_cast<double>(r[2].watched.messages), seconds / toSeconds(plan.settings.watchFeedInterval) + 3);
  // It sent nothing back.
  EXPECT_EQ(r[2].stats.sent, 0u);
}

TEST(LockstepWatcher, JoiningAfterLongPlayRunsThroughItAboutAsFastAsTheHeadlessHost) {
  // Menus and matches, with both players' keys; the hour itself is in the benchmark.
  const ScriptedPlay play = scriptedPlay(10 * 60 * kTimeUnitsPerSecond, 43);
  const FastForward watcher = fastForwardWatcher(play);
  ASSERT_TRUE(watcher.reachedEnd);
  EXPECT_EQ(watcher.typed.size(), play.keys[0].size() + play.keys[1].size());
  const double headless = headlessSeconds(watcher.typed, play.until);
  // Loose for a loaded machine: a clock that crossed idle stretches a refresh at a time took
  // more than ten times as long.
  EXPECT_LE(watcher.seconds, 3 * headless + 1.0) << "the headless host took " << headless << " s";
}

// Holds one chosen key back from the game for one poll: one machine gone wrong.
class LateByOnePoll : public Host {
 public:
  LateByOnePoll(lockstep::LockstepHost& inner, std::size_t lateKey) : inner_(inner), lateKey_(lateKey) {}
  Time now() override { return inner_.now(); }
  void service(KeyBuffer& keys, const Frame& frame) override {
    releaseHeld(keys);
    inner_.service(scratch_, frame);
    pass(keys);
  }
  void waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) override {
    releaseHeld(keys);
    inner_.waitUntil(deadline, scratch_, frame);
    pass(keys);
  }
  void polled(bool gotKey) override {
    pollSince_ = held_.has_value();
    inner_.polled(gotKey);
  }
  void attachSound(SoundOutput& output) override { inner_.attachSound(output); }
  void endProgram() override { inner_.endProgram(); }

 private:
  void releaseHeld(KeyBuffer& keys) {
    if (!held_ || !pollSince_) return;
    keys.type(*held_);
    held_.reset();
  }
  void pass(KeyBuffer& keys) {
    while (!scratch_.empty()) {
      KeyText key = scratch_.take();
      if (passed_++ == lateKey_) {
        held_ = key;
      } else {
        keys.type(key);
      }
    }
  }
  lockstep::LockstepHost& inner_;
  std::size_t lateKey_;
  std::size_t passed_ = 0;
  KeyBuffer scratch_;
  std::optional<KeyText> held_;
  bool pollSince_ = false;  // a poll came since the key was held
};

// The second player sends fighter one's keys all through a match, with a watcher looking on.
MatchPlan secondSendsFighterOnesKeys(bool sends, bool barred) {
  MatchPlan plan;
  plan.edition = &kEnglishEdition;
  plan.link = {20 * kMs, 2 * kMs, 0.02, 21};
  plan.settings.inputDelay = 3 * kRefreshPeriod;
  if (barred) plan.settings.barredInMatch = lockstep::othersFighterKeys(kEnglishMatch);
  std::vector<TimedKey> second;
  const KeyText fighterOne[] = {"a", "a", "q", "z", "w", "x", "a", "s"};
  for (int i = 0; sends && i < 48; ++i) second.push_back({(1500 + 90 * i) * kMs, fighterOne[i % 8]});
  plan.machines = {{0, 0, {{500 * kMs, " "}, {1000 * kMs, "5"}}, {}, Time{0}},
                   {1, 2 * kMs, second, {}, Time{0}},
                   {std::nullopt, 3 * kTimeUnitsPerSecond, {}, {}, {}}};
  plan.settings.until = 7 * kTimeUnitsPerSecond;
  return plan;
}

TEST(LockstepSeatKeys, TheOtherFightersKeysFromAPeerMoveNothingAndEveryMachineAgrees) {
  const std::vector<MachineResult> still = playLockstep(secondSendsFighterOnesKeys(false, true));
  const std::vector<MachineResult> r = playLockstep(secondSendsFighterOnesKeys(true, true));
  const std::vector<MachineResult> open = playLockstep(secondSendsFighterOnesKeys(true, false));
  ASSERT_TRUE(still[0].reachedEnd) << still[0].failure;
  ASSERT_TRUE(r[0].reachedEnd) << r[0].failure << (r[0].desync ? r[0].desync->what() : "");
  expectAlike(r[0], r[1], "the second player");
  expectAlike(r[0], r[2], "the watcher");
  // Every one of them reached the games, in the match, and none was typed.
  const auto barred = std::count_if(r[0].typed.begin(), r[0].typed.end(), [](const lockstep::TypedKey& k) { return k.barred; });
  EXPECT_EQ(barred, 48);
  EXPECT_TRUE(r[0].screen == still[0].screen) << "fighter one moved";
  EXPECT_EQ(r[0].sound.size(), still[0].sound.size());
  // Without the bar the same keys do move fighter one: the comparison above can see it.
  ASSERT_TRUE(open[0].reachedEnd) << open[0].failure;
  EXPECT_FALSE(open[0].screen == still[0].screen);
}

TEST(LockstepDesync, AKeyOnePollLateOnOneMachineEndsBothNamingTheGameTime) {
  // A key that finds the buffer empty: one behind others reaches the game alike, a poll late or not.
  static constexpr std::size_t kLateKey = 200;
  MatchPlan plan = twoPlayers({20 * kMs, 0, 0.02, 9}, 2 * kRefreshPeriod);
  plan.machines[1].wrap = [](lockstep::LockstepHost& host) -> std::unique_ptr<Host> {
    return std::make_unique<LateByOnePoll>(host, kLateKey);
  };
  const std::vector<MachineResult> r = playLockstep(plan);
  ASSERT_TRUE(r[0].desync.has_value()) << "the first player ran on: " << r[0].failure;
  ASSERT_TRUE(r[1].desync.has_value()) << "the second player ran on: " << r[1].failure;
  // Both name the same agreed time, each its own hash first.
  EXPECT_EQ(r[0].desync->agreedTime, r[1].desync->agreedTime);
  EXPECT_EQ(r[0].desync->mine, r[1].desync->theirs);
  EXPECT_EQ(r[0].desync->theirs, r[1].desync->mine);
  EXPECT_NE(r[0].desync->mine, r[0].desync->theirs);
  // The first check after the late key, or the one after that.
  const Time lateAt = r[0].typed.at(kLateKey).gameAt;
  EXPECT_GT(r[0].desync->agreedTime, lateAt);
  EXPECT_LE(r[0].desync->agreedTime, lateAt + 2 * plan.settings.checkInterval);
  const std::string line = r[0].desync->what();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.6f s", toSeconds(r[0].desync->agreedTime));
  EXPECT_NE(line.find(seconds), std::string::npos) << line;
  char hash[32];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(r[0].desync->theirs));
  EXPECT_NE(line.find(hash), std::string::npos) << line;
}

// An audio device reading the output on its own thread, up to the game's last yield point: here
// at the start of every yield, the furthest it may go.
class SoundReadAhead : public Host {
 public:
  explicit SoundReadAhead(lockstep::LockstepHost& inner) : inner_(inner) {}
  Time now() override { return inner_.now(); }
  void service(KeyBuffer& keys, const Frame& frame) override {
    read();
    inner_.service(keys, frame);
  }
  void waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) override {
    read();
    inner_.waitUntil(deadline, keys, frame);
  }
  void polled(bool gotKey) override { inner_.polled(gotKey); }
  void attachSound(SoundOutput& output) override {
    output_ = &output;
    inner_.attachSound(output);
  }
  void endProgram() override { inner_.endProgram(); }

 private:
  void read() {
    if (output_) output_->timelineSince(inner_.now(), 0, scratch_);
  }
  lockstep::LockstepHost& inner_;
  SoundOutput* output_ = nullptr;
  std::vector<TimelineEntry> scratch_;
};

TEST(LockstepDesync, AnAudioDeviceReadingTheSoundIsNoDesync) {
  MatchPlan plan = twoPlayers({20 * kMs, 0, 0.0, 9}, 2 * kRefreshPeriod);
  plan.machines[1].wrap = [](lockstep::LockstepHost& host) -> std::unique_ptr<Host> {
    return std::make_unique<SoundReadAhead>(host);
  };
  const std::vector<MachineResult> r = playLockstep(plan);
  expectAlike(r[0], r[1], "the machine whose device reads its sound");
}

TEST(LockstepPeer, ThatNeverComesEndsTheMatchAfterItsSilence) {
  MatchPlan plan = twoPlayers({20 * kMs, 0, 0.0, 10}, 2 * kRefreshPeriod);
  plan.machines[1].startsAt = plan.settings.until + 60 * kTimeUnitsPerSecond;
  const std::vector<MachineResult> r = playLockstep(plan);
  EXPECT_EQ(r[0].failure, "the other machine fell silent");
  EXPECT_FALSE(r[0].reachedEnd);
  // It held at the start and typed nothing of its own player's: nothing passed the delay.
  EXPECT_TRUE(r[0].typed.empty());
}

}  // namespace
}  // namespace ironfury::testing
