#include "platform/lockstep/seat_keys.h"

namespace ironfury::lockstep {

SeatKeys othersFighterKeys(const MatchStyle& match) {
  SeatKeys barred;
  for (const MatchKey& k : match.keys) {
    // Fighter f is seat f - 1; the other seat may not move it.
    if (k.player == 1) barred[1].emplace(k.key);
    if (k.player == 2) barred[0].emplace(k.key);
  }
  return barred;
}

}  // namespace ironfury::lockstep
