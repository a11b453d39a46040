// The joining end's handshake and its network thread.
#include "platform/net/net_guest.h"

#include <enet/enet.h>

#include <pthread.h>

#include <chrono>

#include "platform/net/key_exchange.h"
#include "platform/net/liveness.h"
#include "platform/net/sealed_peer.h"

namespace ironfury::net {

namespace {

using Clock = std::chrono::steady_clock;

// Joins a host and then keeps the connection running. connect opens the socket and runs the
// handshake on the calling thread, and starts the network thread only once the keys are confirmed.
// That thread loops through run, turn and handle, opening sealed packets and queueing the game's
// bytes in in_, from which the game thread takes them with receive; send goes out directly from
// the caller's thread. enetMutex_ guards ENet and the lanes, mutex_ the queue, start, status and
// callback; where both are needed, enetMutex_ is taken first. The status leaves Running once,
// through end, and does not come back.
constexpr auto kConnectLimit = std::chrono::seconds(5);
constexpr auto kHandshakeLimit = std::chrono::seconds(5);
// How long leave waits for the host to acknowledge the disconnect before dropping the connection.
constexpr auto kLeaveWait = std::chrono::milliseconds(500);
// As the host's: arrivals end the wait, and the game's datagrams leave from the game's thread.
constexpr enet_uint32 kServiceWaitMs = 4;
// Bounds one turn, so a flood cannot keep enetMutex_ from a sending game thread or put off the
// silence check for ever.
constexpr int kMostEventsPerTurn = 512;
// The host's datagrams the game has not taken yet; a player's come a few a refresh, so more is a
// flood, dropped. A watcher's messages must all be kept: past this many the host floods, and is left.
constexpr std::size_t kMaxDatagramsWaiting = 256;
constexpr std::size_t kMaxWatcherMessagesWaiting = 1 << 16;
// A start further ahead than this is no start a host makes.
constexpr auto kFurthestStart = std::chrono::seconds(10);

// The same clock that MatchStart's startsAt is read against, so the times in our pongs and the
// start we receive are comparable.
std::int64_t steadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Waits for the next message, until `until`; nothing when the connection ends or time runs out.
std::optional<Message> nextMessage(ENetHost* host, Clock::time_point until, std::string& error) {
  while (Clock::now() < until) {
    ENetEvent event;
    // Nothing yet (0) and a failed service call (negative) are treated alike: try again until the
    // deadline.
    if (enet_host_service(host, &event, 10) <= 0) continue;
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      error = describe(event.data).value_or("the host closed the connection");
      return std::nullopt;
    }
    if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
    // The game's lane may overtake a lost welcome: its pings come sealed under keys not yet
    // held, and are asked again.
    if (event.channelID != kOrderedChannel) {
      enet_packet_destroy(event.packet);
      continue;
    }
    // The message owns its bytes, so the packet can be destroyed before the message is used.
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
  // From here each early return runs the destructor, which copes with a null host_ or peer_ and a
  // thread that never started.
  std::unique_ptr<NetGuest> guest(new NetGuest());
  ENetAddress local{ENET_HOST_ANY, 0};
  if (!config.from.empty() && enet_address_set_host_ip(&local, config.from.c_str()) != 0) {
    error = "cannot send from " + config.from;
    return nullptr;
  }
  // One peer, as a guest talks to one host; without a configured local address the system chooses
  // it.
  guest->host_ = enet_host_create(config.from.empty() ? nullptr : &local, 1, kChannels, 0, 0);
  if (!guest->host_) {
    error = "cannot open a UDP socket";
    return nullptr;
  }
  // ENet puts the checksum in its packet header, so both ends must set it or neither can read the
  // other.
  guest->host_->checksum = enet_crc32;
  // Room for the largest encoded message plus what sealing adds; ENet refuses anything larger.
  guest->host_->maximumPacketSize = maxMessageBytes() + kSealOverheadBytes;
  ENetAddress address{};
  if (enet_address_set_host(&address, config.host.c_str()) != 0) {
    error = "the name " + config.host + " did not resolve to an IPv4 address";
    return nullptr;
  }
  address.port = config.port;
  // Only begins the connection; it stands once the loop below sees the CONNECT event, and
  // servicing the host is also what sends the request.
  guest->peer_ = enet_host_connect(guest->host_, &address, kChannels, 0);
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
  // Started last, so the handshake could use ENet and set role_ and lanes_ without locks. The raw
  // pointer stays valid because the destructor joins the thread before anything is freed.
  guest->thread_ = std::thread([g = guest.get()] { g->run(); });
  return guest;
}

// Four messages in plain form: Hello out, Challenge in, Answer out, Welcome in. Refused may take
// the place of either reply, and any other type ends the attempt.
bool NetGuest::handshake(const GuestConfig& config, const std::string& where, std::string& error) {
  const Hello hello{config.version, config.edition, config.role, makeNonce()};
  sendPlain(peer_, hello);
  // Sends what is queued now instead of at the next service call.
  enet_host_flush(host_);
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
  // Both nonces, the code, role, edition and version go into the derivation, so the keys belong to
  // this one exchange.
  const ExchangeTerms terms{config.codeDigits, config.role, config.edition, config.version, hello.nonce,
                            challenge->nonce};
  const KeyShare share = makeShare(terms);
  const std::optional<ExchangeKeys> keys = deriveKeys(terms, End::Guest, share, share.point, challenge->point);
  // Without keys no Answer is sent.
  if (!keys) {
    error = "the host at " + where + " could not prove it knows the join code";
    return false;
  }
  sendPlain(peer_, Answer{share.point, keys->guestConfirms});
  enet_host_flush(host_);
  // Counted from the first deadline, so the Welcome may come up to 10 s after the Hello was sent.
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
  if (role_ == Role::Watcher) enet_peer_ping_interval(peer_, kWatcherPingsHostMs);
  // Set only after the host's confirmation matched; everything sent or read from here on goes
  // through these lanes sealed.
  lanes_ = lanesOf(guestChannel(*keys));
  return true;
}

// The thread is joined first, so the ENet calls below need no lock and nothing uses the host when
// it is destroyed.
NetGuest::~NetGuest() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  // A guest turned away or giving up says so at once, so the host's slot is free at once.
  if (peer_ && status() == GuestStatus::Running) {
    enet_peer_disconnect_now(peer_, 0);
    enet_host_flush(host_);
  }
  if (host_) enet_host_destroy(host_);
}

// The network thread updates ENet's counters, so this and the next two take its lock and may wait
// for a turn to finish.
std::uint64_t NetGuest::bytesReceived() {
  std::lock_guard enet(enetMutex_);
  return host_->totalReceivedData;
}

double NetGuest::roundTripMs() {
  std::lock_guard enet(enetMutex_);
  return peer_->roundTripTime;
}

std::uint64_t NetGuest::forgedDropped() {
  std::lock_guard enet(enetMutex_);
  return forged_;
}

// Drops silently what cannot be sent: a watcher's data, an empty or oversized datagram, or
// anything once the connection has ended.
void NetGuest::send(std::span<const std::uint8_t> datagram) {
  if (role_ != Role::Player || datagram.empty() || datagram.size() > kMaxMatchBytes) return;
  std::lock_guard enet(enetMutex_);
  // Checked with enetMutex_ held, so the network thread cannot end the connection between the test
  // and the send.
  if (stopping_ || status() != GuestStatus::Running) return;
  // At once from the game's thread: a key waits for no turn of the network's.
  sendSealed(peer_, lanes_, GameDatagram{{datagram.begin(), datagram.end()}});
  enet_host_flush(host_);
}

bool NetGuest::receive(std::vector<std::uint8_t>& datagram) {
  std::lock_guard lock(mutex_);
  // Does not wait; on false the caller's buffer is left as it was.
  if (in_.empty()) return false;
  datagram = std::move(in_.front());
  in_.pop_front();
  return true;
}

void NetGuest::onArrival(std::function<void()> arrived) {
  // Callbacks run with this lock held, so this waits for a running one to finish before replacing
  // it.
  std::lock_guard lock(mutex_);
  arrived_ = std::move(arrived);
}

std::optional<GuestStart> NetGuest::awaitStart(Clock::duration patience) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting, so a start already received returns at once; end also
  // wakes the wait.
  changed_.wait_for(lock, patience, [&] { return start_ || status_ != GuestStatus::Running; });
  // A start that came before the connection ended is still returned, so the caller must look at
  // status too.
  return start_;
}

GuestStatus NetGuest::status() {
  std::lock_guard lock(mutex_);
  return status_;
}

std::string NetGuest::reason() {
  std::lock_guard lock(mutex_);
  return reason_;
}

// Takes mutex_, which is not recursive, so no caller may hold it.
void NetGuest::end(GuestStatus status, const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    // The first ending wins: a later one changes neither the status nor the reason.
    if (status_ != GuestStatus::Running) return;
    status_ = status;
    reason_ = why;
    // Under the lock, so a callback replaced by onArrival never runs after it.
    if (arrived_) arrived_();
  }
  changed_.notify_all();
}

void NetGuest::run() {
  pthread_setname_np(pthread_self(), "ironfury-net");
  while (!stopping_ && status() == GuestStatus::Running) {
    // Waits without enetMutex_, so the game thread can send meanwhile.
    waitForTraffic(host_, kServiceWaitMs);
    // False also when the connection ended, but end has then already run the callback and woken
    // the waiters.
    if (!turn()) continue;
    {
      std::lock_guard lock(mutex_);
      if (arrived_) arrived_();
    }
    changed_.notify_all();
  }
}

bool NetGuest::turn() {
  std::lock_guard enet(enetMutex_);
  bool news = false;
  ENetEvent event;
  // A zero wait, because enetMutex_ is held during the whole turn.
  for (int n = 0; n < kMostEventsPerTurn && enet_host_service(host_, &event, 0) > 0; ++n) {
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      end(GuestStatus::Lost, describe(event.data, role_).value_or("lost the connection to the host: it closed without a goodbye"));
      return false;
    }
    if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
    handle(event.channelID, {event.packet->data, event.packet->dataLength}, news);
    enet_packet_destroy(event.packet);
    // Handling a packet may have ended the connection, so the events still queued are left alone.
    if (status() != GuestStatus::Running) return false;
  }
  const enet_uint32 heard = enet_time_get();
  if (silentTooLong(peer_, heard, role_)) {
    // Drops the peer locally without notifying the host, which has gone silent anyway.
    enet_peer_reset(peer_);
    end(GuestStatus::Lost,
        "lost the connection to the host: nothing heard for " + std::to_string(silenceLimitMs(role_) / 1000) + " s");
    return false;
  }
  keepAlive(peer_, heard);
  enet_host_flush(host_);
  return news;
}

// Runs on the network thread with enetMutex_ held. Sets news when the game should look; pings,
// forged packets and endings leave it as it was.
void NetGuest::handle(std::uint8_t channel, std::span<const std::uint8_t> datagram, bool& news) {
  const Opened opened = openSealed(lanes_, channel, datagram);
  // Not from the host that confirmed the keys: dropped (and counted), never handed to the game.
  if (opened.kind == Opened::Kind::Forged) {
    ++forged_;
    return;
  }
  const auto malformed = [&] {
    // Tells the host at once, without waiting for an acknowledgement, and then ends this side.
    enet_peer_disconnect_now(peer_, 0);
    end(GuestStatus::Lost, "the host sent a malformed message");
  };
  if (opened.kind == Opened::Kind::Malformed) return malformed();
  const Message& m = *opened.message;
  if (const auto* ping = std::get_if<Ping>(&m)) {
    sendSealed(peer_, lanes_, Pong{ping->sequence, steadyMicros()});
    enet_host_flush(host_);  // the answer's delay is the measure's error
    return;
  }
  if (std::holds_alternative<Goodbye>(m)) return end(GuestStatus::HostEnded, "the host ended the game");
  if (const auto* start = std::get_if<MatchStart>(&m)) {
    const Clock::time_point zero{std::chrono::microseconds(start->startsAt)};
    // With a 10 s limit, a start 12 s ahead is treated as malformed; one already in the past is
    // accepted.
    if (zero > Clock::now() + kFurthestStart) return malformed();
    std::lock_guard lock(mutex_);
    // The first start stands: a repeated one cannot move game time 0 once the game may have read
    // it.
    if (!start_) start_ = GuestStart{start->inputDelay, zero, start->roundTrip};
    news = true;
    return;
  }
  const auto* datagramIn = std::get_if<GameDatagram>(&m);
  const auto* watched = std::get_if<WatcherMessage>(&m);
  // Each role hears its own kind only.
  if ((role_ == Role::Player && !datagramIn) || (role_ == Role::Watcher && !watched)) return malformed();
  std::unique_lock lock(mutex_);
  if (datagramIn) {
    // When 256 are waiting the new datagram is dropped and the older ones stay; the game's
    // datagrams may be lost in any case.
    if (in_.size() < kMaxDatagramsWaiting) in_.push_back(datagramIn->bytes);
  } else if (in_.size() < kMaxWatcherMessagesWaiting) {
    in_.push_back(watched->bytes);
  } else {
    // end takes the same mutex, so it must be released first or this thread would deadlock.
    lock.unlock();
    enet_peer_disconnect_now(peer_, static_cast<enet_uint32>(CutReason::Backlog));
    return end(GuestStatus::Lost, "the host sent more than this machine could keep up with");
  }
  news = true;
}

void NetGuest::leave() {
  // Once the thread has been joined, this thread alone services ENet, so the loop below takes no
  // lock.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (status() != GuestStatus::Running) return;
  // Before the disconnect, so send refuses from now on and the destructor does not disconnect a
  // second time.
  end(GuestStatus::HostEnded, "left");
  // Only asks for the disconnect; the loop below sends it and waits for the host's
  // acknowledgement.
  enet_peer_disconnect(peer_, 0);
  for (const auto until = Clock::now() + kLeaveWait; Clock::now() < until;) {
    ENetEvent event;
    if (enet_host_service(host_, &event, 10) <= 0) continue;
    // Packets still arriving are freed unread, as ENet hands their ownership to whoever takes the
    // event.
    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) return;
  }
  // No acknowledgement within the half second: forget the peer without waiting longer.
  enet_peer_reset(peer_);
}

}  // namespace ironfury::net
