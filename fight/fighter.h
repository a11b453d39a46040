// One fighter of a match, and the attacking moves.
#pragma once

namespace ironfury {

struct Fighter {
  float x = 0;       // the body line; always a multiple of 5
  float drawnX = 0;  // where the standing figure was last drawn
  float health = 0;  // lost at 0 or below; no floor
  int color = 1;
};

enum class MoveKind { Punch, HighPunch, Kick, LowKick };

}  // namespace ironfury
