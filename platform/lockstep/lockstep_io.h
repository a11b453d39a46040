// What a lockstep host needs of the machine it runs on: real time, rest, its datagrams and its keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "display/keyboard.h"
#include "display/screen.h"
#include "display/time.h"

namespace ironfury {
class SoundOutput;
}

namespace ironfury::lockstep {

struct LockstepStats {
  std::size_t stalls = 0;        // times the game waited for the other's keys with real time past it
  Time stalledFor = 0;           // real time spent so
  std::size_t refused = 0;       // datagrams that did not decode
  std::size_t sent = 0, sentBytes = 0, received = 0;
};

// Peer 0 is the other player (for a watcher, the player that serves it); its datagrams may be lost,
// repeated or reordered. Watchers are served over messages that arrive whole and in order, or not
// at all (the watcher is cut). Every call is made on the game thread.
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

  // A watcher that joined since the last call; messages to it go in order after this.
  virtual bool takeNewWatcher(int& /*watcher*/) { return false; }
  // To one watcher (what it missed), and to every watcher taken so far (what follows).
  virtual void sendToWatcher(int /*watcher*/, std::span<const std::uint8_t> /*message*/) {}
  virtual void sendToWatchers(std::span<const std::uint8_t> /*message*/) {}

  // At every yield point, after the keys due are typed: where a window presents the picture. Also
  // while the game is held (idle, or waiting for real time), with the last yield point's frame,
  // each time its clock moves on to follow real time, so sound and picture keep time.
  virtual void yielded(const Frame& /*frame*/, const LockstepStats& /*stats*/) {}
  // The game's sound output, once, so a device can play it.
  virtual void soundAttached(SoundOutput& /*output*/) {}
};

}  // namespace ironfury::lockstep
