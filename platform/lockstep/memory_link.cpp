// The simulated world: its time, its links and its typists.
#include "platform/lockstep/memory_link.h"

#include <limits>

namespace ironfury::lockstep {

// Runs simulated machines on threads against one clock that moves only when none of them is
// running. Port hands its calls on to the world with its machine number, and each of those calls
// takes mutex_ itself. A thread that rests gives up its place in running_; the last to do so runs
// advance(), which jumps now_ to the next event, fills the inboxes and key queues and wakes
// whoever has cause. Machines are to be added before any thread rests, since a resting thread
// keeps a reference into machines_.
class MemoryWorld::Port : public LockstepIo {
 public:
  Port(MemoryWorld& world, int machine) : world_(world), machine_(machine) {}
  Time realNow() override { return world_.now(); }
  void restUntil(Time deadline) override { world_.restUntil(machine_, deadline); }
  void send(int peer, std::span<const std::uint8_t> bytes) override { world_.send(machine_, peer, bytes); }
  bool receive(int& peer, std::vector<std::uint8_t>& bytes) override { return world_.receive(machine_, peer, bytes); }
  bool takeLocalKey(KeyText& key) override { return world_.takeKey(machine_, key); }
  bool takeNewWatcher(int& watcher) override { return world_.takeNewWatcher(machine_, watcher); }
  void sendToWatcher(int watcher, std::span<const std::uint8_t> m) override { world_.sendToWatcher(machine_, watcher, m); }
  void sendToWatchers(std::span<const std::uint8_t> m) override { world_.sendToWatchers(machine_, m); }

 private:
  MemoryWorld& world_;
  int machine_;
};

MemoryWorld::MemoryWorld() = default;
MemoryWorld::~MemoryWorld() = default;

int MemoryWorld::addMachine(Time joinsAt) {
  const std::lock_guard lock(mutex_);
  const int m = static_cast<int>(machines_.size());
  machines_.emplace_back();
  machines_.back().port = std::make_unique<Port>(*this, m);
  machines_.back().joinsAt = joinsAt;
  // Counted as running from the start: time stands still until this machine's thread rests or
  // leaves.
  ++running_;
  return m;
}

void MemoryWorld::connect(int a, int b, const LinkSettings& link) {
  const std::lock_guard lock(mutex_);
  Machine& ma = machines_[static_cast<std::size_t>(a)];
  Machine& mb = machines_[static_cast<std::size_t>(b)];
  // A peer number is an index into routes, so both are taken before the routes are added. If a has
  // one route and b none, a calls b peer 1 and b calls a peer 0; each route then keeps the number
  // the far side uses, for receive() to report.
  const int atA = static_cast<int>(ma.routes.size()), atB = static_cast<int>(mb.routes.size());
  // Each direction has its own generator: seed 1 gives 2 one way and 3 the other, so traffic one
  // way does not change the losses of the other.
  ma.routes.push_back({b, atA, link, std::mt19937(link.seed * 2 + 0)});
  mb.routes.push_back({a, atB, link, std::mt19937(link.seed * 2 + 1)});
  ma.routes.back().peerThere = atB;
  mb.routes.back().peerThere = atA;
}

void MemoryWorld::watch(int server, int watcher, const LinkSettings& link) {
  const std::lock_guard lock(mutex_);
  Machine& ms = machines_[static_cast<std::size_t>(server)];
  Machine& mw = machines_[static_cast<std::size_t>(watcher)];
  const int number = static_cast<int>(ms.watchers.size());
  const int atWatcher = static_cast<int>(mw.routes.size());
  // The watcher's way back: it sends nothing, but its serving player is a peer it hears from.
  mw.routes.push_back({server, -1, link, std::mt19937(link.seed)});
  ms.watchers.push_back({watcher, atWatcher, link.delay, 0, false, {}});
  // The news of the watcher crosses the link too: one that joins at 500 over a delay of 40 is
  // heard of at 540.
  ms.joining.emplace(mw.joinsAt + link.delay, number);
}

// Adds up what every server sent this watcher. Messages count when sent, so those still in flight,
// or dropped because the watcher left, are included.
MemoryWorld::WatchTraffic MemoryWorld::watchTraffic(int watcher) const {
  const std::lock_guard lock(mutex_);
  WatchTraffic total;
  for (const Machine& m : machines_) {
    for (const WatchRoute& r : m.watchers) {
      if (r.to != watcher) continue;
      total.messages += r.traffic.messages;
      total.bytes += r.traffic.bytes;
    }
  }
  return total;
}

bool MemoryWorld::takeNewWatcher(int machine, int& watcher) {
  const std::lock_guard lock(mutex_);
  Machine& m = machines_[static_cast<std::size_t>(machine)];
  if (m.newWatchers.empty()) return false;
  watcher = m.newWatchers.front();
  m.newWatchers.pop_front();
  // From here on the watcher is fed; until then both ways of sending pass it over, so its first
  // message is one sent after the server learned of it.
  m.watchers[static_cast<std::size_t>(watcher)].taken = true;
  return true;
}

void MemoryWorld::sendToWatcher(int machine, int watcher, std::span<const std::uint8_t> bytes) {
  const std::lock_guard lock(mutex_);
  Machine& m = machines_[static_cast<std::size_t>(machine)];
  WatchRoute& r = m.watchers.at(static_cast<std::size_t>(watcher));
  if (r.taken) deliverWatched(r, bytes);
}

void MemoryWorld::sendToWatchers(int machine, std::span<const std::uint8_t> bytes) {
  const std::lock_guard lock(mutex_);
  for (WatchRoute& r : machines_[static_cast<std::size_t>(machine)].watchers) {
    if (r.taken) deliverWatched(r, bytes);
  }
}

// Called with mutex_ held. Two messages sent at 100 over a delay of 40 both fall due at 140, and
// the rising sent_ number keeps them in order. A delay of zero counts as 1.
void MemoryWorld::deliverWatched(WatchRoute& r, std::span<const std::uint8_t> bytes) {
  r.lastAt = std::max(now_ + std::max(r.delay, Time{1}), r.lastAt);
  ++r.traffic.messages;
  r.traffic.bytes += bytes.size();
  inFlight_.push({r.lastAt, sent_++, r.to, r.peerThere, {bytes.begin(), bytes.end()}});
}

void MemoryWorld::typeAt(int machine, Time at, const KeyText& key) {
  const std::lock_guard lock(mutex_);
  // Keys typed for the same time keep the order of the calls, as a multimap adds equal keys at the
  // end of their range.
  machines_[static_cast<std::size_t>(machine)].toType.emplace(at, key);
}

LockstepIo& MemoryWorld::io(int machine) { return *machines_[static_cast<std::size_t>(machine)].port; }

Time MemoryWorld::now() {
  const std::lock_guard lock(mutex_);
  return now_;
}

// Adds the delays of the routes each way: 30 and 30 give 60, and unconnected machines give 0. A
// watch link has a route on the watcher's side only, so it counts once.
Time MemoryWorld::roundTrip(int a, int b) const {
  const std::lock_guard lock(mutex_);
  Time trip = 0;
  for (const Route& r : machines_[static_cast<std::size_t>(a)].routes) {
    if (r.to == b) trip += r.link.delay;
  }
  for (const Route& r : machines_[static_cast<std::size_t>(b)].routes) {
    if (r.to == a) trip += r.link.delay;
  }
  return trip;
}

void MemoryWorld::leave(int machine) {
  std::unique_lock lock(mutex_);
  Machine& m = machines_[static_cast<std::size_t>(machine)];
  // A second call must not lower running_ again, or time would move while another machine still
  // runs.
  if (!m.active) return;
  m.active = false;
  --running_;
  // The others may all be resting already, and then nobody else is left to move time for them.
  if (running_ == 0) advance();
}

Time MemoryWorld::restUntil(int machine, Time deadline) {
  std::unique_lock lock(mutex_);
  Machine& m = machines_[static_cast<std::size_t>(machine)];
  // Only advance() wakes a sleeper, so news that is already queued has to be seen before resting.
  if (deadline <= now_ || hasNews(m)) return now_;
  m.resting = true;
  m.restUntil = deadline;
  if (--running_ == 0) advance();
  // advance() may have woken this very machine, and then the wait ends at once. notify_all()
  // rouses every sleeper, so each looks at its own flag.
  wake_.wait(lock, [&] { return !m.resting; });
  return now_;
}

// Needs mutex_ held and running_ at zero. With one machine resting until 80, another until 100 and
// a datagram for the first due at 50, time goes to 50 and only the first wakes.
void MemoryWorld::advance() {
  for (;;) {
    Time next = std::numeric_limits<Time>::max();
    for (const Machine& m : machines_) {
      if (!m.active) continue;
      if (m.resting) next = std::min(next, m.restUntil);
      if (!m.toType.empty()) next = std::min(next, m.toType.begin()->first);
      if (!m.joining.empty()) next = std::min(next, m.joining.begin()->first);
    }
    if (!inFlight_.empty()) next = std::min(next, inFlight_.top().at);
    if (next == std::numeric_limits<Time>::max()) return;  // nobody left to wake
    // A key or a joining may have been set for a time already past; it is handled now, and time
    // does not go back.
    now_ = std::max(now_, next);
    while (!inFlight_.empty() && inFlight_.top().at <= now_) {
      InFlight d = inFlight_.top();
      inFlight_.pop();
      Machine& to = machines_[static_cast<std::size_t>(d.to)];
      // What reaches a machine before it joins or after it leaves is dropped.
      if (to.active && now_ >= to.joinsAt) to.inbox.emplace_back(d.from, std::move(d.bytes));
    }
    bool woke = false;
    for (Machine& m : machines_) {
      while (!m.toType.empty() && m.toType.begin()->first <= now_) {
        // A key typed before its machine's program started is lost, as on a real one.
        if (now_ >= m.joinsAt) m.keys.push_back(m.toType.begin()->second);
        m.toType.erase(m.toType.begin());
      }
      while (!m.joining.empty() && m.joining.begin()->first <= now_) {
        m.newWatchers.push_back(m.joining.begin()->second);
        m.joining.erase(m.joining.begin());
      }
      // Tested after all that is due has been handed over, so a machine wakes to everything that
      // arrived at this moment.
      if (m.active && m.resting && (m.restUntil <= now_ || hasNews(m))) {
        m.resting = false;
        ++running_;
        woke = true;
      }
    }
    // If the event woke nobody, as when a datagram was dropped, everyone still rests and the loop
    // has to go on to the next event itself.
    if (woke) {
      wake_.notify_all();
      return;
    }
  }
}

void MemoryWorld::send(int machine, int peer, std::span<const std::uint8_t> bytes) {
  const std::lock_guard lock(mutex_);
  Route& r = machines_[static_cast<std::size_t>(machine)].routes.at(static_cast<std::size_t>(peer));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Both numbers are drawn before the loss is acted on, so a lost datagram uses up as many as one
  // that arrives, and a different loss setting leaves the other datagrams' jitter as it was.
  const bool lost = unit(r.random) < r.link.loss;
  const double spread = unit(r.random);
  if (lost) return;
  // With a delay of 40, a jitter of 20 and a spread of 0.25 it arrives after 45. A later datagram
  // with a smaller spread can overtake it.
  const Time at = now_ + r.link.delay + static_cast<Time>(spread * static_cast<double>(r.link.jitter));
  inFlight_.push({std::max(at, now_ + 1), sent_++, r.to, r.peerThere, {bytes.begin(), bytes.end()}});
}

bool MemoryWorld::receive(int machine, int& peer, std::vector<std::uint8_t>& bytes) {
  const std::lock_guard lock(mutex_);
  Machine& m = machines_[static_cast<std::size_t>(machine)];
  // The inbox fills only in advance(), so a machine that keeps asking without resting finds
  // nothing new.
  if (m.inbox.empty()) return false;
  peer = m.inbox.front().first;
  bytes = std::move(m.inbox.front().second);
  m.inbox.pop_front();
  return true;
}

bool MemoryWorld::takeKey(int machine, KeyText& key) {
  const std::lock_guard lock(mutex_);
  Machine& m = machines_[static_cast<std::size_t>(machine)];
  if (m.keys.empty()) return false;
  key = std::move(m.keys.front());
  m.keys.pop_front();
  return true;
}

}  // namespace ironfury::lockstep
