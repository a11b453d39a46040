// The network side of a lockstep match as a transport gives it to the game thread: the other
// machine's datagrams, and on a serving machine its watchers. The bytes are the game's own; the
// transport seals, sends and opens them and knows nothing of what they say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace ironfury::net {

// The largest datagram or watcher message a link carries.
inline constexpr std::size_t kMaxMatchBytes = 1200;

// Every call but onArrival's callback is made on the game thread.
class MatchLink {
 public:
  virtual ~MatchLink() = default;
  // To the other player (from a watcher: to the serving host); any may be lost, repeated or reordered.
  virtual void send(std::span<const std::uint8_t> datagram) = 0;
  // The next datagram from the other player (for a watcher, the serving host's messages), if any.
  virtual bool receive(std::vector<std::uint8_t>& datagram) = 0;
  // A watcher admitted since the last call; watchers are numbered from 1 and never reused.
  virtual bool takeNewWatcher(int& /*watcher*/) { return false; }
  // Whole and in order to one watcher, and to every watcher taken so far; a watcher that cannot
  // keep up is cut, never the match.
  virtual void sendToWatcher(int /*watcher*/, std::span<const std::uint8_t> /*message*/) {}
  virtual void sendToWatchers(std::span<const std::uint8_t> /*message*/) {}
  // Called on the transport's own thread whenever something for the game thread arrives, so a
  // resting game looks at once. Once a new callback is given, the old one never runs again, so
  // what it points at may go; a callback must not call back into the link.
  virtual void onArrival(std::function<void()> arrived) = 0;
};

}  // namespace ironfury::net
