// What both ends do with an admitted peer over ENet: seal a message for one of its lanes and send
// it, and open what arrives on a lane.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "platform/net/messages.h"
#include "platform/net/sealed_channel.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

namespace ironfury::net {

// ENet's channels: the handshake and the ordered lane on one, reliable; the game's on the other,
// unsequenced, so a lost datagram holds up none after it.
inline constexpr std::uint8_t kOrderedChannel = 0;
inline constexpr std::uint8_t kGameChannel = 1;
inline constexpr std::size_t kChannels = 2;

// What arrived: a message, or why not.
struct Opened {
  enum class Kind { Message, Forged, Malformed } kind = Kind::Forged;
  std::optional<Message> message;
};

// Seals `message` on the lane of its kind and queues it; the bytes queued (0 when ENet refused).
std::size_t sendSealed(ENetPeer* peer, SealedLanes& lanes, const Message& message);
// Sends a handshake message as it is.
std::size_t sendPlain(ENetPeer* peer, const Message& message);
// Opens a datagram that came on ENet channel `channel`: a message of that lane's kinds, or Forged
// (it did not open: not sealed by the peer, or replayed), or Malformed (the peer itself sent
// something no peer of ours sends on that lane).
Opened openSealed(SealedLanes& lanes, std::uint8_t channel, std::span<const std::uint8_t> datagram);
// Waits up to `ms` for a datagram at the host's socket, touching nothing ENet holds, so another
// thread may use the host meanwhile.
void waitForTraffic(ENetHost* host, unsigned ms);

}  // namespace ironfury::net
