// The serving end: the host's network thread, which lets one player and watchers in, carries the
// match's datagrams to and from the player and feeds the watchers.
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
#include <vector>

#include "platform/net/admission.h"
#include "platform/net/handshake.h"
#include "platform/net/key_exchange.h"
#include "platform/net/match_link.h"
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
  std::uint64_t overflowed = 0;     // datagrams not read: the game's queue was full, or a peer's share of a turn used
  std::size_t watchersCut = 0;      // watchers that could not keep up
};

// How long after the match start message leaves its game time 0 comes: time for it to arrive first.
inline constexpr auto kShortestStartLead = std::chrono::milliseconds(100);

// Runs its own thread from start() to finish(). The player is peer 0 of the match link; every call
// is safe from any thread.
class NetServer : public MatchLink {
 public:
  using Clock = std::chrono::steady_clock;

  // Binds the port and starts serving; nothing, with the cause in `error`, when it cannot.
  static std::unique_ptr<NetServer> start(const ServerConfig& config, std::string& error);
  ~NetServer() override;
  NetServer(const NetServer&) = delete;
  NetServer& operator=(const NetServer&) = delete;

  std::uint16_t port() const { return port_; }

  void send(std::span<const std::uint8_t> datagram) override;
  bool receive(std::vector<std::uint8_t>& datagram) override;
  bool takeNewWatcher(int& watcher) override;
  void sendToWatcher(int watcher, std::span<const std::uint8_t> message) override;
  void sendToWatchers(std::span<const std::uint8_t> message) override;
  void onArrival(std::function<void()> arrived) override;

  // The round trips measured to the seated player, once there are enough of them to choose a delay.
  std::optional<std::vector<Time>> playerRoundTrips();
  // Starts the match: tells the player (and every watcher, when its clock is known) the input
  // delay and when game time 0 is; returns when it is on this machine's clock. The seat stays the
  // player's: no other may take it after this.
  Clock::time_point startMatch(Time inputDelay, Time roundTrip);
  // Once the match's player has gone (left, or was dropped): a line saying so.
  std::optional<std::string> playerGone();
  // Tells every peer the game has ended, waits a little for them to hear it, stops the thread.
  void finish();
  ServerStats stats();
  // Whether a second player has the seat now.
  bool seated() const { return seated_.load(std::memory_order_relaxed); }

 private:
  enum class Phase { AwaitHello, AwaitAnswer, Player, Watcher, Closing };
  // Whose silence limit a peer has: a watcher's once it is one, else the players'.
  static Role roleOf(Phase phase) { return phase == Phase::Watcher ? Role::Watcher : Role::Player; }
  // A round trip's sample, and the peer's clock less this one's at its middle.
  struct Sample {
    Micros roundTrip = 0;
    Micros offset = 0;
  };
  struct Peer {
    Phase phase = Phase::AwaitHello;
    std::string where;  // its address, for the host's lines
    ExchangeTerms terms{};
    KeyShare share{};
    SealedLanes lanes{};  // once admitted
    int watcher = 0;      // its number, for a watcher
    std::uint32_t pingsSent = 0;
    Micros lastPing = 0;
    std::map<std::uint32_t, Micros> pingsOut;
    std::vector<Sample> samples;
    bool toldStart = false;
    std::uint64_t turnRead = 0;  // the turn readThisTurn counts in
    std::size_t readThisTurn = 0;
  };
  struct Outgoing {
    std::uint64_t order = 0;
    int watcher = 0;  // 0: every watcher taken before it
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  };

  NetServer() = default;
  void run();
  void turn();
  void sayGoodbye();
  void handleConnect(ENetPeer* peer);
  void handleReceive(ENetPeer* peer, std::uint8_t channel, const std::uint8_t* data, std::size_t size);
  void handleDisconnect(ENetPeer* peer);
  void onHello(ENetPeer* peer, Peer& state, const Hello& hello);
  void onAnswer(ENetPeer* peer, Peer& state, const Answer& answer);
  void onSealed(ENetPeer* peer, Peer& state, std::uint8_t channel, std::span<const std::uint8_t> datagram);
  void onPong(Peer& state, const Pong& pong);
  void admit(ENetPeer* peer, Peer& state, const ExchangeKeys& keys);
  void refuse(ENetPeer* peer, Refusal reason);
  // Frees a slot at once, telling a connected peer why (a half-open one has no one to tell).
  void turnAway(ENetPeer* peer, CutReason reason);
  void drop(ENetPeer* peer, CutReason reason);
  // Sends a handshake message as it is, and any other sealed for that peer.
  void send(ENetPeer* peer, const Message& message);
  void broadcast(const Message& message);
  // Pings each admitted peer until its clock is known, and tells it the start once it is.
  void measure(Micros now);
  void tellStart(ENetPeer* peer, Peer& state);
  // The watchers' messages the game queued, to each watcher that was taken before them.
  void fanOut();
  bool backlogged(const ENetPeer* peer) const;
  // Connections ENet holds but has not reported, each tick; then every deadline, and silent peers.
  void noticeHalfOpen(Micros now);
  void expire(Micros now);
  void say(const std::string& line);
  // Takes a connection the rules have let in, or turns it away.
  void arrived(ENetPeer* peer, Decision decision);
  // Lines about strangers turned away, a few in a while: a flood of them says how many.
  void sayTurnedAway(const std::string& line);
  // How many watch, once their count has changed, and how many came and went since it was said.
  void sayWatcherCount(Micros now);
  Micros nowMicros() const;

  ServerConfig config_;
  ENetHost* host_ = nullptr;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> seated_{false};

  // ENet's host and the peers: the network thread's, and a sending game thread's for a moment.
  std::mutex enetMutex_;
  std::map<ENetPeer*, Peer> peers_;
  ENetPeer* player_ = nullptr;
  int nextWatcher_ = 1;
  Admission admission_;
  std::deque<Micros> turnedAwayLines_;
  std::size_t unsaidTurnedAway_ = 0;
  Clock::time_point started_{};
  std::map<ENetPeer*, Clock::time_point> servedSince_;
  std::vector<Outgoing> fanning_;
  std::uint64_t turns_ = 0;
  Micros nextHousekeeping_ = 0;
  bool flushWanted_ = false;  // this turn gave ENet something to send
  std::size_t watchersJoined_ = 0, watchersLeft_ = 0;  // since the last line about them
  Micros nextWatcherLine_ = 0;
  std::set<ENetPeer*> measuring_;  // admitted peers whose clocks are not known yet

  // Shared with the game thread: behind mutex_ (taken after enetMutex_ when both are).
  std::mutex mutex_;
  std::function<void()> arrived_;
  std::deque<std::vector<std::uint8_t>> gameIn_;
  std::deque<int> newWatchers_;
  std::map<int, std::uint64_t> takenAt_;  // each watcher the game took: the order of its first message
  std::vector<Outgoing> outgoing_;
  std::size_t outgoingBytes_ = 0;
  std::uint64_t nextOrder_ = 0;
  bool cutEveryWatcher_ = false;
  std::optional<std::vector<Time>> playerRoundTrips_;
  std::optional<Micros> matchStart_;  // on this machine's steady clock
  std::optional<std::string> playerGone_;
  Time inputDelay_ = 0, roundTrip_ = 0;
  ServerStats stats_{};
};

}  // namespace ironfury::net
