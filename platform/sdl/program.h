// A program entry's whole run: the window, the game, and the exit status.
#pragma once

#include <functional>

#include "game/edition.h"

namespace ironfury {

class SdlHost;

// Runs the edition in a real window; returns the exit status: 0 on Quit or
// a closed window, 128 + the signal on SIGINT or SIGTERM, 1 when there is no
// display or an operation was given an argument outside its range.
// `prepare`, for measuring tools, is called with the host once its window is open.
int runProgram(const char* programName, const Edition& edition,
               const std::function<void(SdlHost&)>& prepare = {});

}  // namespace ironfury
