// A program entry's whole run: the window, the game, and the exit status.
#pragma once

#include <functional>
#include <string_view>

#include "game/edition.h"

namespace ironfury {

class Host;
class SdlHost;

// Gives the host the game runs on, made around the window's host (which outlives it).
using HostWrapper = std::function<Host&(SdlHost&)>;

// Runs the edition in a real window; returns the exit status: 0 on Quit or
// a closed window, 128 + the signal on SIGINT or SIGTERM, 1 when there is no
// display or an operation was given an argument outside its range.
// `prepare`, for measuring tools, is called with the host once its window is open. `title`, when
// given, replaces the edition's title line in the window's title; `wrap` puts a host around the window's,
// and `unwrap`, called however the game ended, takes it down while the window is still there.
int runProgram(const char* programName, const Edition& edition,
               const std::function<void(SdlHost&)>& prepare = {}, std::string_view title = {},
               const HostWrapper& wrap = {}, const std::function<void()>& unwrap = {});

}  // namespace ironfury
