// What a serving player has fed its watchers so far, and the messages that bring them on: a new
// watcher first gets the history (every key fed before it came), then every update with the rest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/lockstep/watch_message.h"

namespace ironfury::lockstep {

using Streams = std::array<KeyStream, kSeats>;
using Messages = std::vector<std::vector<std::uint8_t>>;

class WatchFeed {
 public:
  // Every key of both seats not fed yet, both streams' bounds, and the hashes made since the last
  // update (the newest few); in as many messages as the keys need.
  Messages update(const Streams& streams, const std::vector<std::uint64_t>& hashes, Microseconds sentAt);
  // Every key fed so far, bounded as fed: what a watcher taken now lacks before the next update.
  Messages history(const Streams& streams, Microseconds sentAt) const;

 private:
  std::array<std::uint32_t, kSeats> fed_{};
  std::array<Microseconds, kSeats> below_{};
  std::size_t hashesFed_ = 0;
};

// Keys [from, to) of both seats in messages of at most kMaxWatchMessageBytes, each section bounded
// by `below` or, where keys are left for a later message, by the first of them; the hashes go in
// the first message.
Messages packWatchMessages(const Streams& streams, std::array<std::uint32_t, kSeats> from,
                           std::array<std::uint32_t, kSeats> to, std::array<Microseconds, kSeats> below,
                           Microseconds sentAt, std::uint32_t firstCheck, const std::vector<std::uint64_t>& hashes);

}  // namespace ironfury::lockstep
