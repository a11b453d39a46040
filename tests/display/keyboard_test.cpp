// The keystroke buffer, poll key and busy wait.
#include <gtest/gtest.h>

#include "tests/support/scenario.h"

namespace ironfury {
namespace {

using testing::Scenario;
using testing::seconds;

TEST(KeyBuffer, KeepsOrderAndHoldsFifteen) {
  KeyBuffer keys;
  for (int i = 0; i < 16; ++i) {
    const bool taken = keys.type(std::string(1, static_cast<char>('a' + i)));
    // The sixteenth key is refused, and the fifteen already waiting keep their order.
    EXPECT_EQ(taken, i < 15) << i;
  }
  for (int i = 0; i < 15; ++i) EXPECT_EQ(keys.take(), std::string(1, static_cast<char>('a' + i)));
  EXPECT_EQ(keys.take(), "");
  // A zero byte and a letter make one key text. Without the explicit length of 2 the literal would
  // end at the zero byte and give an empty string, which is what take() returns when no key waits.
  EXPECT_TRUE(keys.type(std::string("\0H", 2)));
  EXPECT_EQ(keys.take().size(), 2u);
}

TEST(PollKey, KeysTypedDuringABusyWaitComeAfterItInOrder) {
  Scenario s({{seconds(0.01), "q"}, {seconds(0.02), "\x1b"}});
  Display& d = s.display();
  d.busyWait(25000);  // 0.1 s
  EXPECT_EQ(d.pollKey(), "q");
  EXPECT_EQ(d.pollKey(), "\x1b");
  EXPECT_EQ(d.pollKey(), "");
}

TEST(PollKey, AFullBufferDropsFurtherKeys) {
  std::vector<ScriptedKey> keys;
  // The keys come 1 ms apart, the last at 20 ms, well inside the 0.1 s wait that takes none of
  // them: a to o fill the buffer, p to t are counted as dropped.
  for (int i = 0; i < 20; ++i) keys.push_back({seconds(0.001 * (i + 1)), std::string(1, static_cast<char>('a' + i))});
  Scenario s(keys);
  s.display().busyWait(25000);
  std::string got;
  for (KeyText k; !(k = s.display().pollKey()).empty();) got += k;
  EXPECT_EQ(got, "abcdefghijklmno");
  EXPECT_EQ(s.host().droppedKeys(), 5u);
}

TEST(BusyWait, LastsFourMicrosecondsACount) {
  // A fraction of a count is cut off, not rounded: 2.7 waits 2 counts, 8 microseconds.
  const std::vector<std::pair<float, Time>> cases{
      {0, 0}, {0.5f, 0}, {1, 4}, {2.7f, 8}, {1000, 4000}, {100000, 400000}};
  for (const auto& [count, microseconds] : cases) {
    Scenario s;
    s.display().busyWait(count);
    EXPECT_EQ(s.host().now(), microseconds * kTimeUnitsPerMicrosecond) << count;
  }
}

TEST(PollKey, IdlingJumpsTheVirtualClockToTheNextKey) {
  Scenario s({{seconds(5), "x"}});
  KeyText k;
  int polls = 0;
  while ((k = s.display().pollKey()).empty()) ++polls;
  EXPECT_EQ(k, "x");
  // Covering 5 s in under 2000 empty polls takes more than 2.5 ms a poll on average.
  EXPECT_LT(polls, 2000);
  EXPECT_GE(s.host().now(), seconds(5));
}

}  // namespace
}  // namespace ironfury
