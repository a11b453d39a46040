// The joining end's connection: the handshake, then a thread of its own that carries the match's
// datagrams to and from the host (for a watcher, the host's messages in), answers the host's
// pings at once and hears the start.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/handshake.h"
#include "platform/net/match_link.h"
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

// The match as the host set it, on this machine's clock.
struct GuestStart {
  Time inputDelay = 0;
  std::chrono::steady_clock::time_point gameTimeZero{};
  Time roundTrip = 0;
};

class NetGuest : public MatchLink {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects and proves the code; nothing, with a line saying why in `error`, when refused or unreachable.
  static std::unique_ptr<NetGuest> connect(const GuestConfig& config, std::string& error);
  ~NetGuest() override;
  NetGuest(const NetGuest&) = delete;
  NetGuest& operator=(const NetGuest&) = delete;

  // A player's datagrams to the host; a watcher's go nowhere (it has nothing to tell the host).
  void send(std::span<const std::uint8_t> datagram) override;
  // The host's datagrams (a player), or its watchers' messages (a watcher), in arrival order.
  bool receive(std::vector<std::uint8_t>& datagram) override;
  void onArrival(std::function<void()> arrived) override;

  // Waits up to `patience` for the host's start; nothing when it has not come or the connection ended.
  std::optional<GuestStart> awaitStart(Clock::duration patience);
  GuestStatus status();
  // Why the connection ended, for the closing line.
  std::string reason();
  // Leaves politely (the window was closed, the game ended).
  void leave();
  Role role() const { return role_; }
  // Bytes received so far, ENet's headers included; ENet's smoothed round trip, in milliseconds.
  std::uint64_t bytesReceived();
  double roundTripMs();
  // Datagrams that did not open under the host's keys: forged, altered or replayed, and dropped.
  std::uint64_t forgedDropped();
  // ENet's view of the connection, as anyone on the path sees its identifiers.
  const ENetPeer& connection() const { return *peer_; }
  // A look at the connection as it is now, with the network thread held off.
  void peek(const std::function<void(const ENetPeer&)>& look) {
    std::lock_guard enet(enetMutex_);
    look(*peer_);
  }

 private:
  NetGuest() = default;
  // Runs the exchange on a connected peer; false, with the line in `error`, when it fails.
  bool handshake(const GuestConfig& config, const std::string& where, std::string& error);
  void run();
  // One turn of the network thread: what arrived, then liveness; true when the game has news.
  bool turn();
  void handle(std::uint8_t channel, std::span<const std::uint8_t> datagram, bool& news);
  void end(GuestStatus status, const std::string& why);

  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
  Role role_ = Role::Player;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  std::mutex enetMutex_;  // ENet's host, the lanes: the network thread's, and a sending game thread's
  SealedLanes lanes_{};
  std::uint64_t forged_ = 0;

  std::mutex mutex_;  // shared with the game thread (taken after enetMutex_ when both are)
  std::condition_variable changed_;
  std::function<void()> arrived_;
  std::deque<std::vector<std::uint8_t>> in_;
  std::optional<GuestStart> start_;
  GuestStatus status_ = GuestStatus::Running;
  std::string reason_;
};

}  // namespace ironfury::net
