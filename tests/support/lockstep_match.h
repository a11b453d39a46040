// Test support: machines playing one edition in lockstep, each on a thread of its own, across a
// simulated world's lossy links, with what each ended on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/host.h"
#include "game/edition.h"
#include "platform/lockstep/lockstep_host.h"
#include "platform/lockstep/memory_link.h"

namespace ironfury::testing {

struct TimedKey {
  Time at = 0;  // real time
  KeyText key;
};

struct MachinePlan {
  std::optional<int> seat;  // none: a watcher of machine 0
  Time startsAt = 0;        // real time at which it starts (a watcher: joins)
  std::vector<TimedKey> keys;
  // Stands between the display and the lockstep host (a fault planted in a test).
  std::function<std::unique_ptr<Host>(lockstep::LockstepHost&)> wrap;
  // The real time of game time 0, as the machines agreed it; none: its start (a watcher: as its
  // serving player tells it).
  std::optional<Time> realStart;
};

struct MatchPlan {
  const Edition* edition = nullptr;
  lockstep::LinkSettings link;
  lockstep::LockstepSettings settings;  // the seat is each machine's own
  std::vector<MachinePlan> machines;    // 0 and 1 the players
};

struct MachineResult {
  Screen screen{};
  std::vector<TimelineEntry> sound;
  std::vector<lockstep::TypedKey> typed;
  std::vector<Time> pressed;
  std::array<lockstep::KeyStream, lockstep::kSeats> streams;
  lockstep::LockstepStats stats;
  Time realStart = 0;  // the world's time of the machine's game time 0
  std::size_t agreedChecks = 0, checks = 0;
  bool reachedEnd = false;            // the run stopped at the plan's end
  std::optional<lockstep::Desync> desync;
  std::string failure;                // anything else that ended it
  lockstep::MemoryWorld::WatchTraffic watched;  // what a watcher was sent
};

// Plays `edition` on `gameHost` (the lockstep host, or one around it) to its end; what it ended on.
void playMachine(lockstep::LockstepHost& host, Host& gameHost, const Edition& edition, MachineResult& out);

// Plays the plan to its end; the world's links all follow plan.link.
std::vector<MachineResult> playLockstep(const MatchPlan& plan);

// The same typed keys at the same game times (the host's view of real time aside).
bool sameKeysTyped(const std::vector<lockstep::TypedKey>& a, const std::vector<lockstep::TypedKey>& b);

}  // namespace ironfury::testing
