// Test and bench support: what a device played, cut into sounding and silent stretches, beside
// what the records say should be heard.
#pragma once

#include <cstdint>
#include <vector>

#include "display/sound.h"
#include "platform/media/square_wave.h"

namespace ironfury::testing {

// Sounding and silent stretches alternating, sounding first, in samples. A sample inside a tone
// may fall on an edge and average to nothing; two silent samples in a row are a silence (inside
// a tone, a hole).
inline std::vector<std::int64_t> heardStretches(const std::vector<float>& samples) {
  std::vector<std::int64_t> out;
  std::size_t i = 0;
  while (i < samples.size() && samples[i] == 0.0f) ++i;
  bool sounding = true;
  auto start = static_cast<std::int64_t>(i);
  for (; i < samples.size(); ++i) {
    const bool silentPair = samples[i] == 0.0f && (i + 1 == samples.size() || samples[i + 1] == 0.0f);
    const bool now = !(silentPair || (samples[i] == 0.0f && !sounding));
    if (now != sounding) {
      out.push_back(static_cast<std::int64_t>(i) - start);
      start = static_cast<std::int64_t>(i);
      sounding = now;
    }
  }
  if (sounding) out.push_back(static_cast<std::int64_t>(samples.size()) - start);
  return out;
}

// The same stretches as the records taken say, in host time: sounding first, the last silence
// (running into what follows) left out.
inline std::vector<Time> ruleStretches(const std::vector<TimelineEntry>& taken, int rate) {
  std::vector<Time> out;
  bool sounding = false;
  Time at = 0;
  for (const TimelineEntry& e : taken) {
    const Time start = e.startPeriod * kTimeUnitsPerSoundPeriod;
    const bool audible = SquareWaveRenderer::audibleAt(e.divisor, rate);
    if (out.empty() && !audible) continue;
    if (!out.empty() && start > at) {
      // Nothing queued between: a silence of its own.
      if (sounding) out.push_back(0);
      out.back() += start - at;
      sounding = false;
    }
    if (out.empty() || audible != sounding) out.push_back(0);
    sounding = audible;
    out.back() += e.end - start;
    at = e.end;
  }
  if (!sounding && !out.empty()) out.pop_back();
  return out;
}

}  // namespace ironfury::testing
