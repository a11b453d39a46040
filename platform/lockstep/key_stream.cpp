// Taking a peer's keys into a seat's stream, refusing any that would rewrite agreed time.
#include "platform/lockstep/key_stream.h"

#include <algorithm>

namespace ironfury::lockstep {

bool extendStream(KeyStream& stream, std::uint32_t firstSeq, const std::vector<StampedKey>& keys,
                  Microseconds below, StreamFault& fault) {
  fault = StreamFault::None;
  const std::size_t have = stream.keys.size();
  if (firstSeq > have) return false;
  // Check every new key before taking any, so a refused message changes nothing.
  Microseconds last = have == 0 ? 0 : stream.keys.back().at;
  for (std::size_t i = have - firstSeq; i < keys.size(); ++i) {
    if (keys[i].at < stream.below) {
      fault = StreamFault::KeyBeforeAgreedTime;
      return false;
    }
    if (keys[i].at < last) {
      fault = StreamFault::KeysOutOfOrder;
      return false;
    }
    last = keys[i].at;
  }
  for (std::size_t i = have - firstSeq; i < keys.size(); ++i) stream.keys.push_back(keys[i]);
  stream.below = std::max(stream.below, below);
  return true;
}

}  // namespace ironfury::lockstep
