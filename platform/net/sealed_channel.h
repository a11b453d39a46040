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

// How far behind the newest counter opened a datagram of a lane that reorders may still come.
inline constexpr std::uint64_t kReorderWindow = 64;

// One end of a connection. The two ends hold each other's keys crosswise.
struct SealedChannel {
  ChannelKey sendKey{};
  ChannelKey receiveKey{};
  std::uint64_t nextSent = 0;      // the counter the next sealed message carries
  std::uint64_t nextOpened = 0;    // the lowest counter still to be accepted, past the window
  std::uint64_t dropped = 0;       // datagrams refused: forged, altered, replayed or out of order
  // A lane whose datagrams may arrive in any order takes each counter once, within the window
  // below the newest; `opened` marks those taken there (bit i: nextOpened - 1 - i).
  bool anyOrder = false;
  std::uint64_t opened = 0;
};

// The lanes of one connection: messages kept in order, and the game's datagrams, which may be lost
// or reordered. Each has keys of its own, so the two counters never meet under one key.
struct SealedLanes {
  SealedChannel ordered;
  SealedChannel game;
};
SealedLanes lanesOf(const SealedChannel& channel);

// The datagram carrying `plain`: its counter, then the ciphertext and its tag; nothing once the
// counters have run out, since a nonce is never used twice.
std::vector<std::uint8_t> seal(SealedChannel& channel, std::span<const std::uint8_t> plain);
// The message a datagram carries, or nothing (counted in `dropped`) when it does not open under the
// receiving key or its counter is not later than every one opened before (on a lane in any order:
// was opened before, or is older than the window).
std::optional<std::vector<std::uint8_t>> open(SealedChannel& channel, std::span<const std::uint8_t> datagram);

}  // namespace ironfury::net
