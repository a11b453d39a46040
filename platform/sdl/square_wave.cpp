// The square wave: area-averaged per sample, silent above the audible range.
#include "platform/sdl/square_wave.h"

#include <cmath>

namespace ironfury {

namespace {

constexpr Time kTimeUnitsPerTimerTick = kTimeUnitsPerSecond / kTimerHz;
static_assert(kTimeUnitsPerTimerTick * kTimerHz == kTimeUnitsPerSecond);

// The integral of a +1/-1 square wave of period 1 from 0 to x.
double squareIntegral(double x) {
  // Whole periods integrate to zero, so only the fraction counts: x = 2.75 gives f = 0.75 and an
  // integral of 0.25.
  const double f = x - std::floor(x);
  return f < 0.5 ? f : 1.0 - f;
}

}  // namespace

// Entries must be in time order, and t must not fall between calls sharing a hint, as the search
// only goes forward. A gap gives null and leaves the hint alone.
const TimelineEntry* SquareWaveRenderer::at(const std::vector<TimelineEntry>& timeline, Time t,
                                            std::size_t& hint) const {
  for (std::size_t i = hint; i < timeline.size(); ++i) {
    const Time start = timeline[i].startPeriod * kTimeUnitsPerSoundPeriod;
    if (start > t) return nullptr;
    if (t < timeline[i].end) {
      hint = i;
      return &timeline[i];
    }
  }
  return nullptr;
}

void SquareWaveRenderer::render(const std::vector<TimelineEntry>& timeline, Time base, std::int64_t firstSample,
                                float* out, int count) {
  std::size_t hint = 0;
  for (int i = 0; i < count; ++i) {
    // Both ends come from the sample's number, so rounding does not add up and each sample ends
    // where the next starts.
    const Time t0 = base + sampleToTime(firstSample + i, rate_);
    const Time t1 = base + sampleToTime(firstSample + i + 1, rate_);
    const TimelineEntry* e = at(timeline, t0, hint);
    const double hertz = e ? static_cast<double>(kTimerHz) / e->divisor : 0.0;
    if (!e || hertz > kHighestAudible * rate_) {
      out[i] = 0.0f;
      continue;
    }
    const double step = static_cast<double>(t1 - t0) / static_cast<double>(e->divisor * kTimeUnitsPerTimerTick);
    // Phase 0.4 with step 0.2 gives (0.4 - 0.4) / 0.2 = 0, as the sample straddles the flip
    // evenly.
    const double average = (squareIntegral(phase_ + step) - squareIntegral(phase_)) / step;
    out[i] = static_cast<float>(kLevel * average);
    phase_ += step;
    // Kept in [0, 1) and carried over silence and between calls, so a tone split across blocks
    // joins without a jump.
    phase_ -= std::floor(phase_);
  }
}

}  // namespace ironfury
