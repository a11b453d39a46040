// The input delay both players share: from the measured round trip, or as the players set it.
#pragma once

#include <optional>
#include <vector>

#include "display/time.h"

namespace ironfury::lockstep {

inline constexpr Time kRefreshPeriod = kTimeUnitsPerSecond / 60;
// Below this a key could reach the other machine only after its time had passed.
inline constexpr Time kShortestInputDelay = kTimeUnitsPerMicrosecond;
inline constexpr Time kLongestInputDelay = kTimeUnitsPerSecond;

struct DelayChoice {
  // How long a key waits between its press and its effect, the same on both machines.
  Time delay = 0;
  // The round trip it was chosen from (its median), for showing beside it.
  Time roundTrip = 0;
};

// Half the median round trip, plus half the spread of the samples and the key stream's send
// interval as a margin for jitter, rounded to the nearest refresh; `overrideDelay` (the players'
// own choice) wins. No samples and no override: one refresh.
DelayChoice chooseInputDelay(std::vector<Time> roundTrips, Time sendInterval,
                             std::optional<Time> overrideDelay = std::nullopt);

}  // namespace ironfury::lockstep
