// The joining end's connection: the handshake, then the host's pictures and sound in, keys out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/screen.h"
#include "platform/net/guest_sound.h"
#include "platform/net/handshake.h"
#include "platform/net/messages.h"
#include "platform/net/sealed_channel.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

namespace ironfury::net {

struct GuestConfig {
  std::string host;           // a name or an address
  std::uint16_t port = 0;
  std::string codeDigits;     // eight digits: the host's code for `role`
  Role role = Role::Player;
  EditionId edition = EditionId::English;
  std::uint16_t version = kProtocolVersion;  // another only to see a host refuse it
  std::string from;           // the local address to send from; empty: any
};

enum class GuestStatus {
  Running,
  HostEnded,  // the host said goodbye: its game ended normally
  Lost,       // the connection timed out or was cut
};

class NetGuest {
 public:
  // Connects and proves the code; nothing, with a line saying why in `error`, when refused or unreachable.
  static std::unique_ptr<NetGuest> connect(const GuestConfig& config, std::string& error);
  ~NetGuest();
  NetGuest(const NetGuest&) = delete;
  NetGuest& operator=(const NetGuest&) = delete;

  // Waits up to `waitMs` for traffic and applies every message that arrived: picture changes to
  // `picture` (setting `changed`), sound to `sound` at guest time `now`.
  GuestStatus service(int waitMs, Screen& picture, bool& changed, GuestSound& sound, Time now);
  // Sends key texts to the host, in order (a watcher's too: the host decides what counts).
  void sendKeys(const std::vector<KeyText>& keys);
  // Leaves politely (the window was closed).
  void leave();
  Role role() const { return role_; }
  // Bytes received so far, ENet's headers included; ENet's smoothed round trip, in milliseconds.
  std::uint64_t bytesReceived() const;
  double roundTripMs() const;
  // Datagrams that did not open under the host's key: forged, altered or replayed, and dropped.
  std::uint64_t forgedDropped() const { return channel_.dropped; }
  // ENet's view of the connection, as anyone on the path sees its identifiers.
  const ENetPeer& connection() const { return *peer_; }
  // Why the connection ended, for the closing line.
  const std::string& reason() const { return reason_; }

 private:
  NetGuest() = default;
  void sendPlain(const Message& message);
  void sendMessage(const Message& message);
  // Runs the exchange on a connected peer; false, with the line in `error`, when it fails.
  bool handshake(const GuestConfig& config, const std::string& where, std::string& error);
  GuestStatus apply(const Message& message, Screen& picture, bool& changed, GuestSound& sound, Time now);

  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
  Role role_ = Role::Player;
  SealedChannel channel_{};
  bool ended_ = false;
  std::string reason_;
};

}  // namespace ironfury::net
