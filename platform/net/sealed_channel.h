// Messages sealed for one peer: encrypted and authenticated with that direction's key, each with a
// counter, so a forged, altered, replayed or reordered datagram is dropped and counted, never read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ironfury::net {

inline constexpr std::size_t kChannelKeyBytes = 32;
inline constexpr std::size_t kCounterBytes = 8;
inline constexpr std::size_t kSealTagBytes = 16;
// What sealing adds to a message.
inline constexpr std::size_t kSealOverheadBytes = kCounterBytes + kSealTagBytes;

using ChannelKey = std::array<std::uint8_t, kChannelKeyBytes>;

// One end of a connection. The two ends hold each other's keys crosswise.
struct SealedChannel {
  ChannelKey sendKey{};
  ChannelKey receiveKey{};
  std::uint64_t nextSent = 0;      // the counter the next sealed message carries
  std::uint64_t nextOpened = 0;    // the lowest counter still to be accepted
  std::uint64_t dropped = 0;       // datagrams refused: forged, altered, replayed or out of order
};

// The datagram carrying `plain`: its counter, then the ciphertext and its tag; nothing once the
// counters have run out, since a nonce is never used twice.
std::vector<std::uint8_t> seal(SealedChannel& channel, std::span<const std::uint8_t> plain);
// The message a datagram carries, or nothing (counted in `dropped`) when it does not open under the
// receiving key or its counter is not later than every one opened before.
std::optional<std::vector<std::uint8_t>> open(SealedChannel& channel, std::span<const std::uint8_t> datagram);

}  // namespace ironfury::net
