// One match: set-up, the loop of passes, walking, moves and the result.
#pragma once

#include "fight/fighter.h"
#include "fight/match_settings.h"
#include "fight/match_style.h"

namespace ironfury {

class Display;

inline constexpr float kStepPixels = 5;
inline constexpr float kRightBound = 595;       // a step right is taken only at x <= this
inline constexpr float kFighter1LeftBound = 6;  // a step left only at x >= this
inline constexpr float kFighter2LeftBound = 5;

enum class Direction { Left, Right };

// Plays one match; returns when a fighter has lost and the result has run, or on Esc.
void runMatch(Display& display, const MatchSettings& settings, const MatchStyle& style);
// One walking step of 5 pixels within the bounds, erasing the figure where it was drawn.
void stepFighter(Display& display, Fighter& fighter, Direction direction, float leftBound, int eraseColour);
// Shows the move for one hold of delayCount, then applies its hits.
void performMove(Display& display, const Fighter& attacker, Fighter& defender, MoveKind kind, int delayCount,
                 int soundFlag, int eraseColour);
// The three reach windows, tested in order.
void applyHits(Display& display, const Fighter& attacker, Fighter& defender, int soundFlag);

// The loser's text 8000 times, the shrinking head and the closing ring.
void showResult(Display& display, const Fighter& loser, int loserNumber, int delayCount, const MatchStyle& style);
void shrinkHead(Display& display, const Fighter& loser, int delayCount, int eraseColour);
// Closes a ring over the screen toward its centre, leaving wipeColour behind.
void circleWipe(Display& display, int delayCount, int wipeColour);

}  // namespace ironfury
