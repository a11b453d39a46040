// Raw IPv4 and UDP headers around a hand-made ENet datagram, its checksum seeded as ENet seeds it.
#include "tests/platform/net_forger.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace ironfury::net {

namespace {

constexpr std::size_t kPeerIdBytes = 2;  // no sent time
constexpr std::size_t kChecksumBytes = 4;

sockaddr_in loopbackAt(std::uint32_t hostOrder, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = hostOrder;
  a.sin_port = htons(port);
  return a;
}

}  // namespace

Target towards(const ENetPeer& receiver, std::uint16_t receiverPort) {
  Target t;
  t.address = loopbackAt(htonl(INADDR_LOOPBACK), receiverPort);
  t.posingAs = loopbackAt(receiver.address.host, receiver.address.port);
  t.peerId = receiver.incomingPeerID;
  t.session = receiver.incomingSessionID;
  t.connectId = receiver.connectID;
  return t;
}

Target posingAs(const ENetPeer& sender, std::uint16_t senderPort) {
  Target t;
  t.address = loopbackAt(sender.address.host, sender.address.port);
  t.posingAs = loopbackAt(htonl(INADDR_LOOPBACK), senderPort);
  t.peerId = sender.outgoingPeerID;
  t.session = sender.outgoingSessionID;
  t.connectId = sender.connectID;
  return t;
}

std::vector<std::uint8_t> forgedDatagram(const Target& target, std::uint16_t group, std::span<const std::uint8_t> payload,
                                         std::uint8_t channel) {
  std::vector<std::uint8_t> out(kPeerIdBytes + kChecksumBytes + sizeof(ENetProtocolSendUnsequenced) + payload.size());
  const std::uint16_t peerField =
      htons(static_cast<std::uint16_t>(target.peerId | (target.session << ENET_PROTOCOL_HEADER_SESSION_SHIFT)));
  std::memcpy(out.data(), &peerField, sizeof peerField);
  std::memcpy(out.data() + kPeerIdBytes, &target.connectId, kChecksumBytes);
  ENetProtocolSendUnsequenced command{};
  command.header.command = static_cast<enet_uint8>(static_cast<unsigned>(ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED) |
                                                  static_cast<unsigned>(ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED));
  command.header.channelID = channel;
  command.unsequencedGroup = htons(group);
  command.dataLength = htons(static_cast<std::uint16_t>(payload.size()));
  std::memcpy(out.data() + kPeerIdBytes + kChecksumBytes, &command, sizeof command);
  std::memcpy(out.data() + kPeerIdBytes + kChecksumBytes + sizeof command, payload.data(), payload.size());
  ENetBuffer buffer{out.data(), out.size()};
  const enet_uint32 checksum = enet_crc32(&buffer, 1);
  std::memcpy(out.data() + kPeerIdBytes, &checksum, kChecksumBytes);
  return out;
}

std::unique_ptr<Forger> Forger::open(std::string& error) {
  const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
  if (fd < 0) {
    error = std::string("cannot open a raw socket: ") + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<Forger>(new Forger(fd));
}

Forger::~Forger() { close(fd_); }

bool Forger::send(const Target& target, std::span<const std::uint8_t> datagram) {
  std::vector<std::uint8_t> packet(sizeof(iphdr) + sizeof(udphdr) + datagram.size());
  iphdr ip{};
  ip.version = 4;
  ip.ihl = 5;
  ip.ttl = 64;
  ip.protocol = IPPROTO_UDP;
  ip.tot_len = htons(static_cast<std::uint16_t>(packet.size()));  // the kernel fills in the checksum
  ip.saddr = target.posingAs.sin_addr.s_addr;
  ip.daddr = target.address.sin_addr.s_addr;
  udphdr udp{};
  udp.source = target.posingAs.sin_port;
  udp.dest = target.address.sin_port;
  udp.len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + datagram.size()));
  udp.check = 0;  // none, which IPv4 allows
  std::memcpy(packet.data(), &ip, sizeof ip);
  std::memcpy(packet.data() + sizeof ip, &udp, sizeof udp);
  std::memcpy(packet.data() + sizeof ip + sizeof udp, datagram.data(), datagram.size());
  return sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&target.address),
                sizeof target.address) == static_cast<ssize_t>(packet.size());
}

std::uint16_t localPort(const ENetPeer& peer) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  getsockname(peer.host->socket, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

}  // namespace ironfury::net
