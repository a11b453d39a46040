// The headless host: the real game on a virtual clock, with scripted keys and timed pictures.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "display/host.h"

namespace ironfury {

struct ScriptedKey {
  Time at = 0;
  KeyText key;
};

// Thrown at a yield point when the virtual clock reaches the end of the run.
struct RunStopped {
  Time at = 0;
};

// Deterministic: time moves only by the game's own waits and polls. A busy
// wait of N advances it by N x 4 us, a sound wait to the moment its
// condition holds, a poll by 1 us; after 1000 polls in a row with no key and
// no wait the game is idling, and the clock jumps to the next scripted event.
class HeadlessHost : public Host {
 public:
  static constexpr int kIdlePollsBeforeJump = 1000;
  static constexpr Time kPollCost = kTimeUnitsPerMicrosecond;
  using DumpAction = std::function<void(const Screen&)>;

  // `keys` in any order; the run stops at `until`.
  HeadlessHost(std::vector<ScriptedKey> keys, Time until);

  // Shows the picture of time `at` to `action`: the one a wait holds at
  // that time, or the one at the first yield point after it.
  void addDump(Time at, DumpAction action);

  Time now() override { return now_; }
  void service(KeyBuffer& keys, const Frame& frame) override;
  void waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) override;
  void polled(bool gotKey) override;

  // Keys the script typed that found the buffer full.
  std::size_t droppedKeys() const { return dropped_; }

 private:
  struct Dump {
    Time at = 0;
    DumpAction action;
  };
  void runEventsTo(Time t, KeyBuffer& keys, const Frame& frame);
  Time nextEvent() const;

  std::vector<ScriptedKey> keys_;
  std::vector<Dump> dumps_;
  std::size_t nextKey_ = 0;
  std::size_t nextDump_ = 0;
  Time now_ = 0;
  Time until_ = 0;
  int idlePolls_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace ironfury
