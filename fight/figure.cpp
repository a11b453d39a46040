// The stick figure's geometry.
#include "fight/figure.h"

#include "display/display.h"

namespace ironfury {

namespace {

// Builds each pose from straight lines and one head circle, placed at fixed heights and at offsets
// from the body line x. A move swaps a single limb: replacedLimb gives the standing one to remove,
// extendedLimb the longer one to show, and drawLimb paints either. No background is saved, so
// erasing means drawing the same shapes again in the erase colour.
constexpr float kHeadRadius = 10;
constexpr float kShoulderY = 120, kHandY = 110, kArmReach = 15;
constexpr float kNeckY = 110, kHipY = 130, kFootY = 150, kLegSpread = 20;
constexpr float kExtendedReach = 30;
constexpr float kLowKickY = 140;

void drawArm(Display& display, float x, float s, int colour) {
  display.drawLine(x, kShoulderY, x + kArmReach * s, kHandY, colour);
}

void drawBodyAndLegs(Display& display, float x, int colour) {
  display.drawLine(x, kNeckY, x, kHipY, colour);
  display.drawLine(x, kHipY, x - kLegSpread, kFootY, colour);
  display.drawLine(x, kHipY, x + kLegSpread, kFootY, colour);
}

}  // namespace

// These ends must equal those of drawArm and drawBodyAndLegs, or a move leaves stray pixels. A
// kick at x 100 facing left replaces the leg from (100, 130) to (80, 150).
Limb replacedLimb(MoveKind kind, float x, float s) {
  if (kind == MoveKind::Punch || kind == MoveKind::HighPunch) return {x, kShoulderY, x + kArmReach * s, kHandY};
  return {x, kHipY, x + kLegSpread * s, kFootY};
}

Limb extendedLimb(MoveKind kind, float x, float s) {
  switch (kind) {
    case MoveKind::Punch: return {x, kShoulderY, x + kExtendedReach * s, kShoulderY};
    case MoveKind::HighPunch: return {x, kShoulderY, x + kExtendedReach * s, kHandY};
    case MoveKind::Kick: return {x, kHipY, x + kExtendedReach * s, kHipY};
    case MoveKind::LowKick: break;
  }
  return {x, kHipY, x + kExtendedReach * s, kLowKickY};
}

void drawLimb(Display& display, const Limb& limb, int colour) {
  display.drawLine(limb.x1, limb.y1, limb.x2, limb.y2, colour);
}

void drawStandingFigure(Display& display, float x, int colour, Facing facing) {
  drawBodyAndLegs(display, x, colour);
  if (facing != Facing::None) drawArm(display, x, facing == Facing::Right ? 1.0f : -1.0f, colour);
  display.drawCircle(x, kHeadY, kHeadRadius, colour);
}

void drawFighter(Display& display, const Fighter& fighter, const Fighter& opponent) {
  const Facing facing = fighter.x < opponent.x   ? Facing::Right
                        : fighter.x > opponent.x ? Facing::Left
                                                 : Facing::None;
  drawStandingFigure(display, fighter.x, fighter.color, facing);
}

// No facing is passed in, so both arms are covered, whichever one was drawn.
void eraseFighter(Display& display, float x, int eraseColour) {
  drawBodyAndLegs(display, x, eraseColour);
  drawArm(display, x, 1.0f, eraseColour);
  drawArm(display, x, -1.0f, eraseColour);
  display.drawCircle(x, kHeadY, kHeadRadius, eraseColour);
}

}  // namespace ironfury
