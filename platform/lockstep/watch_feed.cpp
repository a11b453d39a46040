// Packing both seats' keys into watcher messages.
#include "platform/lockstep/watch_feed.h"

#include <algorithm>

namespace ironfury::lockstep {

namespace {

// A section's bound may take this many bytes more than the frame counted for it (a time's step
// from the sender's real time, signed, at most 2^41).
constexpr std::size_t kBoundSlackBytes = 6;

}  // namespace

// Cuts both seats' new keys into messages that fit the size limit, and keeps count of what has
// been fed. update() packs from fed_ to the streams' ends and then remembers those ends and
// bounds; history() packs from the first key to that same point. A new watcher must therefore get
// its history before the next update(), or it would miss keys or get them twice.
Messages packWatchMessages(const Streams& streams, std::array<std::uint32_t, kSeats> from,
                           std::array<std::uint32_t, kSeats> to, std::array<Microseconds, kSeats> below,
                           Microseconds sentAt, std::uint32_t firstCheck, const std::vector<std::uint64_t>& hashes) {
  Messages out;
  std::array<std::uint32_t, kSeats> at = from;
  // Runs at least once, so bounds and hashes go out even when there are no new keys.
  do {
    WatchMessage m;
    m.sentAt = sentAt;
    if (out.empty()) {
      m.firstCheck = firstCheck;
      m.hashes = hashes;
    }
    for (int seat = 0; seat < kSeats; ++seat) {
      m.sections.push_back({static_cast<std::uint8_t>(seat), below[static_cast<std::size_t>(seat)],
                            at[static_cast<std::size_t>(seat)], {}});
    }
    // A bound may still be lowered below, after its bytes were counted: a step of 0 takes one
    // byte, the longest seven, hence the slack for each seat.
    std::size_t size = watchFrameBytes(m) + kSeats * kBoundSlackBytes;
    for (std::size_t seat = 0; seat < kSeats; ++seat) {
      const std::vector<StampedKey>& keys = streams[seat].keys;
      StreamSection& s = m.sections[seat];
      while (at[seat] < to[seat]) {
        const StampedKey& k = keys[at[seat]];
        const std::size_t cost = watchKeyBytes(s.keys.empty() ? sentAt : s.keys.back().at, s.keys.empty(), k);
        if (size + cost > kMaxWatchMessageBytes || s.keys.size() == kMaxWatchKeysPerSection) break;
        size += cost;
        s.keys.push_back(k);
        ++at[seat];
      }
      // The bound covers only keys sent: none left out may fall below it.
      if (at[seat] < to[seat]) s.below = std::min(s.below, keys[at[seat]].at);
    }
    out.push_back(encodeWatch(m));
  } while (at != to);
  return out;
}

Messages WatchFeed::update(const Streams& streams, const std::vector<std::uint64_t>& hashes, Microseconds sentAt) {
  // Older hashes over the limit are skipped for good: with 10 fed, 50 made and a limit of 8, this
  // starts at 42. The inner min keeps the unsigned subtraction from wrapping.
  const std::size_t first = std::max(hashesFed_, hashes.size() - std::min(hashes.size(), kMaxHashesPerMessage));
  const std::vector<std::uint64_t> newHashes(hashes.begin() + static_cast<std::ptrdiff_t>(first), hashes.end());
  std::array<std::uint32_t, kSeats> to{};
  std::array<Microseconds, kSeats> below{};
  for (std::size_t seat = 0; seat < kSeats; ++seat) {
    to[seat] = static_cast<std::uint32_t>(streams[seat].keys.size());
    below[seat] = streams[seat].below;
  }
  Messages out = packWatchMessages(streams, fed_, to, below, sentAt, static_cast<std::uint32_t>(first), newHashes);
  fed_ = to;
  below_ = below;
  hashesFed_ = hashes.size();
  return out;
}

Messages WatchFeed::history(const Streams& streams, Microseconds sentAt) const {
  // Uses the bounds as fed, since the streams' present ones may cover keys that only the next
  // update brings.
  return packWatchMessages(streams, {}, fed_, below_, sentAt, static_cast<std::uint32_t>(hashesFed_), {});
}

}  // namespace ironfury::lockstep
