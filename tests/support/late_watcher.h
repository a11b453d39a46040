// Test support: a watcher that joins after a long stretch of play and runs the game through every
// key it missed, timed beside the headless host running the same keys.
#pragma once

#include <array>
#include <vector>

#include "platform/headless/headless_host.h"
#include "platform/lockstep/key_message.h"
#include "tests/support/lockstep_match.h"

namespace ironfury::testing {

struct ScriptedPlay {
  std::array<std::vector<TimedKey>, lockstep::kSeats> keys;  // real times, in order
  Time until = 0;
};

// `length` of play as people play: a while on the menu, a match with both players at the keys,
// out to the menu again, and so on.
ScriptedPlay scriptedPlay(Time length, unsigned seed);

struct FastForward {
  double seconds = 0;              // the time the watcher took
  std::vector<ScriptedKey> typed;  // at the game times its game took them
  bool reachedEnd = false;
};

// A watcher whose history holds all of `play`, with real time long past it.
FastForward fastForwardWatcher(const ScriptedPlay& play);
// The headless host typing `typed`: the same game work, its idle jumps straight to the next key.
double headlessSeconds(const std::vector<ScriptedKey>& typed, Time until);

}  // namespace ironfury::testing
