// The serving end's thread: handshakes, seats, and the pictures, sound and keys that cross.
#include "platform/net/net_server.h"

#include <enet/enet.h>

#include <pthread.h>

#include <algorithm>

#include "platform/net/liveness.h"
#include "platform/net/picture_delta.h"

namespace ironfury::net {

namespace {

using Clock = std::chrono::steady_clock;

// ENet's own slots beyond what the rules allow, so that a connection over a limit is told so by the
// rules rather than ignored by ENet; and ENet's own cap on one address, past the rules' cap.
constexpr std::size_t kSpareSlots = 8;
constexpr std::size_t kSpareSlotsPerAddress = 2;
// ENet's own give-up time for a connection it has not reported, shorter than its default.
constexpr enet_uint32 kHalfOpenTimeoutMs = 5000;
constexpr enet_uint32 kServiceWaitMs = 1;
// Lines about strangers turned away: at most this many in the window.
constexpr std::size_t kTurnedAwayLines = 5;
constexpr Micros kTurnedAwayLineWindow = 10 * kMicrosPerSecond;
// Commands waiting to go to one peer; beyond, it cannot keep up and is let go.
constexpr std::size_t kMaxBacklog = 4000;
constexpr std::size_t kMaxKeysWaiting = 256;
constexpr std::size_t kMaxOutgoingWaiting = 4096;
// A goodbye behind a backlog on a lossy link may need several retransmissions; a peer that falls
// silent meanwhile is let go sooner.
constexpr auto kGoodbyeWait = std::chrono::milliseconds(5000);
constexpr enet_uint8 kChannel = 0;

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
  server->host_ = enet_host_create(&address, 1 + rules.maxWatchers + rules.handshakeSlots + kSpareSlots, 1, 0, 0);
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

void NetServer::offerPicture(const Screen& picture) {
  std::lock_guard lock(mutex_);
  pending_ = picture;
  picturePending_ = true;
}

void NetServer::offerRecord(const TimelineEntry& entry) {
  std::lock_guard lock(mutex_);
  if (outgoing_.size() < kMaxOutgoingWaiting) outgoing_.push_back(SoundRecords::Record{entry.startPeriod, entry.divisor, entry.periods});
}

void NetServer::offerCut(Time at) {
  std::lock_guard lock(mutex_);
  if (outgoing_.size() < kMaxOutgoingWaiting) outgoing_.push_back(SoundCut{at});
}

void NetServer::takeKeys(std::vector<KeyText>& out) {
  std::lock_guard lock(mutex_);
  for (KeyText& k : keysIn_) out.push_back(std::move(k));
  keysIn_.clear();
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

void NetServer::run() {
  pthread_setname_np(pthread_self(), "ironfury-net");  // so its processor time can be told apart
  while (!stopping_) {
    ENetEvent event;
    int got = enet_host_service(host_, &event, kServiceWaitMs);
    while (got > 0) {
      switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
          handleConnect(event.peer);
          break;
        case ENET_EVENT_TYPE_RECEIVE:
          handleReceive(event.peer, event.packet->data, event.packet->dataLength);
          enet_packet_destroy(event.packet);
          break;
        case ENET_EVENT_TYPE_DISCONNECT:
          handleDisconnect(event.peer);
          break;
        case ENET_EVENT_TYPE_NONE:
          break;
      }
      // Read to the socket's end before judging silence: a held-up thread finds datagrams waiting.
      got = enet_host_service(host_, &event, 0);
    }
    const Micros now = nowMicros();
    noticeHalfOpen(now);
    expire(now);
    seated_.store(admission_.seated(), std::memory_order_relaxed);
    for (auto& [peer, state] : peers_) keepAlive(peer, enet_time_get());
    sendOutgoing();
    enet_host_flush(host_);
  }
  sayGoodbye();
}

void NetServer::sayGoodbye() {
  // The last picture and sound, then the goodbye; each peer is let go once it has heard it all.
  sendOutgoing();
  broadcast(Goodbye{});
  for (auto& [peer, state] : peers_) enet_peer_disconnect_later(peer, 0);
  const auto until = Clock::now() + kGoodbyeWait;
  while (Clock::now() < until) {
    const enet_uint32 now = enet_time_get();
    std::erase_if(peers_, [&](const auto& entry) {
      if (!heardAllSent(entry.first) && !silentTooLong(entry.first, now)) return false;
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
  if (decision.verdict != Verdict::Reset) peers_[peer] = Peer{Phase::AwaitHello, addressText(peer->address)};
}

void NetServer::handleDisconnect(ENetPeer* peer) {
  admission_.left(peer->incomingPeerID);
  const auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  if (it->second.phase == Phase::Guest) say("the second player at " + it->second.where + " left");
  if (it->second.phase == Phase::Watcher) {
    say("a watcher at " + it->second.where + " left (" + std::to_string(admission_.watchers()) + " watching)");
  }
  if (const auto served = servedSince_.find(peer); served != servedSince_.end()) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - served->second).count();
    std::lock_guard lock(mutex_);
    stats_.peerSeconds += static_cast<std::uint64_t>(seconds);
    servedSince_.erase(served);
  }
  peers_.erase(it);
}

void NetServer::handleReceive(ENetPeer* peer, const std::uint8_t* data, std::size_t size) {
  const auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  Peer& state = it->second;
  if (state.phase == Phase::Closing) return;  // whatever it sends now is not read
  if (state.phase == Phase::Guest || state.phase == Phase::Watcher) return onSealed(peer, state, {data, size});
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

void NetServer::onSealed(ENetPeer* peer, Peer& state, std::span<const std::uint8_t> datagram) {
  const std::optional<std::vector<std::uint8_t>> plain = open(state.channel, datagram);
  if (!plain) {
    // Not from the peer that proved the code: counted, and the peer it claims to be plays on.
    std::lock_guard lock(mutex_);
    ++stats_.forged;
    return;
  }
  const std::optional<Message> message = decode(*plain);
  if (message && std::holds_alternative<Keys>(*message)) {
    // A watcher's keys go nowhere.
    if (state.phase == Phase::Guest) onKeys(std::get<Keys>(*message));
    return;
  }
  drop(peer, CutReason::Malformed);  // malformed or out of turn, from the peer itself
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
  state.phase = role == Role::Player ? Phase::Guest : Phase::Watcher;
  sendPlain(peer, Welcome{role, keys.hostConfirms});
  state.channel = hostChannel(keys);
  send(peer, wholePicture(sent_));
  servedSince_[peer] = Clock::now();
  if (role == Role::Player) {
    say("the second player joined from " + state.where);
  } else {
    say("a watcher joined from " + state.where + " (" + std::to_string(admission_.watchers()) + " watching)");
  }
  std::lock_guard lock(mutex_);
  ++stats_.peersServed;
}

void NetServer::onKeys(const Keys& keys) {
  std::lock_guard lock(mutex_);
  for (const KeyText& key : keys.keys) {
    if (keysIn_.size() < kMaxKeysWaiting) keysIn_.push_back(key);
  }
  if (!keysIn_.empty() && keysArrived_) keysArrived_();
}

void NetServer::onKeysArrived(std::function<void()> arrived) {
  std::lock_guard lock(mutex_);
  keysArrived_ = std::move(arrived);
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

namespace {

// Queues bytes for a peer; false when ENet would not take them.
bool queue(ENetPeer* peer, const std::vector<std::uint8_t>& bytes) {
  ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
  if (enet_peer_send(peer, kChannel, packet) == 0) return true;
  enet_packet_destroy(packet);
  return false;
}

}  // namespace

void NetServer::sendPlain(ENetPeer* peer, const Message& message) {
  const std::vector<std::uint8_t> bytes = encode(message);
  queue(peer, bytes);
  std::lock_guard lock(mutex_);
  stats_.bytesSent += bytes.size();
}

void NetServer::send(ENetPeer* peer, const Message& message) {
  Peer& state = peers_.at(peer);
  if (state.phase != Phase::Guest && state.phase != Phase::Watcher) return sendPlain(peer, message);
  const std::vector<std::uint8_t> bytes = seal(state.channel, encode(message));
  queue(peer, bytes);
  std::lock_guard lock(mutex_);
  stats_.bytesSent += bytes.size();
}

void NetServer::broadcast(const Message& message) {
  std::vector<ENetPeer*> stalled;
  std::vector<std::pair<ENetPeer*, Peer*>> targets;
  for (auto& [peer, state] : peers_) {
    if (state.phase != Phase::Guest && state.phase != Phase::Watcher) continue;
    if (enet_list_size(&peer->outgoingCommands) + enet_list_size(&peer->sentReliableCommands) > kMaxBacklog) {
      stalled.push_back(peer);
    } else {
      targets.emplace_back(peer, &state);
    }
  }
  for (ENetPeer* peer : stalled) drop(peer, CutReason::Backlog);
  if (targets.empty()) return;
  const std::vector<std::uint8_t> plain = encode(message);
  std::uint64_t sent = 0;
  // Each peer has keys of its own, so each gets a packet of its own.
  for (auto& [peer, state] : targets) {
    const std::vector<std::uint8_t> bytes = seal(state->channel, plain);
    queue(peer, bytes);
    sent += bytes.size();
  }
  std::lock_guard lock(mutex_);
  stats_.bytesSent += sent;
}

void NetServer::sendOutgoing() {
  bool picture = false;
  {
    std::lock_guard lock(mutex_);
    if (picturePending_) {
      scratch_ = pending_;
      picturePending_ = false;
      picture = true;
    }
    sending_.swap(outgoing_);
  }
  if (picture) {
    if (std::optional<PictureChange> change = changedRectangle(sent_, scratch_)) {
      broadcast(*change);
      sent_ = scratch_;
    }
  }
  SoundRecords records;
  const auto flushRecords = [&] {
    if (records.records.empty()) return;
    broadcast(records);
    records.records.clear();
  };
  for (const Outgoing& out : sending_) {
    if (const auto* record = std::get_if<SoundRecords::Record>(&out)) {
      records.records.push_back(*record);
      if (records.records.size() == kMaxRecordsPerMessage) flushRecords();
    } else {
      flushRecords();
      broadcast(std::get<SoundCut>(out));
    }
  }
  flushRecords();
  sending_.clear();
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
    if (state.phase != Phase::Closing && silentTooLong(peer, heard)) silent.push_back(peer);
  }
  for (ENetPeer* peer : silent) drop(peer, CutReason::Silent);
}

}  // namespace ironfury::net
