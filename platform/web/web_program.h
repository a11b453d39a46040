// The browser build's whole run: the page, the game, and how it ended, shown in the page.
#pragma once

#include "game/edition.h"

namespace ironfury {

// Runs the edition in the page's canvas until Quit, then shows the page's game-over state; an
// operation given an argument outside its range shows its message in the page and the console.
// Returns the exit status: 0 on Quit, 1 on a failure.
int runWebProgram(const Edition& edition);

}  // namespace ironfury
