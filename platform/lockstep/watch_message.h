// What a serving player sends its watchers: both seats' keys from where the last message left off,
// how far each stream is complete, its own state hashes, and its real time since game time 0.
// Watcher messages arrive whole and in order, so nothing is repeated or acknowledged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/lockstep/key_message.h"

namespace ironfury::lockstep {

inline constexpr std::uint8_t kWatchMessageVersion = 1;
// The most a watcher message may take: the match transport's own limit (its kMaxMatchBytes), which
// this room may not include.
inline constexpr std::size_t kMaxWatchMessageBytes = 1200;
// Every key costs at least two bytes, so no message can carry more.
inline constexpr std::size_t kMaxWatchKeysPerSection = kMaxWatchMessageBytes / 2;

struct WatchMessage {
  Microseconds sentAt = 0;              // the sender's real time since game time 0
  std::vector<StreamSection> sections;  // at most one per seat
  std::uint32_t firstCheck = 0;         // the number of the first hash below
  std::vector<std::uint64_t> hashes;
  bool operator==(const WatchMessage&) const = default;
};

// The bytes one more key adds to a section whose previous key (or, for the first, the message's
// sentAt) is at `after`.
std::size_t watchKeyBytes(Microseconds after, bool first, const StampedKey& key);
// At most the bytes of `message` with its sections' keys left out, however many keys they get.
std::size_t watchFrameBytes(const WatchMessage& message);

std::vector<std::uint8_t> encodeWatch(const WatchMessage& message);
// Nothing on a bad version, a field out of bounds, a message over kMaxWatchMessageBytes, a short
// message or bytes left over.
std::optional<WatchMessage> decodeWatch(std::span<const std::uint8_t> bytes);

}  // namespace ironfury::lockstep
