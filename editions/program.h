// A program entry's whole run: the window, the game, and the exit status.
#pragma once

#include "game/edition.h"

namespace ironfury {

// Runs the edition in a real window; returns the exit status: 0 on Quit or
// a closed window, 128 + the signal on SIGINT or SIGTERM, 1 when there is no
// display or an operation was given an argument outside its range.
int runProgram(const char* programName, const Edition& edition);

}  // namespace ironfury
