// The MAP opcode's wire form: a 24-byte header and 36 bytes of opcode data, big-endian.
#include "platform/net/pcp_message.h"

#include <algorithm>

namespace ironfury::net {

namespace {

// Turns a mapping request into the 60 bytes for the router, and a router's datagram into a reply
// or into nothing. The caller keeps the request it encoded and hands it to the decoder, which
// matches the answer's nonce, protocol and internal port against it. Encoder and decoder share the
// same fixed offsets, so a change to one layout needs the other changed too.
constexpr std::uint8_t kVersion = 2;
constexpr std::uint8_t kNatPmpVersion = 0;
constexpr std::uint8_t kOpMap = 1;
constexpr std::uint8_t kResponseBit = 0x80;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::size_t kHeaderBytes = 24;
constexpr std::size_t kMapBytes = 36;
constexpr std::size_t kNatPmpErrorBytes = 4;

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}
// An IPv4 address as the protocol carries every address: IPv4-mapped IPv6, ::ffff:a.b.c.d.
void putMapped(std::vector<std::uint8_t>& out, const Ipv4Bytes& a) {
  out.insert(out.end(), 10, 0);
  out.insert(out.end(), 2, 0xff);
  out.insert(out.end(), a.begin(), a.end());
}
// Reads two bytes unchecked: the decoder compares the datagram's size before it calls this.
std::uint16_t get16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
}
std::uint32_t get32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(get16(d, at)) << 16 | get16(d, at + 2);
}

}  // namespace

std::vector<std::uint8_t> encodePcpMap(const PcpMapRequest& request) {
  std::vector<std::uint8_t> out{kVersion, kOpMap, 0, 0};
  put32(out, request.lifetimeSeconds);
  putMapped(out, request.client);
  out.insert(out.end(), request.nonce.begin(), request.nonce.end());
  out.push_back(kProtocolUdp);
  // Three zeros after the protocol byte bring the ports to offsets 16 and 18 of the opcode data,
  // where the decoder reads them.
  out.insert(out.end(), 3, 0);
  put16(out, request.internalPort);
  put16(out, request.suggestedPort);
  putMapped(out, Ipv4Bytes{});  // no address suggested
  return out;
}

std::optional<PcpMapReply> decodePcpMapReply(std::span<const std::uint8_t> d, const PcpMapRequest& sent) {
  // Tested before the PCP length, since a 4-byte NAT-PMP error would otherwise be dropped as too
  // short.
  if (d.size() >= kNatPmpErrorBytes && d[0] == kNatPmpVersion && (d[1] & kResponseBit)) {
    return PcpMapReply{kPcpUnsupportedVersion, 0, 0, {}};
  }
  if (d.size() < kHeaderBytes || d[0] != kVersion || d[1] != (kResponseBit | kOpMap)) return std::nullopt;
  const std::uint8_t result = d[3];
  if (d.size() < kHeaderBytes + kMapBytes) {
    // Too short to name the mapping: only a refusal may be that short.
    if (result == 0) return std::nullopt;
    return PcpMapReply{result, 0, 0, {}};
  }
  const auto map = d.subspan(kHeaderBytes, kMapBytes);
  // The suggested port is not compared, because the router may grant another one.
  if (!std::equal(sent.nonce.begin(), sent.nonce.end(), map.begin()) || map[12] != kProtocolUdp ||
      get16(map, 16) != sent.internalPort) {
    return std::nullopt;
  }
  // A full-length refusal comes this way too, so callers look at the result before the other
  // fields. The lifetime sits in the header, hence `d` and not `map`.
  PcpMapReply reply{result, get32(d, 4), get16(map, 18), {}};
  // The outside address fills bytes 20 to 35; its last four are the IPv4 part.
  std::copy_n(map.begin() + 32, 4, reply.externalAddress.begin());
  return reply;
}

std::string pcpResultText(std::uint8_t result) {
  switch (result) {
    case 0:
      return "granted";
    case kPcpUnsupportedVersion:
      return "the router does not speak PCP";
    case 2:
      return "the router refused (not authorised)";
    case 7:
      return "the router has no outside network";
    case 8:
      return "the router refused (out of resources)";
    case 11:
      return "the router cannot give an outside address";
    case 12:
      return "the router saw another address than the one asked for";
    default:
      return "the router answered with result " + std::to_string(result);
  }
}

}  // namespace ironfury::net
