// The serving end's thread: handshakes, seats, the clocks' measure, and the match's traffic.
#include "platform/net/net_server.h"

#include <enet/enet.h>

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "platform/net/liveness.h"
#include "platform/net/sealed_peer.h"

namespace ironfury::net {

namespace {

using Clock = std::chrono::steady_clock;

// ENet's own slots beyond what the rules allow, so that a connection over a limit is told so by the
// rules rather than ignored by ENet; and ENet's own cap on one address, past the rules' cap.
constexpr std::size_t kSpareSlots = 8;
constexpr std::size_t kSpareSlotsPerAddress = 2;
// ENet's own give-up time for a connection it has not reported, shorter than its default.
constexpr enet_uint32 kHalfOpenTimeoutMs = 5000;
// A datagram arriving ends the wait at once, and the player's datagrams leave from the game's own
// thread; the wait only paces ENet's timers and the watchers' feed, so it need not be short.
constexpr enet_uint32 kServiceWaitMs = 4;
// What is due only now and then (deadlines, silences, heartbeats, connections ENet holds but has
// not reported) is looked for this often, not every turn: with many watchers each look walks them
// all. The seated player's heartbeat is still looked at every turn.
constexpr Micros kHousekeepingGap = 20'000;
// The host's line about its watchers: when their count has changed, at most once in this long
// (a line for each of a thousand joining says nothing a player can read).
constexpr Micros kWatcherLineGap = kMicrosPerSecond;
// Lines about strangers turned away: at most this many in the window.
constexpr std::size_t kTurnedAwayLines = 5;
constexpr Micros kTurnedAwayLineWindow = 10 * kMicrosPerSecond;
// Commands waiting to go to one watcher; beyond, it cannot keep up and is let go.
constexpr std::size_t kMaxBacklog = 4000;
// The player's datagrams the game has not taken yet: far more than a turn of the game brings.
constexpr std::size_t kMaxGameDatagramsWaiting = 256;
// Watchers' messages the network thread has not sent yet; beyond, none of them keeps up.
constexpr std::size_t kMaxOutgoingBytes = 8 << 20;
// Events read a turn, and datagrams from one peer: a flood from one cannot hold up the others.
constexpr int kMostEventsPerTurn = 512;
constexpr std::size_t kMostReadPerPeerPerTurn = 64;
// The clock's measure: answers wanted, pings at most, and the gap between them.
constexpr std::size_t kSamplesWanted = 5;
constexpr std::uint32_t kMostPings = 40;
constexpr Micros kPingGap = 20'000;
// A goodbye behind a backlog on a lossy link may need several retransmissions; a peer that falls
// silent meanwhile is let go sooner.
constexpr auto kGoodbyeWait = std::chrono::milliseconds(5000);

// ENet leaves a peer told to disconnect later in that state until all sent before, the goodbye
// too, is acknowledged.
bool heardAllSent(const ENetPeer* peer) {
  return peer->state != ENET_PEER_STATE_CONNECTED && peer->state != ENET_PEER_STATE_DISCONNECT_LATER;
}

// ENet holds the connection but has not reported it: it is still in ENet's own handshake.
bool halfOpen(const ENetPeer& peer) {
  return peer.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT || peer.state == ENET_PEER_STATE_CONNECTION_PENDING ||
         peer.state == ENET_PEER_STATE_CONNECTION_SUCCEEDED;
}

Micros steadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Time timeOfMicros(Micros us) { return us * kTimeUnitsPerMicrosecond; }

std::string addressText(const ENetAddress& address) {
  char text[64] = {};
  if (enet_address_get_host_ip(&address, text, sizeof text) != 0) return "?";
  return text;
}

}  // namespace

std::unique_ptr<NetServer> NetServer::start(const ServerConfig& config, std::string& error) {
  if (!startCrypto() || enet_initialize() != 0) {
    error = "cannot start the network";
    return nullptr;
  }
  std::unique_ptr<NetServer> server(new NetServer());
  server->config_ = config;
  server->admission_ = Admission(config.admission);
  server->started_ = Clock::now();
  ENetAddress address{};
  address.host = ENET_HOST_ANY;
  address.port = config.port;
  const AdmissionRules& rules = config.admission;
  server->host_ = enet_host_create(&address, 1 + rules.maxWatchers + rules.handshakeSlots + kSpareSlots, kChannels, 0, 0);
  if (!server->host_) {
    error = "cannot listen on UDP port " + std::to_string(config.port) + " (is another game serving there?)";
    return nullptr;
  }
  // A corrupted datagram is dropped by ENet itself; a forged one passes its checksum, not the seal.
  server->host_->checksum = enet_crc32;
  server->host_->maximumPacketSize = maxMessageBytes() + kSealOverheadBytes;
  server->host_->maximumWaitingData = 4 * server->host_->maximumPacketSize;
  server->host_->duplicatePeers = rules.slotsPerAddress + kSpareSlotsPerAddress;
  server->port_ = server->host_->address.port;
  server->thread_ = std::thread([s = server.get()] { s->run(); });
  return server;
}

NetServer::~NetServer() {
  finish();
  if (host_) enet_host_destroy(host_);
}

ServerStats NetServer::stats() {
  std::lock_guard lock(mutex_);
  return stats_;
}

void NetServer::finish() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  thread_.join();
}

void NetServer::send(std::span<const std::uint8_t> datagram) {
  if (datagram.empty() || datagram.size() > kMaxMatchBytes) return;
  std::lock_guard enet(enetMutex_);
  if (!player_ || stopping_) return;
  // Sent at once from the game's thread: a key waits for no turn of the network's.
  const std::size_t sent = sendSealed(player_, peers_.at(player_).lanes, GameDatagram{{datagram.begin(), datagram.end()}});
  enet_host_flush(host_);
  std::lock_guard lock(mutex_);
  stats_.bytesSent += sent;
}

bool NetServer::receive(std::vector<std::uint8_t>& datagram) {
  std::lock_guard lock(mutex_);
  if (gameIn_.empty()) return false;
  datagram = std::move(gameIn_.front());
  gameIn_.pop_front();
  return true;
}

bool NetServer::takeNewWatcher(int& watcher) {
  std::lock_guard lock(mutex_);
  if (newWatchers_.empty()) return false;
  watcher = newWatchers_.front();
  newWatchers_.pop_front();
  takenAt_[watcher] = nextOrder_;
  return true;
}

void NetServer::sendToWatcher(int watcher, std::span<const std::uint8_t> message) {
  if (message.empty() || message.size() > kMaxMatchBytes || watcher < 1) return;
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(message.begin(), message.end());
  std::lock_guard lock(mutex_);
  if (!takenAt_.contains(watcher)) return;
  outgoingBytes_ += message.size();
  outgoing_.push_back({nextOrder_++, watcher, std::move(bytes)});
  if (outgoingBytes_ > kMaxOutgoingBytes) cutEveryWatcher_ = true;
}

void NetServer::sendToWatchers(std::span<const std::uint8_t> message) {
  if (message.empty() || message.size() > kMaxMatchBytes) return;
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(message.begin(), message.end());
  std::lock_guard lock(mutex_);
  if (takenAt_.empty()) return;
  outgoingBytes_ += message.size();
  outgoing_.push_back({nextOrder_++, 0, std::move(bytes)});
  if (outgoingBytes_ > kMaxOutgoingBytes) cutEveryWatcher_ = true;
}

void NetServer::onArrival(std::function<void()> arrived) {
  std::lock_guard lock(mutex_);
  arrived_ = std::move(arrived);
}

std::optional<std::string> NetServer::playerGone() {
  std::lock_guard lock(mutex_);
  return playerGone_;
}

std::optional<std::vector<Time>> NetServer::playerRoundTrips() {
  std::lock_guard lock(mutex_);
  return playerRoundTrips_;
}

NetServer::Clock::time_point NetServer::startMatch(Time inputDelay, Time roundTrip) {
  // Long enough for the start to reach the player before it comes, over a few of its round trips.
  const Micros lead = std::max<Micros>(std::chrono::duration_cast<std::chrono::microseconds>(kShortestStartLead).count(),
                                       3 * roundTrip / kTimeUnitsPerMicrosecond);
  const Micros start = steadyMicros() + lead;
  {
    std::lock_guard enet(enetMutex_);
    {
      std::lock_guard lock(mutex_);
      matchStart_ = start;
      inputDelay_ = std::clamp<Time>(inputDelay, 0, kMostInputDelay);
      roundTrip_ = std::clamp<Time>(roundTrip, 0, kMostRoundTrip);
    }
    for (auto& [peer, state] : peers_) tellStart(peer, state);
    enet_host_flush(host_);
  }
  return Clock::time_point(std::chrono::microseconds(start));
}

void NetServer::run() {
  pthread_setname_np(pthread_self(), "ironfury-net");  // so its processor time can be told apart
  while (!stopping_) {
    waitForTraffic(host_, kServiceWaitMs);
    turn();
  }
  std::lock_guard enet(enetMutex_);
  sayGoodbye();
}

void NetServer::turn() {
  std::size_t before = 0;
  {
    std::lock_guard lock(mutex_);
    before = gameIn_.size() + newWatchers_.size();
  }
  {
    std::lock_guard enet(enetMutex_);
    ++turns_;
    // One service reads what waits and sends what is due, each a walk of every peer; the events
    // it queued are then taken without more walks.
    ENetEvent event;
    int got = enet_host_service(host_, &event, 0);
    for (int n = 0; n < kMostEventsPerTurn && got > 0; ++n, got = enet_host_check_events(host_, &event)) {
      switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
          handleConnect(event.peer);
          break;
        case ENET_EVENT_TYPE_RECEIVE:
          handleReceive(event.peer, event.channelID, event.packet->data, event.packet->dataLength);
          enet_packet_destroy(event.packet);
          break;
        case ENET_EVENT_TYPE_DISCONNECT:
          handleDisconnect(event.peer);
          break;
        case ENET_EVENT_TYPE_NONE:
          break;
      }
    }
    const Micros now = nowMicros();
    const enet_uint32 enetNow = enet_time_get();
    if (now >= nextHousekeeping_) {
      nextHousekeeping_ = now + kHousekeepingGap;
      noticeHalfOpen(now);
      expire(now);
      for (auto& [peer, state] : peers_) flushWanted_ |= keepAlive(peer, enetNow);
      sayWatcherCount(now);
    } else if (player_) {
      flushWanted_ |= keepAlive(player_, enetNow);
    }
    seated_.store(admission_.seated(), std::memory_order_relaxed);
    measure(steadyMicros());
    fanOut();
    // A flush is another walk of every peer: only when this turn gave ENet something to send.
    if (std::exchange(flushWanted_, false)) enet_host_flush(host_);
  }
  // Called under the lock, so a callback replaced by onArrival never runs after it.
  std::lock_guard lock(mutex_);
  // Only what is new for the game wakes it.
  if (gameIn_.size() + newWatchers_.size() > before && arrived_) arrived_();
}

void NetServer::sayGoodbye() {
  // The watchers' last messages, then the goodbye; each peer is let go once it has heard it all.
  fanOut();
  broadcast(Goodbye{});
  for (auto& [peer, state] : peers_) enet_peer_disconnect_later(peer, 0);
  const auto until = Clock::now() + kGoodbyeWait;
  while (Clock::now() < until) {
    const enet_uint32 now = enet_time_get();
    std::erase_if(peers_, [&](const auto& entry) {
      if (!heardAllSent(entry.first) && !silentTooLong(entry.first, now, roleOf(entry.second.phase))) return false;
      enet_peer_reset(entry.first);
      return true;
    });
    if (peers_.empty()) break;
    ENetEvent event;
    if (enet_host_service(host_, &event, kServiceWaitMs) <= 0) continue;
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) handleDisconnect(event.peer);
    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
  }
  for (auto& [peer, state] : peers_) enet_peer_reset(peer);
  peers_.clear();
}

Micros NetServer::nowMicros() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_).count();
}

void NetServer::say(const std::string& line) {
  if (config_.report) config_.report(line);
}

void NetServer::sayWatcherCount(Micros now) {
  if ((watchersJoined_ == 0 && watchersLeft_ == 0) || now < nextWatcherLine_) return;
  std::string line = std::to_string(admission_.watchers()) + " watching:";
  if (watchersJoined_) line += " " + std::to_string(watchersJoined_) + " joined";
  if (watchersJoined_ && watchersLeft_) line += ",";
  if (watchersLeft_) line += " " + std::to_string(watchersLeft_) + " left";
  say(line);
  watchersJoined_ = watchersLeft_ = 0;
  nextWatcherLine_ = now + kWatcherLineGap;
}

void NetServer::sayTurnedAway(const std::string& line) {
  const Micros now = nowMicros();
  while (!turnedAwayLines_.empty() && now - turnedAwayLines_.front() > kTurnedAwayLineWindow) turnedAwayLines_.pop_front();
  if (turnedAwayLines_.size() >= kTurnedAwayLines) {
    ++unsaidTurnedAway_;
    return;
  }
  turnedAwayLines_.push_back(now);
  say(unsaidTurnedAway_ == 0 ? line : line + " (and " + std::to_string(unsaidTurnedAway_) + " more turned away)");
  unsaidTurnedAway_ = 0;
}

void NetServer::noticeHalfOpen(Micros now) {
  for (std::size_t i = 0; i < host_->peerCount; ++i) {
    ENetPeer& peer = host_->peers[i];
    if (!halfOpen(peer) || peers_.contains(&peer) || admission_.knows(peer.incomingPeerID)) continue;
    enet_peer_timeout(&peer, 0, kHalfOpenTimeoutMs, kHalfOpenTimeoutMs);
    arrived(&peer, admission_.halfOpen(peer.incomingPeerID, peer.address.host, now));
  }
}

void NetServer::arrived(ENetPeer* peer, Decision decision) {
  if (decision.verdict == Verdict::Reset) return turnAway(peer, CutReason::Full);
  const std::size_t held = admission_.slotsHeldBy(peer->address.host);
  std::lock_guard lock(mutex_);
  stats_.mostHeldByOne = std::max(stats_.mostHeldByOne, held);
}

void NetServer::handleConnect(ENetPeer* peer) {
  configureTimeouts(peer);
  const Decision decision = admission_.connected(peer->incomingPeerID, peer->address.host, nowMicros());
  arrived(peer, decision);
  if (decision.verdict == Verdict::Reset) return;
  Peer fresh;
  fresh.where = addressText(peer->address);
  peers_[peer] = std::move(fresh);
}

void NetServer::handleDisconnect(ENetPeer* peer) {
  admission_.left(peer->incomingPeerID);
  const auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  if (it->second.phase == Phase::Player) {
    say("the second player at " + it->second.where + " left");
    player_ = nullptr;
    std::lock_guard lock(mutex_);
    playerRoundTrips_.reset();
    if (matchStart_) playerGone_ = "the second player at " + it->second.where + " left the match";
  }
  if (it->second.phase == Phase::Watcher) {
    {
      std::lock_guard lock(mutex_);
      takenAt_.erase(it->second.watcher);
      std::erase(newWatchers_, it->second.watcher);
    }
    ++watchersLeft_;
    sayWatcherCount(nowMicros());
  }
  if (const auto served = servedSince_.find(peer); served != servedSince_.end()) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - served->second).count();
    std::lock_guard lock(mutex_);
    stats_.peerSeconds += static_cast<std::uint64_t>(seconds);
    servedSince_.erase(served);
  }
  peers_.erase(it);
}

void NetServer::handleReceive(ENetPeer* peer, std::uint8_t channel, const std::uint8_t* data, std::size_t size) {
  const auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  Peer& state = it->second;
  if (state.phase == Phase::Closing) return;  // whatever it sends now is not read
  if (state.phase == Phase::Player || state.phase == Phase::Watcher) {
    // Past its share of the turn a peer's datagrams are not even opened.
    if (state.turnRead != turns_) {
      state.turnRead = turns_;
      state.readThisTurn = 0;
    }
    if (++state.readThisTurn > kMostReadPerPeerPerTurn) {
      std::lock_guard lock(mutex_);
      ++stats_.overflowed;
      return;
    }
    return onSealed(peer, state, channel, {data, size});
  }
  const std::optional<Message> message = decode({data, size});
  if (!message) return drop(peer, CutReason::Malformed);
  if (const auto* hello = std::get_if<Hello>(&*message); hello && state.phase == Phase::AwaitHello) {
    return onHello(peer, state, *hello);
  }
  if (const auto* answer = std::get_if<Answer>(&*message); answer && state.phase == Phase::AwaitAnswer) {
    return onAnswer(peer, state, *answer);
  }
  drop(peer, CutReason::Malformed);  // a message out of turn
}

void NetServer::onSealed(ENetPeer* peer, Peer& state, std::uint8_t channel, std::span<const std::uint8_t> datagram) {
  const Opened opened = openSealed(state.lanes, channel, datagram);
  if (opened.kind == Opened::Kind::Forged) {
    // Not from the peer that proved the code: counted, and the peer it claims to be plays on.
    std::lock_guard lock(mutex_);
    ++stats_.forged;
    return;
  }
  if (opened.kind == Opened::Kind::Message) {
    if (const auto* pong = std::get_if<Pong>(&*opened.message)) return onPong(state, *pong);
    if (auto* datagram = std::get_if<GameDatagram>(&*opened.message)) {
      // A watcher has nothing to say to the game.
      if (state.phase != Phase::Player) return;
      std::lock_guard lock(mutex_);
      if (gameIn_.size() >= kMaxGameDatagramsWaiting) {
        ++stats_.overflowed;
        return;
      }
      gameIn_.push_back(std::move(datagram->bytes));
      return;
    }
  }
  drop(peer, CutReason::Malformed);  // malformed or out of turn, from the peer itself
}

void NetServer::onPong(Peer& state, const Pong& pong) {
  const auto sent = state.pingsOut.find(pong.sequence);
  if (sent == state.pingsOut.end()) return;  // answered before, or never asked
  const Micros now = steadyMicros();
  state.samples.push_back({now - sent->second, pong.at - (sent->second + now) / 2});
  state.pingsOut.erase(sent);
  if (state.phase != Phase::Player || state.samples.size() != kSamplesWanted) return;
  std::vector<Time> trips;
  for (const Sample& s : state.samples) trips.push_back(timeOfMicros(s.roundTrip));
  std::lock_guard lock(mutex_);
  playerRoundTrips_ = std::move(trips);
}

void NetServer::measure(Micros now) {
  // Only peers still being measured: one measured before the match hears the start from startMatch.
  for (auto it = measuring_.begin(); it != measuring_.end();) {
    ENetPeer* peer = *it;
    const auto found = peers_.find(peer);
    if (found == peers_.end() || (found->second.phase != Phase::Player && found->second.phase != Phase::Watcher)) {
      it = measuring_.erase(it);
      continue;
    }
    Peer& state = found->second;
    if (state.samples.size() >= kSamplesWanted) {
      tellStart(peer, state);
      it = measuring_.erase(it);
      continue;
    }
    ++it;
    if (state.pingsSent >= kMostPings || now - state.lastPing < kPingGap) continue;
    state.pingsOut[state.pingsSent] = now;
    send(peer, Ping{state.pingsSent++});
    state.lastPing = now;
  }
}

void NetServer::tellStart(ENetPeer* peer, Peer& state) {
  if (state.toldStart || state.samples.size() < kSamplesWanted) return;
  if (state.phase != Phase::Player && state.phase != Phase::Watcher) return;
  MatchStart start;
  {
    std::lock_guard lock(mutex_);
    if (!matchStart_) return;
    start = {inputDelay_, 0, roundTrip_};
    // The sample that crossed fastest tells the clocks apart best: the least room for queueing.
    const Sample best = *std::min_element(state.samples.begin(), state.samples.end(),
                                          [](const Sample& a, const Sample& b) { return a.roundTrip < b.roundTrip; });
    start.startsAt = std::max<Micros>(0, *matchStart_ + best.offset);
  }
  send(peer, start);
  state.toldStart = true;
}

void NetServer::onHello(ENetPeer* peer, Peer& state, const Hello& hello) {
  if (const std::optional<Refusal> refusal = checkHello(hello, config_.edition)) return refuse(peer, *refusal);
  const Decision decision = admission_.hello(peer->incomingPeerID, hello.role, nowMicros());
  if (decision.verdict == Verdict::Refuse) return refuse(peer, decision.reason);
  if (decision.verdict != Verdict::Exchange) return drop(peer, CutReason::Malformed);
  const std::string& code = hello.role == Role::Player ? config_.playCode : config_.watchCode;
  state.terms = ExchangeTerms{code, hello.role, hello.edition, hello.version, hello.nonce, makeNonce()};
  state.share = makeShare(state.terms);
  state.phase = Phase::AwaitAnswer;
  send(peer, Challenge{state.terms.hostNonce, state.share.point});
}

void NetServer::onAnswer(ENetPeer* peer, Peer& state, const Answer& answer) {
  const std::optional<ExchangeKeys> keys =
      deriveKeys(state.terms, End::Host, state.share, answer.point, state.share.point);
  const bool confirmed = keys && sameConfirmation(answer.confirmation, keys->guestConfirms);
  if (!confirmed) {
    std::lock_guard lock(mutex_);
    ++stats_.wrongCodes;
  }
  const Decision decision = admission_.answered(peer->incomingPeerID, confirmed, nowMicros());
  if (decision.verdict == Verdict::Refuse) return refuse(peer, decision.reason);
  if (decision.verdict != Verdict::Admit) return drop(peer, CutReason::Malformed);
  admit(peer, state, *keys);
}

void NetServer::admit(ENetPeer* peer, Peer& state, const ExchangeKeys& keys) {
  const Role role = state.terms.role;
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    started = matchStart_.has_value();
  }
  // A match under way keeps its seat for its player: a newcomer would start from game time 0.
  if (role == Role::Player && started) return refuse(peer, Refusal::SeatTaken);
  state.phase = role == Role::Player ? Phase::Player : Phase::Watcher;
  if (role == Role::Watcher) enet_peer_ping_interval(peer, kHostPingsWatcherMs);
  sendPlain(peer, Welcome{role, keys.hostConfirms});
  flushWanted_ = true;
  state.lanes = lanesOf(hostChannel(keys));
  servedSince_[peer] = Clock::now();
  measuring_.insert(peer);
  if (role == Role::Player) {
    player_ = peer;
    say("the second player joined from " + state.where);
  } else {
    state.watcher = nextWatcher_++;
    ++watchersJoined_;
    sayWatcherCount(nowMicros());
  }
  std::lock_guard lock(mutex_);
  if (role == Role::Watcher) newWatchers_.push_back(state.watcher);
  ++stats_.peersServed;
}

void NetServer::refuse(ENetPeer* peer, Refusal reason) {
  {
    std::lock_guard lock(mutex_);
    ++stats_.refused;
  }
  Peer& state = peers_.at(peer);
  sayTurnedAway("turned away " + state.where + ": " + describe(reason));
  send(peer, Refused{reason});
  enet_peer_disconnect_later(peer, 0);
  state.phase = Phase::Closing;
}

void NetServer::turnAway(ENetPeer* peer, CutReason reason) {
  {
    std::lock_guard lock(mutex_);
    ++stats_.turnedAway;
  }
  admission_.left(peer->incomingPeerID);
  peers_.erase(peer);
  sayTurnedAway("turned away " + addressText(peer->address) + ": no place free for it");
  // One datagram, half-open or not, so a real guest over a limit hears of it at once.
  enet_peer_disconnect_now(peer, static_cast<enet_uint32>(reason));
}

void NetServer::drop(ENetPeer* peer, CutReason reason) {
  // Counted before the peer can hear of it, so whoever sees the cut also sees the count.
  {
    std::lock_guard lock(mutex_);
    ++stats_.dropped;
  }
  handleDisconnect(peer);
  enet_peer_disconnect_now(peer, static_cast<enet_uint32>(reason));
}

void NetServer::send(ENetPeer* peer, const Message& message) {
  Peer& state = peers_.at(peer);
  const bool admitted = state.phase == Phase::Player || state.phase == Phase::Watcher;
  const std::size_t sent = admitted ? sendSealed(peer, state.lanes, message) : sendPlain(peer, message);
  flushWanted_ = true;
  std::lock_guard lock(mutex_);
  stats_.bytesSent += sent;
}

void NetServer::broadcast(const Message& message) {
  for (auto& [peer, state] : peers_) {
    if (state.phase == Phase::Player || state.phase == Phase::Watcher) send(peer, message);
  }
}

bool NetServer::backlogged(const ENetPeer* peer) const {
  return enet_list_size(const_cast<ENetList*>(&peer->outgoingCommands)) +
             enet_list_size(const_cast<ENetList*>(&peer->sentReliableCommands)) >
         kMaxBacklog;
}

void NetServer::fanOut() {
  std::map<int, std::uint64_t> takenAt;
  bool cutAll = false;
  {
    std::lock_guard lock(mutex_);
    // Most turns have nothing for the watchers: then none of them is looked at. (A watcher's
    // backlog grows only by what is sent to it.)
    if (outgoing_.empty() && !cutEveryWatcher_) return;
    fanning_.swap(outgoing_);
    outgoingBytes_ = 0;
    takenAt = takenAt_;
    cutAll = std::exchange(cutEveryWatcher_, false);
  }
  std::vector<ENetPeer*> cut;
  for (auto& [peer, state] : peers_) {
    if (state.phase != Phase::Watcher) continue;
    const auto taken = takenAt.find(state.watcher);
    if (taken == takenAt.end()) continue;  // the game has not seen it yet: nothing is its
    if (cutAll || backlogged(peer)) {
      cut.push_back(peer);
      continue;
    }
    // Each watcher has keys of its own, so each gets a packet of its own.
    std::uint64_t sent = 0;
    for (const Outgoing& out : fanning_) {
      if (out.order < taken->second || (out.watcher != 0 && out.watcher != state.watcher)) continue;
      sent += sendSealed(peer, state.lanes, WatcherMessage{*out.bytes});
    }
    flushWanted_ = flushWanted_ || sent > 0;
    std::lock_guard lock(mutex_);
    stats_.bytesSent += sent;
  }
  fanning_.clear();
  for (ENetPeer* peer : cut) {
    {
      std::lock_guard lock(mutex_);
      ++stats_.watchersCut;
    }
    drop(peer, CutReason::Backlog);
  }
}

void NetServer::expire(Micros now) {
  for (const Expiry& e : admission_.expire(now)) {
    ENetPeer* peer = &host_->peers[e.peer];
    if (e.verdict == Verdict::Drop) {
      drop(peer, CutReason::TooSlow);
    } else {
      peers_.erase(peer);
      enet_peer_reset(peer);
    }
  }
  const enet_uint32 heard = enet_time_get();
  std::vector<ENetPeer*> silent;
  for (auto& [peer, state] : peers_) {
    if (state.phase != Phase::Closing && silentTooLong(peer, heard, roleOf(state.phase))) silent.push_back(peer);
  }
  for (ENetPeer* peer : silent) drop(peer, CutReason::Silent);
}

}  // namespace ironfury::net
