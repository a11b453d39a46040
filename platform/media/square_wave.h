// Renders the sound output's timeline as a band-limited square wave. No SDL here: testable alone.
#pragma once

#include <cstdint>
#include <vector>

#include "display/sound.h"

namespace ironfury {

// Host time of sample n at `rate` samples a second, exact and without overflow.
inline Time sampleToTime(std::int64_t n, int rate) {
  return (n / rate) * kTimeUnitsPerSecond + (n % rate) * kTimeUnitsPerSecond / rate;
}

class SquareWaveRenderer {
 public:
  static constexpr float kLevel = 0.3f;            // of full scale
  static constexpr double kHighestAudible = 0.45;  // of the sample rate

  // Whether a tone of this divisor sounds at `rate`: any higher would alias, so it is silence.
  static bool audibleAt(std::uint16_t divisor, int rate) {
    return static_cast<double>(kTimerHz) / divisor <= kHighestAudible * rate;
  }

  explicit SquareWaveRenderer(int sampleRate) : rate_(sampleRate) {}
  int sampleRate() const { return rate_; }

  // Fills `out` with the samples from `firstSample` on; sample n sounds at
  // host time `base` + n / rate. `timeline` holds the records sounding then.
  void render(const std::vector<TimelineEntry>& timeline, Time base, std::int64_t firstSample, float* out,
              int count);

 private:
  const TimelineEntry* at(const std::vector<TimelineEntry>& timeline, Time t, std::size_t& hint) const;

  int rate_;
  double phase_ = 0;  // of the wave, in periods; continuous across records
};

}  // namespace ironfury
