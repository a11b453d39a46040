// The one unit of time shared by the display layer and every host.
#pragma once

#include <cstdint>

namespace ironfury {

// Whole units of 1/59,659,000,000 s: a microsecond and a sound period are both exact.
using Time = std::int64_t;

inline constexpr Time kTimeUnitsPerSecond = 59'659'000'000;
inline constexpr Time kTimeUnitsPerMicrosecond = 59'659;
inline constexpr Time kTimeUnitsPerMillisecond = 1000 * kTimeUnitsPerMicrosecond;
// One sound period is 2048 / 1193180 s.
inline constexpr Time kTimeUnitsPerSoundPeriod = 102'400'000;
static_assert(kTimeUnitsPerSoundPeriod * 1'193'180 == 2048 * kTimeUnitsPerSecond);
// One busy-wait count, fixed for the whole run.
inline constexpr Time kBusyWaitCountDuration = 4 * kTimeUnitsPerMicrosecond;

inline constexpr double toSeconds(Time t) { return static_cast<double>(t) / kTimeUnitsPerSecond; }
// A steady clock's nanoseconds as time units, rounded down, with no overflow for centuries.
inline constexpr Time fromNanoseconds(std::int64_t ns) {
  constexpr Time kNsPerUs = 1000;
  return (ns / kNsPerUs) * kTimeUnitsPerMicrosecond + (ns % kNsPerUs) * kTimeUnitsPerMicrosecond / kNsPerUs;
}

}  // namespace ironfury
