// Play tone and music through the queue and the output, on the virtual clock.
#include <gtest/gtest.h>

#include "display/errors.h"
#include "tests/support/scenario.h"

namespace ironfury {
namespace {

using testing::Scenario;

constexpr Time kPeriod = kTimeUnitsPerSoundPeriod;

void expectBackToBack(const std::vector<TimelineEntry>& log) {
  for (std::size_t i = 1; i < log.size(); ++i) {
    ASSERT_EQ(log[i].startPeriod, log[i - 1].startPeriod + log[i - 1].periods) << "record " << i;
  }
}

TEST(PlayTone, ForegroundTonesHoldTheCallerForEachTone) {
  Scenario s;
  Display& d = s.display();
  for (int i = 0; i < 103; ++i) d.playTone(555.0f - 5.0f * static_cast<float>(i), 0.2f);
  // About 103 x 6 periods (1.06 s): the caller runs at most two tones ahead.
  EXPECT_GE(s.host().now(), 100 * 6 * kPeriod);
  EXPECT_LE(s.host().now(), 103 * 6 * kPeriod);
  d.drainSound();
  ASSERT_EQ(s.sound().size(), 103u);
  EXPECT_EQ(s.sound()[0].periods, 6);
  EXPECT_EQ(s.sound()[0].divisor, 1193180 / 555);
  expectBackToBack(s.sound());
}

// Tones of 0.2 ticks (6 periods each). In foreground mode a call waits until at most one counted
// record is waiting and the sounding one has at most one period left; in background mode only
// for room (38 waiting, one sounding).
TEST(PlayTone, EachCallReturnsAtTheExactMomentItsModeAllows) {
  struct Case {
    const char* what;
    bool background;
    int countsFirst;              // a busy wait before the first call: 0, or 1 to start off a boundary
    std::vector<double> returns;  // when each call returns, in sound periods
  };
  const double us4 = static_cast<double>(testing::counts(1)) / static_cast<double>(kPeriod);
  std::vector<double> background(39, 0);  // the first is taken at once, 38 wait
  background.insert(background.end(), {6, 12});
  const std::vector<Case> cases{
      // The first is taken at boundary 0; the second waits for its last period, the third
      // finds one record waiting and one period left, the fourth waits for the second to start.
      {"foreground from a boundary", false, 0, {0, 5, 5, 11, 17, 23}},
      // The first waits for boundary 1, so the second finds one record waiting and nothing sounding.
      {"foreground between boundaries", false, 1, {us4, us4, 6, 12, 18}},
      {"background", true, 0, background},
  };
  for (const Case& c : cases) {
    Scenario s;
    Display& d = s.display();
    if (c.background) d.playMusic("mb");
    d.busyWait(static_cast<float>(c.countsFirst));
    std::vector<double> returns;
    for (std::size_t i = 0; i < c.returns.size(); ++i) {
      d.playTone(440, 0.2f);
      returns.push_back(static_cast<double>(s.host().now()) / static_cast<double>(kPeriod));
    }
    EXPECT_EQ(returns, c.returns) << c.what << ": the moments, in sound periods, at which successive tones return";
    d.drainSound();
    expectBackToBack(s.sound());
  }
}

TEST(PlayTone, BackgroundTonesWaitOnlyForRoom) {
  Scenario s;
  Display& d = s.display();
  d.playMusic("mb");
  for (int i = 0; i < 103; ++i) d.playTone(555.0f - 5.0f * static_cast<float>(i), 0.2f);
  // The first 38 go straight in; the rest wait for room, one tone each.
  EXPECT_LE(s.host().now(), (103 - 38 + 1) * 6 * kPeriod);
  EXPECT_GE(s.host().now(), (103 - 38 - 1) * 6 * kPeriod);
  d.drainSound();
  ASSERT_EQ(s.sound().size(), 103u);
  expectBackToBack(s.sound());
}

TEST(PlayTone, ZeroLengthSilencesWhateverIsQueued) {
  Scenario s;
  Display& d = s.display();
  d.playMusic("mb L4 CDEFGAB");
  d.busyWait(1000);
  d.playTone(440, 0);
  const SoundCounters c = d.sound().counters(s.host().now());
  EXPECT_EQ(c.queued, 0u);
  EXPECT_EQ(c.periodsLeft, 0);
  EXPECT_EQ(c.waitingCounted, 0);
  d.drainSound();
  EXPECT_EQ(s.sound().size(), 1u);  // only the first note had started
}

TEST(PlayTone, LengthsRoundToEvenAndCap) {
  const std::vector<std::pair<float, int>> cases{{0.2f, 6}, {1, 33}, {0.25f, 9}, {0.75f, 24}, {3000, 65535}};
  for (const auto& [ticks, periods] : cases) {
    Scenario s;
    s.display().playTone(100, ticks);
    s.display().drainSound();
    ASSERT_EQ(s.sound().size(), 1u) << ticks;
    EXPECT_EQ(s.sound()[0].periods, periods) << ticks;
  }
  Scenario tiny;
  tiny.display().playTone(100, 0.01f);  // rounds to no sound at all
  tiny.display().drainSound();
  EXPECT_TRUE(tiny.sound().empty());
}

TEST(PlayTone, ArgumentsOutOfRange) {
  Scenario s;
  for (const auto& [hertz, ticks] : {std::pair{36.0f, 1.0f}, {32768.0f, 1.0f}, {440.0f, -1.0f}, {440.0f, 65536.0f}}) {
    EXPECT_THROW(s.display().playTone(hertz, ticks), IllegalFunctionCall) << hertz << " " << ticks;
  }
}

TEST(PlayMusic, AFullQueueWaitsWithoutLosingANote) {
  Scenario s;
  Display& d = s.display();
  d.playMusic("mb L64 CDEFGABCDEFGABCDEFGABCDEFGABC");  // 29 notes, 58 records
  EXPECT_GT(s.host().now(), 0);
  d.drainSound();
  EXPECT_EQ(s.sound().size(), 58u);
  expectBackToBack(s.sound());
}

TEST(PlayMusic, AFaultQueuesNothingOfItsOwnCommand) {
  Scenario s;
  Display& d = s.display();
  EXPECT_THROW(d.playMusic("mb C C65"), IllegalFunctionCall);
  d.drainSound();
  EXPECT_EQ(s.sound().size(), 2u);
}

TEST(Output, ARecordStartsAtTheFirstBoundaryAtOrAfterItsQueueing) {
  SoundOutput out;
  std::vector<TimelineEntry> log;
  out.setListener([&](const TimelineEntry& e) { log.push_back(e); });
  out.tryQueue(3 * kPeriod, {true, 4, 100});
  out.tryQueue(3 * kPeriod + 1, {true, 2, 200});
  out.counters(100 * kPeriod);
  out.tryQueue(100 * kPeriod + 1, {true, 1, 300});
  out.counters(200 * kPeriod);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].startPeriod, 3);
  EXPECT_EQ(log[1].startPeriod, 7);
  EXPECT_EQ(log[2].startPeriod, 101);
}

}  // namespace
}  // namespace ironfury
