// The routines only the Italian edition has: its colour screen, health bars and result.
#pragma once

#include "fight/fighter.h"
#include "fight/match_style.h"
#include "game/edition.h"

namespace ironfury {

class Display;

// The studio name in each colour from 1 to 15; reads no key.
void runItalianColourScreen(Display& display, const Edition& edition);
// Unframed bars at the top edge.
void drawItalianHealthBars(Display& display, const Fighter& fighter1, const Fighter& fighter2);
// The winner named once, one full wait, the ring closing in black.
void showItalianResult(Display& display, const Fighter& loser, int loserNumber, int delayCount,
                       const MatchStyle& style);

}  // namespace ironfury
