// What a serving player sends its watchers: the message's wire form, and a feed whose history and
// updates, taken in order, rebuild both seats' streams, in messages the transport can carry.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "platform/lockstep/watch_feed.h"

namespace ironfury::lockstep {
namespace {

WatchMessage sample() {
  WatchMessage m;
  m.sentAt = 3'600'000'000;
  m.sections = {{1, 3'600'050'000, 7, {{3'599'950'000, "a"}, {3'599'950'040, std::string{'\0', 'H'}}, {3'600'010'000, ""},
                                       {3'600'010'000, std::string{'\x01'}}}},
                {0, 3'599'000'000, 0, {}}};
  m.firstCheck = 3599;
  m.hashes = {0x0123456789ABCDEFull, 42};
  return m;
}

TEST(WatchMessage, EncodesAndDecodesToTheSameMessage) {
  const WatchMessage m = sample();
  EXPECT_EQ(decodeWatch(encodeWatch(m)), m);
  const WatchMessage empty;
  EXPECT_EQ(decodeWatch(encodeWatch(empty)), empty);
}

TEST(WatchMessage, APrintableKeyCostsItsStepAndOneByte) {
  WatchMessage one;
  one.sentAt = 3'600'000'000;
  one.sections = {{0, 3'600'050'000, 40'000, {{3'600'040'000, "q"}}}};
  WatchMessage more = one;
  for (int i = 1; i <= 10; ++i) more.sections[0].keys.push_back({3'600'040'000 + 70'000 * i, "q"});
  EXPECT_EQ(encodeWatch(more).size() - encodeWatch(one).size(), 10u * 4u);
  // What the packer counts for a key is what it costs.
  EXPECT_EQ(watchKeyBytes(3'600'040'000, false, {3'600'110'000, "q"}), 4u);
  // The frame counts a section's key count in two bytes, the most it can take; eleven keys take one.
  EXPECT_EQ(encodeWatch(more).size(), watchFrameBytes(more) - 1 + 10 * 4 + watchKeyBytes(one.sentAt, true, one.sections[0].keys[0]));
}

TEST(WatchMessage, RefusesEveryShortenedOrLengthenedForm) {
  const std::vector<std::uint8_t> whole = encodeWatch(sample());
  for (std::size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(decodeWatch({whole.data(), n}).has_value()) << "cut to " << n << " bytes";
  }
  std::vector<std::uint8_t> longer = whole;
  longer.push_back(0);
  EXPECT_FALSE(decodeWatch(longer).has_value());
  // A datagram between the players is not a watcher message.
  EXPECT_FALSE(decodeWatch(encode(KeyMessage{})).has_value());
  EXPECT_FALSE(decode(encodeWatch(sample())).has_value());
}

TEST(WatchMessage, RefusesFieldsOutOfBounds) {
  struct Case {
    const char* what;
    std::function<void(WatchMessage&)> spoil;
  };
  const std::vector<Case> cases{
      {"a third seat", [](WatchMessage& m) { m.sections[0].seat = 2; }},
      {"one seat twice", [](WatchMessage& m) { m.sections[1].seat = 1; }},
      {"a key of three bytes", [](WatchMessage& m) { m.sections[0].keys[0].text = "abc"; }},
      {"a bound before time 0", [](WatchMessage& m) { m.sections[1].below = -1; }},
      {"a bound past the latest", [](WatchMessage& m) { m.sections[0].below = kLatestMicrosecond + 1; }},
      {"a key before time 0", [](WatchMessage& m) { m.sections[0].keys[0].at = -5; }},
      {"a key past the latest", [](WatchMessage& m) { m.sections[0].keys.back().at = kLatestMicrosecond + 1; }},
      {"a sending time past the latest", [](WatchMessage& m) { m.sentAt = kLatestMicrosecond + 1; }},
      {"too many hashes", [](WatchMessage& m) { m.hashes.resize(kMaxHashesPerMessage + 1); }},
      {"a key number past the most", [](WatchMessage& m) { m.sections[0].firstSeq = kMostKeys; }},
      {"more bytes than a message may take",
       [](WatchMessage& m) { m.sections[1].keys.assign(kMaxWatchMessageBytes / 2 - 20, {3'599'000'000, "q"}); }},
  };
  for (const Case& c : cases) {
    WatchMessage m = sample();
    c.spoil(m);
    EXPECT_FALSE(decodeWatch(encodeWatch(m)).has_value()) << c.what;
  }
  std::vector<std::uint8_t> bytes = encodeWatch(sample());
  bytes[1] = kWatchMessageVersion + 1;
  EXPECT_FALSE(decodeWatch(bytes).has_value()) << "another version";
}

// Two seats typing at random gaps from `from` until `until`, each stream complete through its last key.
Streams typedStreams(Microseconds from, Microseconds until, unsigned seed) {
  std::mt19937 random(seed);
  Streams s;
  for (std::size_t seat = 0; seat < kSeats; ++seat) {
    for (Microseconds at = from + static_cast<Microseconds>(seat) * 7; at < until;
         at += 5'000 + static_cast<Microseconds>(random() % 400'000)) {
      s[seat].keys.push_back({at, random() % 9 == 0 ? std::string{'\x1b'} : std::string(1, static_cast<char>('a' + random() % 26))});
    }
    s[seat].below = until;
  }
  return s;
}

// A watcher's view: the messages taken in order, each checked as a watcher checks it.
void takeAll(Streams& watcher, const Messages& messages, std::vector<std::uint64_t>* hashes = nullptr) {
  for (const std::vector<std::uint8_t>& bytes : messages) {
    ASSERT_LE(bytes.size(), kMaxWatchMessageBytes);
    const std::optional<WatchMessage> m = decodeWatch(bytes);
    ASSERT_TRUE(m.has_value());
    ASSERT_EQ(m->sections.size(), std::size_t{kSeats});
    for (const StreamSection& s : m->sections) {
      StreamFault fault = StreamFault::None;
      ASSERT_TRUE(extendStream(watcher[s.seat], s.firstSeq, s.keys, s.below, fault)) << "a gap in seat " << int{s.seat};
      ASSERT_EQ(fault, StreamFault::None);
    }
    if (hashes && !m->hashes.empty()) {
      hashes->resize(m->firstCheck);
      hashes->insert(hashes->end(), m->hashes.begin(), m->hashes.end());
    }
  }
}

TEST(WatchFeed, AHistoryThenTheUpdatesRebuildBothStreamsAsTheServerHeldThem) {
  // An hour of keys, fed in three stretches; the watcher comes after the second.
  const Streams hour = typedStreams(500'000, 3'600'000'000, 5);
  auto upTo = [&](Microseconds t) {
    Streams s;
    for (std::size_t seat = 0; seat < kSeats; ++seat) {
      for (const StampedKey& k : hour[seat].keys) {
        if (k.at < t) s[seat].keys.push_back(k);
      }
      s[seat].below = t;
    }
    return s;
  };
  WatchFeed feed;
  const std::vector<std::uint64_t> hashes{1, 2, 3, 4, 5, 6};
  feed.update(upTo(1'000'000'000), {hashes.begin(), hashes.begin() + 2}, 1'000'000'000);
  feed.update(upTo(2'000'000'000), {hashes.begin(), hashes.begin() + 3}, 2'000'000'000);
  const Messages history = feed.history(upTo(2'500'000'000), 2'500'000'000);
  const Messages last = feed.update(hour, hashes, 3'600'000'000);
  Streams watcher;
  takeAll(watcher, history);
  // The history ends where the feed stood: its keys and bound, no further.
  EXPECT_EQ(watcher[0].keys, upTo(2'000'000'000)[0].keys);
  EXPECT_EQ(watcher[1].below, 2'000'000'000);
  std::vector<std::uint64_t> theirs;
  takeAll(watcher, last, &theirs);
  for (std::size_t seat = 0; seat < kSeats; ++seat) {
    EXPECT_EQ(watcher[seat].keys, hour[seat].keys) << "seat " << seat;
    EXPECT_EQ(watcher[seat].below, hour[seat].below);
  }
  // The hashes made since the last update, the newest few, numbered.
  ASSERT_EQ(theirs.size(), hashes.size());
  EXPECT_EQ(std::vector<std::uint64_t>(theirs.begin() + 3, theirs.end()), std::vector<std::uint64_t>(hashes.begin() + 3, hashes.end()));
  // Full messages: the hour's keys in about as many bytes as they take one by one.
  std::size_t bytes = 0, keys = hour[0].keys.size() + hour[1].keys.size();
  for (const auto& m : history) bytes += m.size();
  EXPECT_LT(history.size() * kMaxWatchMessageBytes, bytes + 2 * kMaxWatchMessageBytes);
  EXPECT_LT(bytes, keys * 4);
}

TEST(WatchFeed, AnUpdateWithNoNewKeysStillCarriesTheBoundsInAFewBytes) {
  Streams s = typedStreams(0, 10'000'000, 6);
  WatchFeed feed;
  feed.update(s, {}, 10'000'000);
  s[0].below = 12'000'000;
  s[1].below = 11'950'000;
  const Messages m = feed.update(s, {}, 12'000'000);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_LE(m[0].size(), 24u);
  Streams watcher = typedStreams(0, 10'000'000, 6);
  takeAll(watcher, m);
  EXPECT_EQ(watcher[1].below, 11'950'000);
}

}  // namespace
}  // namespace ironfury::lockstep
