// A stand-in for the network and the real clock, for tests and benchmarks: machines on threads of
// their own share a simulated real time that moves only when every one of them rests, and their
// datagrams cross links that delay and lose them, seeded. Watcher messages cross the same delay
// whole and in order, never lost.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <vector>

#include "platform/lockstep/lockstep_io.h"

namespace ironfury::lockstep {

struct LinkSettings {
  Time delay = 0;      // one way
  Time jitter = 0;     // each datagram up to this much later, evenly spread
  double loss = 0.0;   // of each datagram, 0 to 1
  std::uint32_t seed = 1;
};

class MemoryWorld {
 public:
  MemoryWorld();
  ~MemoryWorld();
  MemoryWorld(const MemoryWorld&) = delete;
  MemoryWorld& operator=(const MemoryWorld&) = delete;

  // A machine; it takes part in the world's time from its making until leave(), and hears
  // nothing sent to it before `joinsAt`.
  int addMachine(Time joinsAt = 0);
  // Joins two machines: each gets the other as its next peer number, both ways over `link`.
  void connect(int a, int b, const LinkSettings& link);
  // `watcher` watches `server`: it is the watcher's peer 0, and the server takes it as a new watcher
  // the link's delay after the watcher joins.
  void watch(int server, int watcher, const LinkSettings& link);
  // What the server sent `watcher` so far.
  struct WatchTraffic {
    std::size_t messages = 0, bytes = 0;
  };
  WatchTraffic watchTraffic(int watcher) const;
  // The machine's player types `key` at real time `at`.
  void typeAt(int machine, Time at, const KeyText& key);
  LockstepIo& io(int machine);
  // The machine takes no more part: its thread ended.
  void leave(int machine);
  Time now();
  // The link's own round trip between two connected machines, without jitter.
  Time roundTrip(int a, int b) const;

 private:
  class Port;
  struct Route {
    int to = 0;
    int peerThere = 0;  // what the receiver calls the sender
    LinkSettings link;
    std::mt19937 random;
  };
  struct InFlight {
    Time at = 0;
    std::uint64_t order = 0;
    int to = 0, from = 0;
    std::vector<std::uint8_t> bytes;
    bool operator>(const InFlight& o) const { return at != o.at ? at > o.at : order > o.order; }
  };
  struct WatchRoute {
    int to = 0;
    int peerThere = 0;
    Time delay = 0;
    Time lastAt = 0;     // of the message sent last: none may overtake it
    bool taken = false;  // by the server, so it is fed
    WatchTraffic traffic;
  };
  struct Machine {
    std::unique_ptr<Port> port;
    std::vector<Route> routes;  // by peer number
    std::deque<std::pair<int, std::vector<std::uint8_t>>> inbox;
    std::deque<KeyText> keys;
    std::multimap<Time, KeyText> toType;
    std::vector<WatchRoute> watchers;      // by watcher number
    std::multimap<Time, int> joining;      // watcher numbers, by when the server hears of them
    std::deque<int> newWatchers;
    Time joinsAt = 0;
    bool active = true, resting = false;
    Time restUntil = 0;
  };
  Time restUntil(int m, Time deadline);
  void send(int m, int peer, std::span<const std::uint8_t> bytes);
  bool receive(int m, int& peer, std::vector<std::uint8_t>& bytes);
  bool takeKey(int m, KeyText& key);
  bool takeNewWatcher(int m, int& watcher);
  void sendToWatcher(int m, int watcher, std::span<const std::uint8_t> bytes);
  void sendToWatchers(int m, std::span<const std::uint8_t> bytes);
  void deliverWatched(WatchRoute& route, std::span<const std::uint8_t> bytes);
  bool hasNews(const Machine& m) const { return !m.inbox.empty() || !m.keys.empty() || !m.newWatchers.empty(); }
  // With every active machine resting: moves time to the next event and wakes whom it concerns.
  void advance();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Machine> machines_;
  std::priority_queue<InFlight, std::vector<InFlight>, std::greater<>> inFlight_;
  std::uint64_t sent_ = 0;
  Time now_ = 0;
  int running_ = 0;
};

}  // namespace ironfury::lockstep
