// How every program's game ends: cleanly, whatever ends it.
#pragma once

#include "display/display.h"
#include "game/edition.h"

namespace ironfury {

// Runs the edition's game on `display` and then ends the program, whatever ended the game: the
// sound stops and the host closes its devices before the Display goes. Returns the game's exit
// status, or the one a quit asked for (a closed window, a signal); a failure passes on once the
// program has ended.
int playToTheEnd(Display& display, const Edition& edition);

}  // namespace ironfury
