// The input delay rule.
#include "platform/lockstep/input_delay.h"

#include <algorithm>

namespace ironfury::lockstep {

DelayChoice chooseInputDelay(std::vector<Time> roundTrips, Time sendInterval, std::optional<Time> overrideDelay) {
  DelayChoice choice;
  if (!roundTrips.empty()) {
    std::sort(roundTrips.begin(), roundTrips.end());
    // With an even count this is the upper of the middle two: index 2 of four.
    choice.roundTrip = roundTrips[roundTrips.size() / 2];
  }
  // Tested after the median is taken, so a delay the players set still comes with the measured
  // round trip.
  if (overrideDelay) {
    choice.delay = std::clamp(*overrideDelay, kShortestInputDelay, kLongestInputDelay);
    return choice;
  }
  if (roundTrips.empty()) {
    choice.delay = kRefreshPeriod;
    return choice;
  }
  const Time spread = roundTrips.back() - roundTrips.front();
  const Time wanted = choice.roundTrip / 2 + spread / 2 + sendInterval;
  // Median 40 ms, spread 10 ms and interval 5 ms want 30 ms, which rounds to two refreshes, about
  // 33 ms.
  const Time refreshes = (wanted + kRefreshPeriod / 2) / kRefreshPeriod;
  choice.delay = std::clamp(refreshes * kRefreshPeriod, kShortestInputDelay, kLongestInputDelay);
  return choice;
}

}  // namespace ironfury::lockstep
