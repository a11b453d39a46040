// Lanes over ENet's channels: which kinds go on which, and how they are sent.
#include "platform/net/sealed_peer.h"

#include <enet/enet.h>

namespace ironfury::net {

namespace {

// The kinds that may be lost, repeated or reordered, and the ones that must not.
bool onGameLane(const Message& m) {
  return std::holds_alternative<GameDatagram>(m) || std::holds_alternative<Ping>(m) || std::holds_alternative<Pong>(m);
}

// Handshake messages are left out, so openSealed refuses them even when they open correctly under
// the lane's key.
bool sealedKind(const Message& m) {
  return onGameLane(m) || std::holds_alternative<WatcherMessage>(m) || std::holds_alternative<MatchStart>(m) ||
         std::holds_alternative<Goodbye>(m);
}

std::size_t queue(ENetPeer* peer, std::uint8_t channel, const std::vector<std::uint8_t>& bytes) {
  // seal returns nothing once its counters have run out, and that must not go out as an empty
  // packet.
  if (bytes.empty()) return 0;
  const enet_uint32 flags = channel == kGameChannel ? ENET_PACKET_FLAG_UNSEQUENCED : ENET_PACKET_FLAG_RELIABLE;
  ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), flags);
  if (!packet) return 0;
  if (enet_peer_send(peer, channel, packet) == 0) return bytes.size();
  // ENet owns the packet only once a send succeeds; after a refusal it is still ours to free.
  enet_packet_destroy(packet);
  return 0;
}

}  // namespace

std::size_t sendSealed(ENetPeer* peer, SealedLanes& lanes, const Message& message) {
  const bool game = onGameLane(message);
  // The counter is spent even if ENet then refuses the packet. The receiver accepts the gap, since
  // any counter from nextOpened up is fresh.
  return queue(peer, game ? kGameChannel : kOrderedChannel, seal(game ? lanes.game : lanes.ordered, encode(message)));
}

std::size_t sendPlain(ENetPeer* peer, const Message& message) { return queue(peer, kOrderedChannel, encode(message)); }

Opened openSealed(SealedLanes& lanes, std::uint8_t channel, std::span<const std::uint8_t> datagram) {
  if (channel != kGameChannel && channel != kOrderedChannel) return {Opened::Kind::Malformed, std::nullopt};
  // The lanes have different keys, so a datagram sealed for one and delivered on the other's
  // channel fails to open and comes back as Forged.
  SealedChannel& lane = channel == kGameChannel ? lanes.game : lanes.ordered;
  const std::optional<std::vector<std::uint8_t>> plain = open(lane, datagram);
  if (!plain) return {Opened::Kind::Forged, std::nullopt};
  std::optional<Message> message = decode(*plain);
  // By now the counter is recorded as opened, so a datagram refused here cannot be opened again.
  if (!message || !sealedKind(*message) || onGameLane(*message) != (channel == kGameChannel)) {
    return {Opened::Kind::Malformed, std::nullopt};
  }
  return {Opened::Kind::Message, std::move(message)};
}

void waitForTraffic(ENetHost* host, unsigned ms) {
  // A signal may also end the wait, and the result is not passed on, so the caller must look for
  // traffic itself after each return.
  enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
  enet_socket_wait(host->socket, &condition, ms);
}

}  // namespace ironfury::net
