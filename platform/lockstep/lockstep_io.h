// What a lockstep host needs of the machine it runs on: real time, rest, its datagrams and its keys.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "display/keyboard.h"
#include "display/time.h"

namespace ironfury::lockstep {

// A peer is a number the device gives it: 0 is the other player (for a watcher, the player that
// serves it), watchers from 1. Every call is made on the game thread.
class LockstepIo {
 public:
  virtual ~LockstepIo() = default;
  // A steady real time.
  virtual Time realNow() = 0;
  // Rests until `realDeadline`, or less: a datagram or a local key arriving ends it at once.
  virtual void restUntil(Time realDeadline) = 0;
  virtual void send(int peer, std::span<const std::uint8_t> datagram) = 0;
  // The next datagram that arrived, if any.
  virtual bool receive(int& peer, std::vector<std::uint8_t>& datagram) = 0;
  // The next key this machine's player typed, if any.
  virtual bool takeLocalKey(KeyText& key) = 0;
};

}  // namespace ironfury::lockstep
