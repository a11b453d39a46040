// Whose keys a seat may type in a match: each machine stamps its keys for its own seat, and a
// player moves only the fighter of that seat.
#pragma once

#include <array>
#include <set>

#include "display/keyboard.h"
#include "fight/match_style.h"
#include "platform/lockstep/key_message.h"

namespace ironfury::lockstep {

// By seat, the keys it may not type while a match is on.
using SeatKeys = std::array<std::set<KeyText>, kSeats>;

// Seat 0 plays fighter one and seat 1 fighter two: each is barred the other fighter's keys.
// Keys of neither fighter (leaving the match) stay open to both.
SeatKeys othersFighterKeys(const MatchStyle& match);

}  // namespace ironfury::lockstep
