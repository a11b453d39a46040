// Test tool: what someone on the same network can do to a connection it sees: send datagrams with
// any source address, made to pass ENet's own checks with the identifiers that cross in plain text.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

typedef struct _ENetPeer ENetPeer;

namespace ironfury::net {

// One end of a connection as a forger sees it: where it is, and how its peer addresses it.
struct Target {
  sockaddr_in address{};      // where the datagrams go
  sockaddr_in posingAs{};     // whose address they claim
  std::uint16_t peerId = 0;   // the receiving end's number for the connection
  std::uint8_t session = 0;   // the receiving end's session number for it
  std::uint32_t connectId = 0;
};

// The target a forger sees for datagrams to `receiver`'s end of a connection, posing as its peer.
Target towards(const ENetPeer& receiver, std::uint16_t receiverPort);
// The target for datagrams to the other end of `sender`'s connection, posing as `sender`.
Target posingAs(const ENetPeer& sender, std::uint16_t senderPort);

// An ENet datagram that carries `payload` to the target as an unsequenced packet of group `group`
// on ENet channel `channel` (1: the game's datagrams).
std::vector<std::uint8_t> forgedDatagram(const Target& target, std::uint16_t group, std::span<const std::uint8_t> payload,
                                         std::uint8_t channel = 1);

class Forger {
 public:
  // A raw socket; nothing, with the reason in `error`, without the right to open one.
  static std::unique_ptr<Forger> open(std::string& error);
  ~Forger();
  Forger(const Forger&) = delete;
  Forger& operator=(const Forger&) = delete;
  // Sends `datagram` to the target from the address it poses as.
  bool send(const Target& target, std::span<const std::uint8_t> datagram);

 private:
  explicit Forger(int fd) : fd_(fd) {}
  int fd_;
};

// The local port of the ENet host a peer belongs to.
std::uint16_t localPort(const ENetPeer& peer);

}  // namespace ironfury::net
