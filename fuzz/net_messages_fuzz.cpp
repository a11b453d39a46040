// libFuzzer target: any datagram payload either decodes to a message that encodes back to the same
// message, with a picture change inside the screen, or is refused; nothing else happens.
#include <cstddef>
#include <cstdint>

#include "platform/net/messages.h"
#include "platform/net/picture_delta.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ironfury;
  const std::optional<net::Message> message = net::decode({data, size});
  if (!message) return 0;
  const std::optional<net::Message> again = net::decode(net::encode(*message));
  if (!again || again->index() != message->index()) __builtin_trap();
  if (const auto* change = std::get_if<net::PictureChange>(&*message)) {
    const auto& back = std::get<net::PictureChange>(*again);
    if (back.pixels != change->pixels || back.x != change->x || back.width != change->width) __builtin_trap();
    Screen screen{};
    net::applyChange(screen, *change);  // the sanitizer sees any write off the screen
  } else if (net::encode(*message) != net::encode(*again)) {
    __builtin_trap();
  }
  return 0;
}
