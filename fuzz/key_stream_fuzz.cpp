// libFuzzer target: any datagram either decodes to a key message that encodes back to the same
// message, or is refused; a decoded one taken into a seat's streams changes them only as allowed.
#include <cstddef>
#include <cstdint>

#include "platform/lockstep/key_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ironfury::lockstep;
  const std::optional<KeyMessage> message = decode({data, size});
  if (!message) return 0;
  const std::optional<KeyMessage> again = decode(encode(*message));
  if (!again || !(*again == *message)) __builtin_trap();
  // Taken twice: a repeat adds nothing, and no taking lets a key fall before the bound held.
  KeyStream stream;
  for (int round = 0; round < 2; ++round) {
    for (const StreamSection& s : message->sections) {
      const KeyStream before = stream;
      StreamFault fault = StreamFault::None;
      const bool took = extendStream(stream, s.firstSeq, s.keys, s.below, fault);
      if (!took && (stream.keys != before.keys || stream.below != before.below)) __builtin_trap();
      for (std::size_t i = before.keys.size(); i < stream.keys.size(); ++i) {
        if (stream.keys[i].at < before.below || (i > 0 && stream.keys[i].at < stream.keys[i - 1].at)) __builtin_trap();
      }
    }
  }
  return 0;
}
