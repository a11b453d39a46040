// The lockstep parts alone: the key datagram's wire form, a seat's key stream, the input delay
// rule, the shared clock's jumps and typing order, and the desync check.
#include <gtest/gtest.h>

#include "platform/lockstep/desync_check.h"
#include "platform/lockstep/input_delay.h"
#include "platform/lockstep/key_message.h"
#include "platform/lockstep/lockstep_clock.h"

namespace ironfury::lockstep {
namespace {

// Game times are counted in Time units, while stamps inside messages and streams are plain
// microseconds; unitsOf() turns the second into the first.
constexpr Time kMs = kTimeUnitsPerMillisecond;
constexpr Time kUs = kTimeUnitsPerMicrosecond;
// Shifting Time{1} keeps the shift in the wide type, where 1 << 62 on an int would overflow.
constexpr Time kNoLimit = Time{1} << 62;

// Sixteen zero-padded digits and the terminator fill the 17 bytes; the desync message is compared
// with this text.
std::string hex(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// Seat 1 comes first and seat 0 has no keys, so a round trip must keep both the section order and
// an empty section. The two-byte key is built from characters because a literal starting with a
// zero byte would end there. The refusal tests rely on this order and on the first section having
// keys.
KeyMessage sample() {
  KeyMessage m;
  m.sections = {{1, 2'000'123, 7, {{1'950'000, "a"}, {1'950'040, std::string{'\0', 'H'}}, {1'999'999, ""}}},
                {0, 41, 0, {}}};
  m.acks = {{{12, 1'000'000}, {9, 2'000'123}}};
  m.firstCheck = 3;
  m.hashes = {0x0123456789ABCDEFull};
  return m;
}

TEST(KeyMessage, EncodesAndDecodesToTheSameMessage) {
  const KeyMessage m = sample();
  const std::optional<KeyMessage> back = decode(encode(m));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, m);
  const KeyMessage empty;
  EXPECT_EQ(decode(encode(empty)), empty);
}

// 70,000 us needs three 7-bit groups (2^14 < 70,000 < 2^21), which leaves two of the five bytes
// for the text. Eleven keys are still few enough that their count takes no extra byte.
TEST(KeyMessage, AKeyCostsAHandfulOfBytes) {
  KeyMessage one;
  one.sections = {{0, 60'000'000, 500, {{59'990'000, "q"}}}};
  KeyMessage more = one;
  for (int i = 1; i <= 10; ++i) more.sections[0].keys.push_back({59'990'000 + 70'000 * i, "q"});
  // After the first key each costs its time since the one before (3 bytes for 70 ms) and its text.
  EXPECT_EQ(encode(more).size() - encode(one).size(), 10u * 5u);
  EXPECT_LE(encode(one).size(), 28u);
}

TEST(KeyMessage, RefusesEveryShortenedOrLengthenedForm) {
  const std::vector<std::uint8_t> whole = encode(sample());
  // Starts at 0, the empty datagram, and stops one byte short of the whole message, which does
  // decode.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(decode({whole.data(), n}).has_value()) << "cut to " << n << " bytes";
  }
  std::vector<std::uint8_t> longer = whole;
  longer.push_back(0);
  EXPECT_FALSE(decode(longer).has_value());
}

TEST(KeyMessage, RefusesFieldsOutOfBounds) {
  struct Case {
    const char* what;
    std::function<void(KeyMessage&)> spoil;
  };
  // The bounds are decode's to enforce: encode has to write these spoilt values out as they are.
  // The filler keys in the "too many keys" case repeat the sample's last time, so their times do
  // not run backwards.
  const std::vector<Case> cases{
      {"a third seat", [](KeyMessage& m) { m.sections[0].seat = 2; }},
      {"one seat twice", [](KeyMessage& m) { m.sections[1].seat = 1; }},
      {"too many keys", [](KeyMessage& m) { m.sections[0].keys.resize(kMaxKeysPerSection + 1, {1'999'999, "a"}); }},
      {"a key of three bytes", [](KeyMessage& m) { m.sections[0].keys[0].text = "abc"; }},
      {"a time past the latest", [](KeyMessage& m) { m.sections[0].below = kLatestMicrosecond + 1; }},
      {"a key past the latest", [](KeyMessage& m) { m.sections[0].keys.back().at = kLatestMicrosecond + 1; }},
      {"too many hashes", [](KeyMessage& m) { m.hashes.resize(kMaxHashesPerMessage + 1); }},
      {"a key number past the most", [](KeyMessage& m) { m.sections[0].firstSeq = kMostKeys; }},
  };
  for (const Case& c : cases) {
    // A fresh sample for each case, so that one spoilt field alone explains the refusal.
    KeyMessage m = sample();
    c.spoil(m);
    EXPECT_FALSE(decode(encode(m)).has_value()) << c.what;
  }
  std::vector<std::uint8_t> bytes = encode(sample());
  bytes[1] = kKeyMessageVersion + 1;
  EXPECT_FALSE(decode(bytes).has_value()) << "another version";
  bytes = encode(sample());
  bytes[0] ^= 1;
  EXPECT_FALSE(decode(bytes).has_value()) << "not a key message";
  // A varint that never ends.
  std::vector<std::uint8_t> endless{encode(KeyMessage{})[0], kKeyMessageVersion, 1, 0};
  // Every 0xFF has its continuation bit set, and twelve are more than the ten 7-bit groups a
  // 64-bit value can need.
  endless.insert(endless.end(), 12, 0xFF);
  EXPECT_FALSE(decode(endless).has_value());
}

TEST(KeyStream, TakesNewKeysSkipsHeldOnesAndWaitsOutAGap) {
  KeyStream s;
  StreamFault fault = StreamFault::None;
  // The arguments are the number of the first key sent, the keys, and the bound below which no
  // more keys will come.
  ASSERT_TRUE(extendStream(s, 0, {{10, "a"}, {20, "b"}}, 30, fault));
  EXPECT_EQ(s.keys.size(), 2u);
  EXPECT_EQ(s.below, 30);
  // Repeated keys are skipped; the bound only rises.
  ASSERT_TRUE(extendStream(s, 1, {{20, "b"}, {35, "c"}}, 25, fault));
  EXPECT_EQ(s.keys, (std::vector<StampedKey>{{10, "a"}, {20, "b"}, {35, "c"}}));
  EXPECT_EQ(s.below, 30);
  // A gap: keys 3 and 4 missing, so neither the keys nor the bound are taken.
  EXPECT_FALSE(extendStream(s, 5, {{50, "e"}}, 60, fault));
  // False with no fault means "not yet": the stream holds keys 0 to 2, so a message starting at 5
  // can be taken once 3 and 4 have arrived. A fault means the sender broke a rule.
  EXPECT_EQ(fault, StreamFault::None);
  EXPECT_EQ(s.keys.size(), 3u);
  EXPECT_EQ(s.below, 30);
  // The bound is exclusive. With it at 30 us, the last unit before is settled, but a key at
  // exactly 30 us may still come.
  EXPECT_TRUE(s.completeThrough(unitsOf(30) - 1));
  EXPECT_FALSE(s.completeThrough(unitsOf(30)));
}

TEST(KeyStream, RefusesKeysThatWouldRewriteAgreedTime) {
  KeyStream s;
  StreamFault fault = StreamFault::None;
  ASSERT_TRUE(extendStream(s, 0, {{10, "a"}}, 30, fault));
  // A key at 29 lies below the promised bound of 30 and is refused; the same key number at 30 is
  // accepted just below.
  EXPECT_FALSE(extendStream(s, 1, {{29, "b"}}, 40, fault));
  EXPECT_EQ(fault, StreamFault::KeyBeforeAgreedTime);
  ASSERT_TRUE(extendStream(s, 1, {{30, "b"}}, 40, fault));
  // The key at 45 would be fine alone, but the 44 after it makes the whole message fail, so the
  // stream is left with two keys and its bound at 40.
  EXPECT_FALSE(extendStream(s, 2, {{45, "c"}, {44, "d"}}, 50, fault));
  EXPECT_EQ(fault, StreamFault::KeysOutOfOrder);
  EXPECT_EQ(s.keys.size(), 2u) << "a refused message takes nothing";
  EXPECT_EQ(s.below, 40);
}

TEST(InputDelay, HalfTheRoundTripWithAMarginToTheNearestRefresh) {
  const Time send = kRefreshPeriod / 4;
  struct Case {
    std::vector<Time> trips;
    Time delay;
  };
  // The third and fourth cases share a middle trip of 101 ms; a spread of 30 ms instead of 2 ms
  // costs the fourth one more refresh. The failure text reads trips[0], so a case without trips
  // cannot go in this table.
  const std::vector<Case> cases{
      {{100 * kUs, 150 * kUs, 120 * kUs}, kShortestInputDelay},  // loopback: no wait at all
      {{40 * kMs, 41 * kMs, 40 * kMs}, kRefreshPeriod},          // 20 ms each way
      {{100 * kMs, 102 * kMs, 101 * kMs}, 3 * kRefreshPeriod},   // 50 ms each way: 50 ms
      {{100 * kMs, 130 * kMs, 101 * kMs}, 4 * kRefreshPeriod},   // the same, jittery
      {{200 * kMs, 204 * kMs}, 6 * kRefreshPeriod},              // 100 ms each way
      {{5000 * kMs}, kLongestInputDelay},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseInputDelay(c.trips, send).delay, c.delay) << toSeconds(c.trips[0]) * 1000 << " ms";
  }
  EXPECT_EQ(chooseInputDelay({}, send).delay, kRefreshPeriod);
  // A delay given by the caller wins over the measured one and is not rounded to a refresh, yet
  // the round trip is still worked out and reported.
  const DelayChoice set = chooseInputDelay({100 * kMs, 300 * kMs, 200 * kMs}, send, 35 * kMs);
  EXPECT_EQ(set.delay, 35 * kMs);
  EXPECT_EQ(set.roundTrip, 200 * kMs);
  // An explicit zero counts as a given delay, raised to the shortest; leaving it out with no trips
  // gives one refresh instead.
  EXPECT_EQ(chooseInputDelay({}, send, Time{0}).delay, kShortestInputDelay);
}

TEST(LockstepClock, AnIdleJumpLandsOnTheNextKeyOfEitherSeatOrTheLimit) {
  LockstepClock clock;
  clock.stream(0).keys = {{5'000, "a"}, {20'000, "b"}, {3'600'000'000, "c"}};
  clock.stream(1).keys = {{12'000, "4"}};
  const Time limit = kNoLimit;
  EXPECT_EQ(clock.jumpLanding(3 * kMs, limit), 5 * kMs);
  // The key at 5 ms is already due at 5 ms, so the landing is the next one strictly later.
  EXPECT_EQ(clock.jumpLanding(5 * kMs, limit), 12 * kMs) << "the other seat's key";
  EXPECT_EQ(clock.jumpLanding(13 * kMs, limit), 20 * kMs);
  EXPECT_EQ(clock.jumpLanding(21 * kMs, limit), 3600 * kTimeUnitsPerSecond) << "an hour on, in one step";
  EXPECT_EQ(clock.jumpLanding(13 * kMs, 15 * kMs), 15 * kMs) << "no key before the limit";
  EXPECT_EQ(clock.jumpLanding(16 * kMs, 15 * kMs), 16 * kMs) << "never back";
  int polls = 0;
  while (!clock.idleAfterPoll(false)) ++polls;
  // The call that returned true ended the loop uncounted, hence the + 1.
  EXPECT_EQ(polls + 1, LockstepClock::kIdlePollsBeforeJump);
  for (int i = 0; i < 10; ++i) clock.idleAfterPoll(false);
  // waited() starts the idle count afresh, so the full number of polls is needed again before a
  // jump.
  clock.waited();
  for (int i = 0; i + 1 < LockstepClock::kIdlePollsBeforeJump; ++i) EXPECT_FALSE(clock.idleAfterPoll(false));
  EXPECT_TRUE(clock.idleAfterPoll(false));
}

TEST(LockstepClock, TypesKeysDueByNowInTimeThenSeatOrder) {
  LockstepClock clock;
  clock.stream(0).keys = {{10, "a"}, {30, "b"}, {40, "c"}};
  clock.stream(1).keys = {{10, "4"}, {20, "6"}, {50, "8"}};
  // Keys stamped exactly at the clock's time are due, so "c" at 40 is typed and "8" at 50 stays.
  // At 10 both seats have a key and seat 0 goes first.
  clock.moveTo(unitsOf(40));
  KeyBuffer keys;
  std::vector<TypedKey> log;
  clock.typeDue(keys, log);
  std::string order;
  while (!keys.empty()) order += keys.take();
  EXPECT_EQ(order, "a46bc");
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1].seat, 1);
  // Key numbers run per seat: "4" is the second key typed but seat 1's key 0.
  EXPECT_EQ(log[1].seq, 0u);
  EXPECT_EQ(log[4].gameAt, unitsOf(40));
  // A full buffer drops the key, and says so.
  for (int i = 0; i < static_cast<int>(KeyBuffer::kCapacity); ++i) keys.type("x");
  clock.moveTo(unitsOf(50));
  clock.typeDue(keys, log);
  // The log is added to, not replaced, and a dropped key still gets its entry.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_TRUE(log[5].dropped);
}

TEST(DesyncCheck, EqualChecksAgreeAndTheFirstDifferenceNamesItsTime) {
  Screen picture{};
  DesyncCheck a(kTimeUnitsPerSecond), b(kTimeUnitsPerSecond);
  // Both checkers are fed identical events, since the hash covers the history as well as the
  // picture.
  for (DesyncCheck* c : {&a, &b}) {
    c->soundTaken({3, 5 * kMs, 1193, 10, true});
    c->yielded(kTimeUnitsPerSecond / 2);
    c->polled(false);
    c->atYield(kTimeUnitsPerSecond / 2, picture);  // before the first check's time: none
    // The check for 1 s is made at the first yield at or after it, here 7 units late. The next is
    // still due at 2 s, not a second after this yield.
    c->atYield(kTimeUnitsPerSecond + 7, picture);
  }
  ASSERT_EQ(a.mine().size(), 1u);
  b.theirs(0, a.mine());
  EXPECT_EQ(b.agreed(), 1u);
  // Theirs may come before mine.
  a.yielded(2 * kTimeUnitsPerSecond);
  b.yielded(2 * kTimeUnitsPerSecond);
  Screen other = picture;
  other[12345] = 4;
  a.atYield(2 * kTimeUnitsPerSecond, picture);
  // b has no check 1 of its own yet, so it must hold this hash and compare when its own is made,
  // which is where it throws.
  b.theirs(1, {a.mine()[1]});
  try {
    b.atYield(2 * kTimeUnitsPerSecond, other);
    FAIL() << "a different pixel went unseen";
  } catch (const Desync& d) {
    // Despite its name, agreedTime here is the time of the check that differed, 2 s, not of the
    // last equal one at 1 s.
    EXPECT_EQ(d.agreedTime, 2 * kTimeUnitsPerSecond);
    EXPECT_EQ(d.theirs, a.mine()[1]);
    EXPECT_EQ(std::string(d.what()),
              "the games went apart at game time 2.000000 s: this machine " + hex(d.mine) + ", the other " + hex(d.theirs));
  }
}

TEST(DesyncCheck, EachPartOfTheStateChangesTheHash) {
  struct Case {
    const char* what;
    std::function<void(DesyncCheck&, Screen&)> change;
  };
  const std::vector<Case> cases{
      {"a pixel", [](DesyncCheck&, Screen& s) { s[639] = 1; }},
      {"a sound record", [](DesyncCheck& c, Screen&) { c.soundTaken({3, 5 * kMs, 1193, 11, true}); }},
      {"a yield point's time", [](DesyncCheck& c, Screen&) { c.yielded(kTimeUnitsPerSecond / 3); }},
      {"a poll's key", [](DesyncCheck& c, Screen&) { c.polled(true); }},
  };
  // The change is applied after the common events, so the event cases add one more event instead
  // of replacing one.
  auto take = [](const std::function<void(DesyncCheck&, Screen&)>& change) {
    DesyncCheck c(kTimeUnitsPerSecond);
    Screen s{};
    c.soundTaken({3, 5 * kMs, 1193, 10, true});
    c.yielded(kTimeUnitsPerSecond / 2);
    c.polled(false);
    if (change) change(c, s);
    c.atYield(kTimeUnitsPerSecond, s);
    // at() throws if no check was made, where [] would read past the end.
    return c.mine().at(0);
  };
  // {} makes an empty function, which tests false and so leaves the events unchanged.
  const std::uint64_t plain = take({});
  for (const Case& c : cases) EXPECT_NE(take(c.change), plain) << c.what;
}

}  // namespace
}  // namespace ironfury::lockstep
