// The match loop: set-up, one pass after another, the key table and walking.
#include "fight/match.h"

#include "display/display.h"
#include "fight/arena.h"
#include "fight/figure.h"

namespace ironfury {

namespace {

// Runs a fight as a loop of passes: test both healths, redraw the fighters and bars, poll one key
// and act on it. Both fighters are locals of runMatch, handed by reference to the step and move
// routines, whose changes show on the next pass. What differs between editions comes in through
// the style's values and function pointers.
constexpr float kFighter1Start = 20;
constexpr float kFighter2Start = 600;
constexpr int kForegroundColour = 15;

MoveKind moveOf(MatchAction action) {
  switch (action) {
    case MatchAction::HighPunch: return MoveKind::HighPunch;
    case MatchAction::Kick: return MoveKind::Kick;
    case MatchAction::LowKick: return MoveKind::LowKick;
    default: return MoveKind::Punch;
  }
}

// Carries out one key's action; false when it ends the match.
bool act(Display& display, const MatchKey& entry, Fighter& f1, Fighter& f2, const MatchSettings& settings,
         const MatchStyle& style) {
  // Any player but 2 selects fighter 1, so player 0 suits only Leave, which touches neither.
  Fighter& self = entry.player == 2 ? f2 : f1;
  Fighter& other = entry.player == 2 ? f1 : f2;
  const float leftBound = entry.player == 2 ? kFighter2LeftBound : kFighter1LeftBound;
  switch (entry.action) {
    case MatchAction::Leave: return false;
    case MatchAction::StepLeft: stepFighter(display, self, Direction::Left, leftBound, style.eraseColour); break;
    case MatchAction::StepRight: stepFighter(display, self, Direction::Right, leftBound, style.eraseColour); break;
    default:
      performMove(display, self, other, moveOf(entry.action), settings.delayCount, settings.soundFlag,
                  style.eraseColour);
      break;
  }
  return true;
}

}  // namespace

void stepFighter(Display& display, Fighter& fighter, Direction direction, float leftBound, int eraseColour) {
  if (direction == Direction::Left) {
    // The bound is tested before the step, so x may end beyond it: fighter 1 goes from 10 to 5 and
    // stops, fighter 2 from 5 to 0.
    if (!(fighter.x >= leftBound)) return;
    fighter.x -= kStepPixels;
  } else {
    if (!(fighter.x <= kRightBound)) return;
    fighter.x += kStepPixels;
  }
  // Only the old figure is erased here; the next pass draws the new one at x, which drawnX already
  // records.
  eraseFighter(display, fighter.drawnX, eraseColour);
  fighter.drawnX = fighter.x;
}

void runMatch(Display& display, const MatchSettings& settings, const MatchStyle& style) {
  display.clearScreen();
  display.setGraphicsMode();
  Fighter f1{kFighter1Start, kFighter1Start, style.startingHealth,
             style.fighterColour.value_or(settings.player1Color)};
  Fighter f2{kFighter2Start, kFighter2Start, style.startingHealth,
             style.fighterColour.value_or(settings.player2Color)};
  display.setTextColour(kForegroundColour);
  drawArena(display, style.topBarAndSky);
  for (;;) {
    // Tested before drawing, so after the deciding hit the bars still show the health from before
    // it.
    if (!(f1.health > 0)) return style.showResult(display, f1, 1, settings.delayCount, style);
    if (!(f2.health > 0)) return style.showResult(display, f2, 2, settings.delayCount, style);
    drawFighter(display, f1, f2);
    drawFighter(display, f2, f1);
    style.drawHealthBars(display, f1, f2);
    const KeyText key = display.pollKey();
    if (key.empty()) continue;
    for (const MatchKey& entry : style.keys) {
      if (key != entry.key) continue;
      if (!act(display, entry, f1, f2, settings, style)) return;
      // The first matching entry wins; a later duplicate of its key is not reached.
      break;
    }
  }
}

}  // namespace ironfury
