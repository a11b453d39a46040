// The key stream's datagram: the keys a peer may lack, how far each stream is complete, acks, and
// the state hashes; its wire form, every field bounded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/lockstep/key_stream.h"

namespace ironfury::lockstep {

namespace wire {
class Reader;
class Writer;
}  // namespace wire

inline constexpr std::uint8_t kKeyMessageVersion = 1;
inline constexpr int kSeats = 2;
inline constexpr std::size_t kMaxKeysPerSection = 32;
inline constexpr std::size_t kMaxHashesPerMessage = 4;
inline constexpr std::size_t kLongestKeyText = 2;
// Past this (about twelve days) a time is refused, so no later sum can overflow.
inline constexpr Microseconds kLatestMicrosecond = Microseconds{1} << 40;
inline constexpr std::uint32_t kMostKeys = std::uint32_t{1} << 30;

// Keys of one seat numbered from `firstSeq`, and the sender's bound for that stream.
struct StreamSection {
  std::uint8_t seat = 0;
  Microseconds below = 0;
  std::uint32_t firstSeq = 0;
  std::vector<StampedKey> keys;
  bool operator==(const StreamSection&) const = default;
};

// What the sender holds of one seat's stream: so many keys, complete below this.
struct StreamAck {
  std::uint32_t count = 0;
  Microseconds below = 0;
  bool operator==(const StreamAck&) const = default;
};

struct KeyMessage {
  std::vector<StreamSection> sections;  // at most one per seat
  std::array<StreamAck, kSeats> acks{};
  std::uint32_t firstCheck = 0;         // the number of the first hash below
  std::vector<std::uint64_t> hashes;    // the sender's own, one per check
  bool operator==(const KeyMessage&) const = default;
};

// A message's state hashes, numbered from `firstCheck`, in the form every lockstep message shares.
void writeChecks(wire::Writer& w, std::uint32_t firstCheck, const std::vector<std::uint64_t>& hashes);
bool readChecks(wire::Reader& r, std::uint32_t& firstCheck, std::vector<std::uint64_t>& hashes);

// The wire form; `message` must hold only what decode() accepts.
std::vector<std::uint8_t> encode(const KeyMessage& message);
// Nothing on a bad version, a field out of bounds, a short message or bytes left over.
std::optional<KeyMessage> decode(std::span<const std::uint8_t> bytes);

}  // namespace ironfury::lockstep
