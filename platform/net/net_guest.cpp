// The joining end's handshake and its receive loop.
#include "platform/net/net_guest.h"

#include <enet/enet.h>

#include <chrono>

#include "platform/net/key_exchange.h"
#include "platform/net/liveness.h"
#include "platform/net/picture_delta.h"

namespace ironfury::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kConnectLimit = std::chrono::seconds(5);
constexpr auto kHandshakeLimit = std::chrono::seconds(5);
constexpr enet_uint8 kChannel = 0;
constexpr auto kLeaveWait = std::chrono::milliseconds(500);

// Waits for the next message, until `until`; nothing when the connection ends or time runs out.
std::optional<Message> nextMessage(ENetHost* host, Clock::time_point until, std::string& error) {
  while (Clock::now() < until) {
    ENetEvent event;
    if (enet_host_service(host, &event, 10) <= 0) continue;
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      error = describe(event.data).value_or("the host closed the connection");
      return std::nullopt;
    }
    if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
    std::optional<Message> m = decode({event.packet->data, event.packet->dataLength});
    enet_packet_destroy(event.packet);
    if (!m) error = "the host sent a malformed message";
    return m;
  }
  error = "the host did not answer";
  return std::nullopt;
}

}  // namespace

std::unique_ptr<NetGuest> NetGuest::connect(const GuestConfig& config, std::string& error) {
  if (!startCrypto() || enet_initialize() != 0) {
    error = "cannot start the network";
    return nullptr;
  }
  std::unique_ptr<NetGuest> guest(new NetGuest());
  ENetAddress local{ENET_HOST_ANY, 0};
  if (!config.from.empty() && enet_address_set_host_ip(&local, config.from.c_str()) != 0) {
    error = "cannot send from " + config.from;
    return nullptr;
  }
  guest->host_ = enet_host_create(config.from.empty() ? nullptr : &local, 1, 1, 0, 0);
  if (!guest->host_) {
    error = "cannot open a UDP socket";
    return nullptr;
  }
  guest->host_->checksum = enet_crc32;
  guest->host_->maximumPacketSize = maxMessageBytes() + kSealOverheadBytes;
  ENetAddress address{};
  if (enet_address_set_host(&address, config.host.c_str()) != 0) {
    error = "the name " + config.host + " did not resolve to an IPv4 address";
    return nullptr;
  }
  address.port = config.port;
  guest->peer_ = enet_host_connect(guest->host_, &address, 1, 0);
  if (!guest->peer_) {
    error = "cannot connect";
    return nullptr;
  }
  const std::string where = config.host + ":" + std::to_string(config.port);
  ENetEvent event;
  bool connected = false;
  for (const auto until = Clock::now() + kConnectLimit; !connected && Clock::now() < until;) {
    if (enet_host_service(guest->host_, &event, 10) <= 0) continue;
    connected = event.type == ENET_EVENT_TYPE_CONNECT;
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      error = describe(event.data).value_or("the host at " + where + " closed the connection");
      return nullptr;
    }
  }
  if (!connected) {
    error = "nothing answered at " + where + " within " + std::to_string(kConnectLimit.count()) +
            " s: no game is served there, the host is full, or a router or firewall on the way drops it";
    return nullptr;
  }
  configureTimeouts(guest->peer_);
  if (!guest->handshake(config, where, error)) return nullptr;
  return guest;
}

bool NetGuest::handshake(const GuestConfig& config, const std::string& where, std::string& error) {
  const Hello hello{config.version, config.edition, config.role, makeNonce()};
  sendPlain(hello);
  const auto until = Clock::now() + kHandshakeLimit;
  std::optional<Message> reply = nextMessage(host_, until, error);
  if (!reply) return false;
  if (const auto* refused = std::get_if<Refused>(&*reply)) {
    error = "refused: " + describe(refused->reason);
    return false;
  }
  const auto* challenge = std::get_if<Challenge>(&*reply);
  if (!challenge) {
    error = "the host does not follow the protocol";
    return false;
  }
  const ExchangeTerms terms{config.codeDigits, config.role, config.edition, config.version, hello.nonce,
                            challenge->nonce};
  const KeyShare share = makeShare(terms);
  const std::optional<ExchangeKeys> keys = deriveKeys(terms, End::Guest, share, share.point, challenge->point);
  if (!keys) {
    error = "the host at " + where + " could not prove it knows the join code";
    return false;
  }
  sendPlain(Answer{share.point, keys->guestConfirms});
  reply = nextMessage(host_, until + kHandshakeLimit, error);
  if (!reply) return false;
  if (const auto* refused = std::get_if<Refused>(&*reply)) {
    error = "refused: " + describe(refused->reason);
    return false;
  }
  const auto* welcome = std::get_if<Welcome>(&*reply);
  // A host that cannot confirm the keys is not the one the players meant.
  if (!welcome || welcome->role != config.role || !sameConfirmation(welcome->confirmation, keys->hostConfirms)) {
    error = "the host at " + where + " could not prove it knows the join code";
    return false;
  }
  role_ = welcome->role;
  channel_ = guestChannel(*keys);
  return true;
}

NetGuest::~NetGuest() {
  // A guest turned away or giving up says so at once, so the host's slot is free at once.
  if (peer_ && !ended_) {
    enet_peer_disconnect_now(peer_, 0);
    enet_host_flush(host_);
  }
  if (host_) enet_host_destroy(host_);
}

std::uint64_t NetGuest::bytesReceived() const { return host_->totalReceivedData; }

double NetGuest::roundTripMs() const { return peer_->roundTripTime; }

void NetGuest::sendPlain(const Message& message) {
  const std::vector<std::uint8_t> bytes = encode(message);
  ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
  if (enet_peer_send(peer_, kChannel, packet) != 0) enet_packet_destroy(packet);
  enet_host_flush(host_);
}

void NetGuest::sendMessage(const Message& message) {
  const std::vector<std::uint8_t> bytes = seal(channel_, encode(message));
  ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
  if (enet_peer_send(peer_, kChannel, packet) != 0) enet_packet_destroy(packet);
  enet_host_flush(host_);
}

void NetGuest::sendKeys(const std::vector<KeyText>& keys) {
  if (ended_) return;
  for (std::size_t at = 0; at < keys.size(); at += kMaxKeysPerMessage) {
    const auto last = std::min(keys.size(), at + kMaxKeysPerMessage);
    sendMessage(Keys{{keys.begin() + static_cast<std::ptrdiff_t>(at), keys.begin() + static_cast<std::ptrdiff_t>(last)}});
  }
}

GuestStatus NetGuest::apply(const Message& message, Screen& picture, bool& changed, GuestSound& sound, Time now) {
  if (const auto* change = std::get_if<PictureChange>(&message)) {
    applyChange(picture, *change);
    changed = true;
  } else if (const auto* records = std::get_if<SoundRecords>(&message)) {
    for (const SoundRecords::Record& r : records->records) sound.receive(now, r);
  } else if (const auto* cut = std::get_if<SoundCut>(&message)) {
    sound.cut(cut->at);
  } else if (std::holds_alternative<Goodbye>(message)) {
    ended_ = true;
    reason_ = "the host ended the game";
    return GuestStatus::HostEnded;
  } else {
    ended_ = true;
    reason_ = "the host sent a message out of turn";
    return GuestStatus::Lost;
  }
  return GuestStatus::Running;
}

GuestStatus NetGuest::service(int waitMs, Screen& picture, bool& changed, GuestSound& sound, Time now) {
  ENetEvent event;
  int got = enet_host_service(host_, &event, static_cast<enet_uint32>(waitMs));
  while (got > 0) {
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      ended_ = true;
      reason_ = describe(event.data).value_or("lost the connection to the host: it closed without a goodbye");
      return GuestStatus::Lost;
    }
    if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      const std::optional<std::vector<std::uint8_t>> plain = open(channel_, {event.packet->data, event.packet->dataLength});
      enet_packet_destroy(event.packet);
      // Not from the host that confirmed the keys: dropped (and counted), never shown or played.
      const std::optional<Message> m = plain ? decode(*plain) : std::nullopt;
      if (plain && !m) {
        ended_ = true;
        reason_ = "the host sent a malformed message";
        enet_peer_disconnect_now(peer_, 0);
        return GuestStatus::Lost;
      }
      if (m) {
        if (const GuestStatus status = apply(*m, picture, changed, sound, now); status != GuestStatus::Running) return status;
      }
    }
    // Not enet_host_check_events: that leaves the socket unread, and a guest held up for a while
    // would find the host silent with its datagrams still waiting there.
    got = enet_host_service(host_, &event, 0);
  }
  const enet_uint32 heard = enet_time_get();
  if (silentTooLong(peer_, heard)) {
    ended_ = true;
    reason_ = "lost the connection to the host: nothing heard for " + std::to_string(kSilenceLimitMs / 1000) + " s";
    enet_peer_reset(peer_);
    return GuestStatus::Lost;
  }
  keepAlive(peer_, heard);
  return GuestStatus::Running;
}

void NetGuest::leave() {
  if (ended_) return;
  ended_ = true;
  enet_peer_disconnect(peer_, 0);
  for (const auto until = Clock::now() + kLeaveWait; Clock::now() < until;) {
    ENetEvent event;
    if (enet_host_service(host_, &event, 10) <= 0) continue;
    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) return;
  }
  enet_peer_reset(peer_);
}

}  // namespace ironfury::net
