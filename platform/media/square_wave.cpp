// The square wave: area-averaged per sample, silent above the audible range.
#include "platform/media/square_wave.h"

#include <algorithm>

namespace ironfury {

namespace {

constexpr Time kTimeUnitsPerTimerTick = kTimeUnitsPerSecond / kTimerHz;
static_assert(kTimeUnitsPerTimerTick * kTimerHz == kTimeUnitsPerSecond);

// The integral of a +1/-1 square wave of period 1 from 0 to x, for x in [0, 2).
double squareIntegral(double x) {
  const double f = x < 1.0 ? x : x - 1.0;
  return f < 0.5 ? f : 1.0 - f;
}

}  // namespace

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
  // Sample n starts at floor(n x second / rate): a whole step and an exact remainder over the rate.
  const Time whole = kTimeUnitsPerSecond / rate_;
  const Time rest = kTimeUnitsPerSecond % rate_;
  const double shortInverse = 1.0 / static_cast<double>(whole), longInverse = 1.0 / static_cast<double>(whole + 1);
  Time t0 = base + sampleToTime(firstSample, rate_);
  // A buffer no audible record reaches is silence: the idle game's device costs next to nothing.
  const Time bufferEnd = base + sampleToTime(firstSample + count, rate_);
  const bool silent = std::none_of(timeline.begin(), timeline.end(), [&](const TimelineEntry& e) {
    return e.startPeriod * kTimeUnitsPerSoundPeriod < bufferEnd && e.end > t0 && audibleAt(e.divisor, rate_);
  });
  if (silent) {
    std::fill(out, out + count, 0.0f);
    return;
  }
  Time carry = (firstSample % rate_) * rest % rate_;
  std::size_t hint = 0;
  const TimelineEntry* current = nullptr;
  double waveUnits = 0, waveInverse = 0;  // of the current record's wave, in time units
  bool audible = false;
  for (int i = 0; i < count; ++i) {
    carry += rest;
    const bool longer = carry >= rate_;
    if (longer) carry -= rate_;
    const Time t1 = t0 + whole + (longer ? 1 : 0);
    const TimelineEntry* e = at(timeline, t0, hint);
    if (e != current) {
      current = e;
      audible = e && audibleAt(e->divisor, rate_);
      waveUnits = e ? static_cast<double>(e->divisor) * static_cast<double>(kTimeUnitsPerTimerTick) : 0.0;
      waveInverse = e ? 1.0 / waveUnits : 0.0;
    }
    if (!audible) {
      out[i] = 0.0f;
    } else {
      const double step = static_cast<double>(t1 - t0) * waveInverse;
      const double average =
          (squareIntegral(phase_ + step) - squareIntegral(phase_)) * waveUnits * (longer ? longInverse : shortInverse);
      out[i] = static_cast<float>(kLevel * average);
      phase_ += step;
      if (phase_ >= 1.0) phase_ -= 1.0;
    }
    t0 = t1;
  }
}

}  // namespace ironfury
