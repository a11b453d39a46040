// The attacking moves: pose, hold, and the reach windows that decide a hit.
#include "display/display.h"
#include "fight/figure.h"
#include "fight/match.h"

namespace ironfury {

namespace {

constexpr float kHitToneHertz = 50;
constexpr float kHitToneTicks = 1;

struct ReachWindow {
  float nearer, farther;  // pixels between attacker and defender
  float damage;
};

// Tested in this order; the middle distance hurts most.
constexpr ReachWindow kReachWindows[] = {{29, 30, 2}, {24, 25, 3}, {19, 20, 1}};

bool within(const ReachWindow& w, float attackerX, float defenderX) {
  for (const float d : {w.nearer, w.farther}) {
    if (attackerX + d == defenderX || attackerX - d == defenderX) return true;
  }
  return false;
}

}  // namespace

void applyHits(Display& display, const Fighter& attacker, Fighter& defender, int soundFlag) {
  for (const ReachWindow& window : kReachWindows) {
    if (!within(window, attacker.x, defender.x)) continue;
    defender.health -= window.damage;
    if (soundFlag == 1) display.playTone(kHitToneHertz, kHitToneTicks);
  }
}

void performMove(Display& display, const Fighter& attacker, Fighter& defender, MoveKind kind, int delayCount,
                 int soundFlag, int eraseColour) {
  // At equal positions both fighters attack to the right.
  const float s = attacker.x <= defender.x ? 1.0f : -1.0f;
  const Limb replaced = replacedLimb(kind, attacker.x, s);
  const Limb extended = extendedLimb(kind, attacker.x, s);
  if (kind == MoveKind::Punch && s < 0) {
    // Extended arm first: the raised arm's erase leaves a two-pixel gap at the body. Meant.
    drawLimb(display, extended, attacker.color);
    drawLimb(display, replaced, eraseColour);
  } else {
    drawLimb(display, replaced, eraseColour);
    drawLimb(display, extended, attacker.color);
  }
  display.busyWait(static_cast<float>(delayCount));
  drawLimb(display, replaced, attacker.color);
  drawLimb(display, extended, eraseColour);
  applyHits(display, attacker, defender, soundFlag);
}

}  // namespace ironfury
