// libFuzzer target: any datagram from the LAN's port-control port is either the answer to the
// request sent, whole when it grants, or not taken; nothing else happens.
#include <cstddef>
#include <cstdint>

#include "platform/net/pcp_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ironfury::net;
  const PcpMapRequest sent{{7, 7, 7, 7, 1, 2, 3, 4, 9, 9, 9, 9}, 3600, {192, 168, 1, 20}, 17491, 17491};
  const std::optional<PcpMapReply> reply = decodePcpMapReply({data, size}, sent);
  if (!reply || reply->result != 0) return 0;
  // A grant names our mapping: the whole opcode, our nonce and our port.
  if (size < 60 || data[0] != 2) __builtin_trap();
  for (std::size_t i = 0; i < sent.nonce.size(); ++i) {
    if (data[24 + i] != sent.nonce[i]) __builtin_trap();
  }
  if ((data[40] << 8 | data[41]) != sent.internalPort) __builtin_trap();
  return 0;
}
