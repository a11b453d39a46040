// The port-control protocol's MAP request and its answer, for an IPv4 client and UDP. Pure, so
// every answer a router could send can be tried.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ironfury::net {

constexpr std::uint16_t kPcpServerPort = 5351;
constexpr std::uint8_t kPcpUnsupportedVersion = 1;

using PcpNonce = std::array<std::uint8_t, 12>;
using Ipv4Bytes = std::array<std::uint8_t, 4>;  // in network order

struct PcpMapRequest {
  PcpNonce nonce{};                // the same for a mapping's renewals and its removal
  std::uint32_t lifetimeSeconds = 0;  // 0 removes the mapping
  Ipv4Bytes client{};              // the address the request leaves from
  std::uint16_t internalPort = 0;
  std::uint16_t suggestedPort = 0;  // 0: any
};

struct PcpMapReply {
  std::uint8_t result = 0;  // 0: granted
  std::uint32_t lifetimeSeconds = 0;
  std::uint16_t externalPort = 0;
  Ipv4Bytes externalAddress{};
};

std::vector<std::uint8_t> encodePcpMap(const PcpMapRequest& request);
// The answer to `sent`; nothing for a datagram that is not one (another mapping's, too short).
// A server of the older NAT-PMP answers with its own version: that reads as kPcpUnsupportedVersion.
std::optional<PcpMapReply> decodePcpMapReply(std::span<const std::uint8_t> datagram, const PcpMapRequest& sent);
// What a result code means, for the host's line.
std::string pcpResultText(std::uint8_t result);

}  // namespace ironfury::net
