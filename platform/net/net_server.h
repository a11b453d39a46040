// The serving end: the host's network thread, which lets one guest and watchers in and feeds them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "display/screen.h"
#include "display/sound.h"
#include "platform/net/admission.h"
#include "platform/net/handshake.h"
#include "platform/net/key_exchange.h"
#include "platform/net/messages.h"
#include "platform/net/sealed_channel.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

namespace ironfury::net {

inline constexpr std::uint16_t kDefaultPort = 17491;

struct ServerConfig {
  std::uint16_t port = kDefaultPort;  // 0: any free port (tests)
  EditionId edition = EditionId::English;
  std::string playCode;                // eight digits: the code that takes the seat
  std::string watchCode;               // eight digits: the code that only watches
  AdmissionRules admission;            // seats, per-address limits, deadlines, wrong codes
  // Called on the server's thread with a line for the host's player: who joined, left, was turned away.
  std::function<void(const std::string&)> report;
};

// What a server has done, for the closing line and the measurements.
struct ServerStats {
  std::uint64_t bytesSent = 0;      // payload bytes, every peer together
  std::uint64_t peerSeconds = 0;    // whole seconds peers were connected, added up
  std::size_t peersServed = 0;      // peers let in, over the run
  std::size_t turnedAway = 0;       // connections cut at once: over a limit of their address or of all
  std::size_t mostHeldByOne = 0;    // the most slots one address held at once
  std::size_t refused = 0;          // handshakes turned away
  std::size_t dropped = 0;          // peers ended for a malformed message or a stalled connection
  std::size_t wrongCodes = 0;       // exchanges whose confirmation was wrong
  std::uint64_t forged = 0;         // datagrams from admitted peers that did not open: forged or replayed
};

// Runs its own thread from start() to finish(). The offer calls and takeKeys are safe from any thread.
class NetServer {
 public:
  // Binds the port and starts serving; nothing, with the cause in `error`, when it cannot.
  static std::unique_ptr<NetServer> start(const ServerConfig& config, std::string& error);
  ~NetServer();
  NetServer(const NetServer&) = delete;
  NetServer& operator=(const NetServer&) = delete;

  std::uint16_t port() const { return port_; }

  // The picture as the host presents it; only the changed rectangle goes out.
  void offerPicture(const Screen& picture);
  // A record as the host's sound output took it.
  void offerRecord(const TimelineEntry& entry);
  // The host's sound output was silenced at host time `at`.
  void offerCut(Time at);
  // Moves the keys the guest typed, in arrival order, to the end of `out`.
  void takeKeys(std::vector<KeyText>& out);
  // Called on the server's thread whenever guest keys arrive, so a resting game looks at once.
  void onKeysArrived(std::function<void()> arrived);
  // Tells every peer the game has ended, waits a little for them to hear it, stops the thread.
  void finish();
  ServerStats stats();
  // Whether a second player has the seat now. Any thread.
  bool seated() const { return seated_.load(std::memory_order_relaxed); }

 private:
  enum class Phase { AwaitHello, AwaitAnswer, Guest, Watcher, Closing };
  struct Peer {
    Phase phase = Phase::AwaitHello;
    std::string where;  // its address, for the host's lines
    ExchangeTerms terms{};
    KeyShare share{};
    SealedChannel channel{};  // once admitted
  };
  using Outgoing = std::variant<SoundRecords::Record, SoundCut>;

  NetServer() = default;
  void run();
  void sayGoodbye();
  void handleConnect(ENetPeer* peer);
  void handleReceive(ENetPeer* peer, const std::uint8_t* data, std::size_t size);
  void handleDisconnect(ENetPeer* peer);
  void onHello(ENetPeer* peer, Peer& state, const Hello& hello);
  void onAnswer(ENetPeer* peer, Peer& state, const Answer& answer);
  void onSealed(ENetPeer* peer, Peer& state, std::span<const std::uint8_t> datagram);
  void onKeys(const Keys& keys);
  void admit(ENetPeer* peer, Peer& state, const ExchangeKeys& keys);
  void refuse(ENetPeer* peer, Refusal reason);
  // Frees a slot at once, telling a connected peer why (a half-open one has no one to tell).
  void turnAway(ENetPeer* peer, CutReason reason);
  void drop(ENetPeer* peer, CutReason reason);
  // Sends a handshake message as it is, and any other sealed for that peer.
  void send(ENetPeer* peer, const Message& message);
  void sendPlain(ENetPeer* peer, const Message& message);
  void broadcast(const Message& message);
  void sendOutgoing();
  // Connections ENet holds but has not reported, each tick; then every deadline, and silent peers.
  void noticeHalfOpen(Micros now);
  void expire(Micros now);
  void say(const std::string& line);
  // Takes a connection the rules have let in, or turns it away.
  void arrived(ENetPeer* peer, Decision decision);
  // Lines about strangers turned away, a few in a while: a flood of them says how many.
  void sayTurnedAway(const std::string& line);
  Micros nowMicros() const;

  ServerConfig config_;
  ENetHost* host_ = nullptr;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> seated_{false};

  // Shared with the game thread.
  std::mutex mutex_;
  std::function<void()> keysArrived_;  // behind mutex_
  Screen pending_{};
  bool picturePending_ = false;
  std::vector<Outgoing> outgoing_;
  std::vector<KeyText> keysIn_;
  ServerStats stats_{};

  // The network thread's own.
  std::map<ENetPeer*, Peer> peers_;
  Screen sent_{};
  Screen scratch_{};
  std::vector<Outgoing> sending_;
  Admission admission_;
  std::deque<Micros> turnedAwayLines_;
  std::size_t unsaidTurnedAway_ = 0;
  std::chrono::steady_clock::time_point started_{};
  std::map<ENetPeer*, std::chrono::steady_clock::time_point> servedSince_;
};

}  // namespace ironfury::net
