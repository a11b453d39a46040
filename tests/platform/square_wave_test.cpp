// The square-wave renderer: pitch, level, gapless records and silence above hearing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/media/square_wave.h"

namespace ironfury {
namespace {

constexpr int kRate = 48000;

TimelineEntry record(std::int64_t start, std::uint16_t periods, std::uint16_t divisor) {
  return {start, (start + periods) * kTimeUnitsPerSoundPeriod, divisor, periods, true};
}

int signChanges(const std::vector<float>& s, std::size_t from, std::size_t to) {
  int n = 0;
  for (std::size_t i = from + 1; i < to; ++i) n += (s[i - 1] > 0) != (s[i] > 0);
  return n;
}

TEST(SquareWave, PitchLevelAndSilence) {
  SquareWaveRenderer r(kRate);
  // 1 s of 440 Hz (582.6 periods), then 200 periods of silence's divisor.
  const std::vector<TimelineEntry> timeline{record(0, 583, 1193180 / 440), record(583, 200, 18)};
  std::vector<float> out(kRate + 10000);
  r.render(timeline, 0, 0, out.data(), static_cast<int>(out.size()));
  const int changes = signChanges(out, 100, 47100);
  EXPECT_NEAR(changes / 2.0 / (47000.0 / kRate), 440.0, 440 * 0.01);
  float peak = 0;
  for (std::size_t i = 0; i < 47000; ++i) peak = std::max(peak, std::fabs(out[i]));
  EXPECT_NEAR(peak, SquareWaveRenderer::kLevel, 0.01);
  for (std::size_t i = 48100; i < 58000; ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

// The highest tone that sounds lies at or below 0.45 of the rate; the next divisor down is silent.
TEST(SquareWave, TonesAboveTheAudibleLimitAreSilentAtEveryRate) {
  struct Case {
    int rate;
    std::uint16_t lowestAudibleDivisor;  // by hand: 1193180 / (0.45 x rate), rounded up
  };
  for (const Case& c : {Case{48000, 56}, Case{44100, 61}, Case{22050, 121}, Case{8000, 332}}) {
    for (const std::uint16_t divisor : {c.lowestAudibleDivisor, static_cast<std::uint16_t>(c.lowestAudibleDivisor - 1)}) {
      const bool audible = divisor == c.lowestAudibleDivisor;
      EXPECT_EQ(SquareWaveRenderer::audibleAt(divisor, c.rate), audible) << c.rate << " " << divisor;
      SquareWaveRenderer r(c.rate);
      std::vector<float> out(static_cast<std::size_t>(c.rate / 10));
      r.render({record(0, 100, divisor)}, 0, 0, out.data(), static_cast<int>(out.size()));
      const bool sounded = std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; });
      EXPECT_EQ(sounded, audible) << c.rate << " " << divisor;
    }
  }
}

TEST(SquareWave, BackToBackRecordsHaveNoGap) {
  SquareWaveRenderer r(kRate);
  std::vector<TimelineEntry> timeline;
  for (int i = 0; i < 20; ++i) timeline.push_back(record(6 * i, 6, static_cast<std::uint16_t>(1193180 / (300 + 20 * i))));
  std::vector<float> out(static_cast<std::size_t>(120 * 2048.0 * kRate / 1193180) - 2);
  r.render(timeline, 0, 0, out.data(), static_cast<int>(out.size()));
  // A square wave is never at 0 for long; a gap would be.
  int zeros = 0, longest = 0;
  for (const float v : out) {
    zeros = v == 0.0f ? zeros + 1 : 0;
    longest = std::max(longest, zeros);
  }
  EXPECT_LE(longest, 1);
}

}  // namespace
}  // namespace ironfury
