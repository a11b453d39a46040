// libFuzzer target: any datagram or watcher message either decodes to a message that encodes back
// to the same one, or is refused; a decoded one taken into a seat's streams changes them only as
// allowed.
#include <cstddef>
#include <cstdint>

#include "platform/lockstep/key_message.h"
#include "platform/lockstep/watch_message.h"

namespace {

using namespace ironfury::lockstep;

// Taken twice: a repeat adds nothing, and no taking lets a key fall before the bound held.
void takeTwice(const std::vector<StreamSection>& sections) {
  KeyStream stream;
  for (int round = 0; round < 2; ++round) {
    for (const StreamSection& s : sections) {
      const KeyStream before = stream;
      StreamFault fault = StreamFault::None;
      const bool took = extendStream(stream, s.firstSeq, s.keys, s.below, fault);
      if (!took && (stream.keys != before.keys || stream.below != before.below)) __builtin_trap();
      for (std::size_t i = before.keys.size(); i < stream.keys.size(); ++i) {
        if (stream.keys[i].at < before.below || (i > 0 && stream.keys[i].at < stream.keys[i - 1].at)) __builtin_trap();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const std::optional<KeyMessage> message = decode({data, size})) {
    const std::optional<KeyMessage> again = decode(encode(*message));
    if (!again || !(*again == *message)) __builtin_trap();
    takeTwice(message->sections);
  }
  if (const std::optional<WatchMessage> message = decodeWatch({data, size})) {
    const std::vector<std::uint8_t> bytes = encodeWatch(*message);
    const std::optional<WatchMessage> again = decodeWatch(bytes);
    if (bytes.size() > kMaxWatchMessageBytes || !again || !(*again == *message)) __builtin_trap();
    takeTwice(message->sections);
  }
  return 0;
}
