// The stick figure: its standing pose, its move poses, and how it is drawn and erased.
#pragma once

#include "fight/fighter.h"

namespace ironfury {

class Display;

// Where the head's circle is centred, in every pose and as it shrinks after a loss.
inline constexpr float kHeadY = 105;

enum class Facing { None, Right, Left };

struct Limb {
  float x1, y1, x2, y2;
};

// The limb a move replaces and the extended limb it shows, for a fighter at
// x facing right (s = 1) or left (s = -1).
Limb replacedLimb(MoveKind kind, float x, float s);
Limb extendedLimb(MoveKind kind, float x, float s);
void drawLimb(Display& display, const Limb& limb, int colour);

// The standing pose in the order body, left leg, right leg, arm, head; no arm when facing None.
void drawStandingFigure(Display& display, float x, int colour, Facing facing);
// Faces the opponent; no arm when both stand on the same x.
void drawFighter(Display& display, const Fighter& fighter, const Fighter& opponent);
// Draws the figure at x with both arms in the erase colour.
void eraseFighter(Display& display, float x, int eraseColour);

}  // namespace ironfury
