// The keys of one seat, each with the game time at which it takes effect, and how far they are complete.
#pragma once

#include <cstdint>
#include <vector>

#include "display/keyboard.h"
#include "display/time.h"

namespace ironfury::lockstep {

// Keys take effect on whole microseconds, so the wire carries them in a few bytes.
using Microseconds = std::int64_t;

inline constexpr Time unitsOf(Microseconds us) { return us * kTimeUnitsPerMicrosecond; }
// The first whole microsecond at or after `t`.
inline constexpr Microseconds microsecondsFrom(Time t) {
  return t / kTimeUnitsPerMicrosecond + (t % kTimeUnitsPerMicrosecond > 0 ? 1 : 0);
}

struct StampedKey {
  Microseconds at = 0;
  KeyText text;
  bool operator==(const StampedKey&) const = default;
};

// A seat's keys in the order typed (their times never fall), numbered from 0. Every key that
// will ever take effect before `below` is already here: the game may pass any time before it.
struct KeyStream {
  std::vector<StampedKey> keys;
  Microseconds below = 0;

  bool completeThrough(Time t) const { return t < unitsOf(below); }
};

// Why a peer's keys cannot be taken: they would change what both machines already agreed.
enum class StreamFault { None, KeyBeforeAgreedTime, KeysOutOfOrder };

// Adds keys numbered from `firstSeq` that the stream lacks and raises its bound to `below`.
// Keys it already holds are skipped; a gap before `firstSeq` leaves the stream as it was (a
// later message repeats them). Returns false when nothing could be taken for the gap.
bool extendStream(KeyStream& stream, std::uint32_t firstSeq, const std::vector<StampedKey>& keys,
                  Microseconds below, StreamFault& fault);

}  // namespace ironfury::lockstep
