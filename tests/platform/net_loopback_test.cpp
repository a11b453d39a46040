// The serving and joining ends together on 127.0.0.1: seats, refusals, the clocks' measure and the
// start, and what crosses.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>

#include "platform/net/key_exchange.h"
#include "platform/net/net_guest.h"
#include "platform/net/net_server.h"

namespace ironfury::net {
namespace {

constexpr const char* kDigits = "48217730";
constexpr const char* kWatchDigits = "61094452";
// A bound on waiting for traffic on loopback, never a measure: a healthy run takes milliseconds.
constexpr auto kPatience = std::chrono::seconds(10);

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(ServerConfig config) {
    server.reset();
    config.port = 0;
    config.playCode = kDigits;
    config.watchCode = kWatchDigits;
    std::string error;
    server = NetServer::start(config, error);
    ASSERT_TRUE(server) << error;
  }

  GuestConfig guestConfig(Role role = Role::Player) const {
    return GuestConfig{"127.0.0.1", server->port(), role == Role::Player ? kDigits : kWatchDigits, role,
                       EditionId::English, kProtocolVersion, {}};
  }

  std::unique_ptr<NetGuest> join(Role role = Role::Player) {
    std::string error;
    std::unique_ptr<NetGuest> guest = NetGuest::connect(guestConfig(role), error);
    EXPECT_TRUE(guest) << error;
    return guest;
  }

  // Waits for `done`, checking now and then; false when patience ran out.
  static bool waitUntil(const std::function<bool()>& done) {
    for (const auto until = std::chrono::steady_clock::now() + kPatience; !done();) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // The next `count` datagrams or messages that come over `link`, as far as patience lasts.
  static std::vector<std::vector<std::uint8_t>> received(MatchLink& link, std::size_t count) {
    std::vector<std::vector<std::uint8_t>> out;
    waitUntil([&] {
      std::vector<std::uint8_t> d;
      while (out.size() < count && link.receive(d)) out.push_back(d);
      return out.size() >= count;
    });
    return out;
  }

  // The guest's status once it has ended, as far as patience lasts.
  static GuestStatus ending(NetGuest& guest) {
    waitUntil([&] { return guest.status() != GuestStatus::Running; });
    return guest.status();
  }

  std::vector<int> newWatchers(std::size_t count) {
    std::vector<int> out;
    waitUntil([&] {
      int w = 0;
      while (server->takeNewWatcher(w)) out.push_back(w);
      return out.size() >= count;
    });
    return out;
  }

  // An ENet host of the test's own, for peers that break the protocol, and the server's address.
  ENetHost* rawHost(std::size_t peers, ENetAddress& address) const {
    if (enet_initialize() != 0) return nullptr;
    ENetHost* raw = enet_host_create(nullptr, peers, 1, 0, 0);
    if (raw) raw->checksum = enet_crc32;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = server->port();
    return raw;
  }

  std::unique_ptr<NetServer> server;
};

std::vector<std::uint8_t> numbered(int i, std::size_t size = 8) {
  std::vector<std::uint8_t> d(size, static_cast<std::uint8_t>(i));
  d[0] = static_cast<std::uint8_t>(i >> 8);
  return d;
}

TEST_F(Loopback, TheGamesDatagramsCrossBothWaysAndEachArrivalWakesTheGame) {
  std::unique_ptr<NetGuest> guest = join();
  ASSERT_TRUE(guest);
  std::atomic<int> hostWoken{0}, guestWoken{0};
  server->onArrival([&] { ++hostWoken; });
  guest->onArrival([&] { ++guestWoken; });
  ASSERT_TRUE(waitUntil([&] { return server->seated(); }));
  const std::vector<std::vector<std::uint8_t>> out = {numbered(1), numbered(2, kMaxMatchBytes), numbered(3, 1)};
  for (const auto& d : out) guest->send(d);
  EXPECT_EQ(received(*server, out.size()), out);
  for (const auto& d : out) server->send(d);
  EXPECT_EQ(received(*guest, out.size()), out);
  EXPECT_GT(hostWoken.load(), 0);
  EXPECT_GT(guestWoken.load(), 0);
  // What no link carries is never sent: an empty datagram, or one past the most.
  guest->send({});
  guest->send(numbered(4, kMaxMatchBytes + 1));
  guest->send(numbered(5));
  EXPECT_EQ(received(*server, 1), std::vector<std::vector<std::uint8_t>>{numbered(5)});
  EXPECT_EQ(server->stats().dropped, 0u);
}

TEST_F(Loopback, TheRoundTripIsMeasuredAndThePlayersGameTimeZeroIsTheHostsWithinAFractionOfIt) {
  std::unique_ptr<NetGuest> guest = join();
  ASSERT_TRUE(guest);
  std::optional<std::vector<Time>> trips;
  ASSERT_TRUE(waitUntil([&] { return (trips = server->playerRoundTrips()).has_value(); }));
  ASSERT_GE(trips->size(), 3u);
  for (Time t : *trips) EXPECT_GT(t, 0);
  const Time delay = 3 * kTimeUnitsPerMillisecond, roundTrip = (*trips)[0];
  const auto hostZero = server->startMatch(delay, roundTrip);
  const std::optional<GuestStart> start = guest->awaitStart(kPatience);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->inputDelay, delay);
  EXPECT_EQ(start->roundTrip, roundTrip);
  // One machine's steady clock on both ends here, so the two zeros can be compared as they are.
  // The measure errs by at most half the quickest sample's round trip, and a microsecond's rounding.
  const Time quickest = *std::min_element(trips->begin(), trips->end());
  const auto apart = std::chrono::abs(start->gameTimeZero - hostZero);
  EXPECT_LE(std::chrono::duration_cast<std::chrono::nanoseconds>(apart).count() * kTimeUnitsPerMicrosecond / 1000,
            quickest / 2 + 2 * kTimeUnitsPerMicrosecond);
  // Time for the start to arrive before it comes.
  EXPECT_GE(hostZero - std::chrono::steady_clock::now(), kShortestStartLead / 2);
}

TEST_F(Loopback, WatchersAreNumberedFromOneAndHearTheirMessagesWholeAndInOrder) {
  std::unique_ptr<NetGuest> first = join(Role::Watcher);
  ASSERT_TRUE(first);
  ASSERT_EQ(newWatchers(1), std::vector<int>{1});
  server->sendToWatchers(numbered(1));  // to the one taken
  std::unique_ptr<NetGuest> second = join(Role::Watcher);
  ASSERT_TRUE(second);
  // Not yet taken by the game: what goes to every watcher is not the newcomer's.
  ASSERT_TRUE(waitUntil([&] { return server->stats().peersServed == 2; }));
  server->sendToWatchers(numbered(2));
  ASSERT_EQ(newWatchers(1), std::vector<int>{2});
  server->sendToWatcher(2, numbered(100, kMaxMatchBytes));  // what it missed
  server->sendToWatcher(1, numbered(101));
  for (int i = 3; i < 300; ++i) server->sendToWatchers(numbered(i, 1 + static_cast<std::size_t>(i)));
  std::vector<std::vector<std::uint8_t>> toFirst = {numbered(1), numbered(2), numbered(101)};
  std::vector<std::vector<std::uint8_t>> toSecond = {numbered(100, kMaxMatchBytes)};
  for (int i = 3; i < 300; ++i) {
    toFirst.push_back(numbered(i, 1 + static_cast<std::size_t>(i)));
    toSecond.push_back(numbered(i, 1 + static_cast<std::size_t>(i)));
  }
  EXPECT_EQ(received(*first, toFirst.size()), toFirst);
  EXPECT_EQ(received(*second, toSecond.size()), toSecond);
  // A watcher's datagrams reach no game, and its own sends go nowhere.
  first->send(numbered(7));
  std::vector<std::uint8_t> d;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(server->receive(d));
  // A watcher gone is never numbered again.
  first->leave();
  std::unique_ptr<NetGuest> third;
  std::string error;
  ASSERT_TRUE(waitUntil([&] { return (third = NetGuest::connect(guestConfig(Role::Watcher), error)) != nullptr; })) << error;
  EXPECT_EQ(newWatchers(1), std::vector<int>{3});
}

TEST_F(Loopback, AWatcherHearsTheStartOnItsOwnClockOnceItJoins) {
  std::unique_ptr<NetGuest> guest = join();
  ASSERT_TRUE(guest);
  ASSERT_TRUE(waitUntil([&] { return server->playerRoundTrips().has_value(); }));
  const auto hostZero = server->startMatch(kTimeUnitsPerMillisecond, kTimeUnitsPerMillisecond);
  std::unique_ptr<NetGuest> late = join(Role::Watcher);
  ASSERT_TRUE(late);
  const std::optional<GuestStart> start = late->awaitStart(kPatience);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->inputDelay, kTimeUnitsPerMillisecond);
  // Loose: the watcher's own measure, on one machine's clock.
  EXPECT_LT(std::chrono::abs(start->gameTimeZero - hostZero), std::chrono::milliseconds(20));
}

TEST_F(Loopback, OnceTheMatchHasStartedNoOtherPlayerTakesTheSeat) {
  std::unique_ptr<NetGuest> first = join();
  ASSERT_TRUE(first);
  ASSERT_TRUE(waitUntil([&] { return server->playerRoundTrips().has_value(); }));
  server->startMatch(kTimeUnitsPerMillisecond, kTimeUnitsPerMillisecond);
  first->leave();
  ASSERT_TRUE(waitUntil([&] { return !server->seated(); }));
  std::string error;
  EXPECT_FALSE(NetGuest::connect(guestConfig(), error));
  EXPECT_NE(error.find(describe(Refusal::SeatTaken)), std::string::npos) << error;
  EXPECT_TRUE(join(Role::Watcher));
}

TEST_F(Loopback, HandshakesTurnedAwaySayWhy) {
  std::unique_ptr<NetGuest> first = join();
  ASSERT_TRUE(first);
  const struct {
    const char* what;
    GuestConfig config;
    Refusal reason;
  } cases[] = {
      {"wrong code", {"127.0.0.1", server->port(), "48217731", Role::Watcher, EditionId::English, kProtocolVersion, {}},
       Refusal::WrongCode},
      {"other edition", {"127.0.0.1", server->port(), kDigits, Role::Watcher, EditionId::Italian, kProtocolVersion, {}},
       Refusal::OtherEdition},
      {"a newer version", {"127.0.0.1", server->port(), kDigits, Role::Watcher, EditionId::English, kProtocolVersion + 1, {}},
       Refusal::OtherVersion},
      {"an older version", {"127.0.0.1", server->port(), kDigits, Role::Player, EditionId::English, kProtocolVersion - 1, {}},
       Refusal::OtherVersion},
      {"second player", {"127.0.0.1", server->port(), kDigits, Role::Player, EditionId::English, kProtocolVersion, {}},
       Refusal::SeatTaken},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(NetGuest::connect(c.config, error)) << c.what;
    EXPECT_NE(error.find(describe(c.reason)), std::string::npos) << c.what << ": " << error;
  }
  // The one turned away as a second player may watch.
  EXPECT_TRUE(join(Role::Watcher));
}

TEST_F(Loopback, WatchersFillTheirPlacesAndTheNextIsTurnedAway) {
  ServerConfig config;
  config.admission.maxWatchers = 2;
  start(config);
  std::unique_ptr<NetGuest> a = join(Role::Watcher), b = join(Role::Watcher);
  ASSERT_TRUE(a && b);
  std::string error;
  EXPECT_FALSE(NetGuest::connect(guestConfig(Role::Watcher), error));
  EXPECT_NE(error.find(describe(Refusal::Full)), std::string::npos) << error;
  a->leave();
  // A place left is a place free.
  std::unique_ptr<NetGuest> c;
  for (int tries = 0; tries < 50 && !c; ++tries) c = NetGuest::connect(guestConfig(Role::Watcher), error);
  EXPECT_TRUE(c) << error;
}

TEST_F(Loopback, AWatchersCodeCannotTakeTheSeatNorThePlayersWatch) {
  std::string error;
  GuestConfig seatWithWatchCode = guestConfig(Role::Player);
  seatWithWatchCode.codeDigits = kWatchDigits;
  EXPECT_FALSE(NetGuest::connect(seatWithWatchCode, error));
  EXPECT_NE(error.find(describe(Refusal::WrongCode)), std::string::npos) << error;
  GuestConfig watchWithPlayCode = guestConfig(Role::Watcher);
  watchWithPlayCode.codeDigits = kDigits;
  EXPECT_FALSE(NetGuest::connect(watchWithPlayCode, error));
  EXPECT_NE(error.find(describe(Refusal::WrongCode)), std::string::npos) << error;
  EXPECT_EQ(server->stats().wrongCodes, 2u);
  // Each code still does what it is for.
  EXPECT_TRUE(join(Role::Player));
  EXPECT_TRUE(join(Role::Watcher));
}

// A host of our own that runs the exchange with the code it guesses and welcomes whoever answers;
// `overtaking`: a datagram of the game's lane reaches the guest first, as when a lost welcome is
// sent again.
void impostorHost(ENetHost* host, const char* guess, bool overtaking, std::atomic<bool>& done) {
  ExchangeTerms terms{guess, Role::Player, EditionId::English, kProtocolVersion, {}, makeNonce()};
  KeyShare share{};
  while (!done) {
    ENetEvent event;
    if (enet_host_service(host, &event, 5) <= 0 || event.type != ENET_EVENT_TYPE_RECEIVE) continue;
    const std::optional<Message> m = decode({event.packet->data, event.packet->dataLength});
    enet_packet_destroy(event.packet);
    std::optional<Message> reply;
    if (const auto* hello = m ? std::get_if<Hello>(&*m) : nullptr) {
      terms.guestNonce = hello->nonce;
      share = makeShare(terms);
      reply = Challenge{terms.hostNonce, share.point};
    } else if (const auto* answer = m ? std::get_if<Answer>(&*m) : nullptr) {
      const std::optional<ExchangeKeys> keys = deriveKeys(terms, End::Host, share, answer->point, share.point);
      reply = Welcome{Role::Player, keys ? keys->hostConfirms : Confirmation{}};
    }
    if (!reply) continue;
    if (overtaking && std::holds_alternative<Welcome>(*reply)) {
      const std::vector<std::uint8_t> sealed(40, 9);
      enet_peer_send(event.peer, 1, enet_packet_create(sealed.data(), sealed.size(), ENET_PACKET_FLAG_UNSEQUENCED));
      enet_host_flush(host);
    }
    const std::vector<std::uint8_t> bytes = encode(*reply);
    enet_peer_send(event.peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
  }
}

TEST_F(Loopback, TheGuestRefusesAnImpostor) {
  ASSERT_EQ(enet_initialize(), 0);
  ENetAddress address{ENET_HOST_ANY, 0};
  ENetHost* fake = enet_host_create(&address, 2, 2, 0, 0);
  ASSERT_TRUE(fake);
  fake->checksum = enet_crc32;
  const struct {
    const char* guess;
    bool welcomed;
    bool overtaking = false;
  } cases[] = {{"00000001", false}, {kDigits, true}, {kDigits, true, true}};  // the right guess: the check works
  for (const auto& c : cases) {
    std::atomic<bool> done{false};
    std::thread impostor(impostorHost, fake, c.guess, c.overtaking, std::ref(done));
    std::string error;
    GuestConfig config = guestConfig();
    config.port = fake->address.port;
    const bool welcomed = NetGuest::connect(config, error) != nullptr;
    done = true;
    impostor.join();
    EXPECT_EQ(welcomed, c.welcomed) << c.guess << ": " << error;
    if (!c.welcomed) {
      EXPECT_NE(error.find("could not prove it knows the join code"), std::string::npos) << error;
    }
  }
  enet_host_destroy(fake);
}

TEST_F(Loopback, AGuestOverItsAddresssShareIsToldTheHostIsFullAndAnotherAddressGetsIn) {
  ServerConfig config;
  config.admission.slotsPerAddress = 1;
  start(config);
  std::unique_ptr<NetGuest> first = join(Role::Watcher);
  ASSERT_TRUE(first);
  std::string error;
  EXPECT_FALSE(NetGuest::connect(guestConfig(Role::Watcher), error));
  EXPECT_EQ(error, "the host is full");
  GuestConfig elsewhere = guestConfig();
  elsewhere.from = "127.0.0.2";
  EXPECT_TRUE(NetGuest::connect(elsewhere, error)) << error;
}

TEST_F(Loopback, APeerThatNeverSaysHelloIsCutAtTheDeadlineAndHearsWhy) {
  ServerConfig config;
  config.admission.handshakeDeadline = 100'000;  // microseconds
  start(config);
  ENetAddress address{};
  ENetHost* raw = rawHost(1, address);
  ASSERT_TRUE(raw);
  enet_host_connect(raw, &address, 1, 0);
  std::optional<std::string> heard;
  for (const auto until = std::chrono::steady_clock::now() + kPatience; !heard && std::chrono::steady_clock::now() < until;) {
    ENetEvent event;
    if (enet_host_service(raw, &event, 5) > 0 && event.type == ENET_EVENT_TYPE_DISCONNECT) {
      heard = describe(event.data).value_or("no reason");
    }
  }
  enet_host_destroy(raw);
  EXPECT_EQ(heard, "the host dropped you: the handshake took too long");
}

TEST_F(Loopback, TheSeatIsFreeOnceTheGuestLeaves) {
  std::unique_ptr<NetGuest> first = join();
  ASSERT_TRUE(first);
  first->leave();
  std::string error;
  std::unique_ptr<NetGuest> second;
  for (int tries = 0; tries < 50 && !second; ++tries) second = NetGuest::connect(guestConfig(), error);
  ASSERT_TRUE(second) << error;
  second->send(numbered(8));
  EXPECT_EQ(received(*server, 1), std::vector<std::vector<std::uint8_t>>{numbered(8)});
}

TEST_F(Loopback, AMalformedMessageEndsThatPeerAloneAndOutOfTurnToo) {
  ENetAddress address{};
  ENetHost* raw = rawHost(2, address);
  ASSERT_TRUE(raw);
  const std::vector<std::vector<std::uint8_t>> junk = {
      {0xff, 1, 2, 3},            // no such kind
      encode(Goodbye{}),          // well formed, but not a guest's to send
      encode(GameDatagram{{1}}),  // well formed, but not before the handshake, nor unsealed
  };
  for (const auto& bytes : junk) {
    ENetPeer* peer = enet_host_connect(raw, &address, 1, 0);
    bool connected = false, cut = false;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!cut && std::chrono::steady_clock::now() < until) {
      ENetEvent event;
      if (enet_host_service(raw, &event, 5) <= 0) continue;
      if (event.type == ENET_EVENT_TYPE_CONNECT && !connected) {
        connected = true;
        enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
      }
      if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
      cut = event.type == ENET_EVENT_TYPE_DISCONNECT;
    }
    EXPECT_TRUE(cut) << "the host kept a peer that sent " << int(bytes[0]);
  }
  enet_host_destroy(raw);
  EXPECT_EQ(server->stats().dropped, junk.size());
  // The host serves on.
  std::unique_ptr<NetGuest> guest = join();
  ASSERT_TRUE(guest);
  guest->send(numbered(6));
  EXPECT_EQ(received(*server, 1), std::vector<std::vector<std::uint8_t>>{numbered(6)});
}

TEST_F(Loopback, TheHostsEndReachesEveryPeerAsAGoodbye) {
  std::unique_ptr<NetGuest> guest = join(), watcher = join(Role::Watcher);
  ASSERT_TRUE(guest && watcher);
  server->finish();
  for (NetGuest* peer : {guest.get(), watcher.get()}) {
    EXPECT_EQ(ending(*peer), GuestStatus::HostEnded);
    EXPECT_EQ(peer->reason(), "the host ended the game");
  }
}

TEST_F(Loopback, GuestsTurnedAwayDoNotUseUpTheHostsPlaces) {
  ServerConfig config;
  config.admission.maxWatchers = 2;
  start(config);
  GuestConfig italian = guestConfig(Role::Watcher);
  italian.edition = EditionId::Italian;
  std::string error;
  for (int i = 0; i < 30; ++i) ASSERT_FALSE(NetGuest::connect(italian, error));
  EXPECT_NE(error.find(describe(Refusal::OtherEdition)), std::string::npos) << error;
  EXPECT_TRUE(join());
}

TEST_F(Loopback, WrongCodesShutTheDoorToTheirAddressEvenForTheRightCodeAndToNoOther) {
  GuestConfig wrong = guestConfig(Role::Watcher);
  wrong.codeDigits = "00000000";
  std::string error;
  for (std::size_t i = 0; i < AdmissionRules{}.wrongCodesPerAddress; ++i) {
    EXPECT_FALSE(NetGuest::connect(wrong, error));
    EXPECT_NE(error.find(describe(Refusal::WrongCode)), std::string::npos) << error;
  }
  EXPECT_FALSE(NetGuest::connect(guestConfig(), error));
  EXPECT_NE(error.find(describe(Refusal::TooManyTries)), std::string::npos) << error;
  GuestConfig elsewhere = guestConfig();
  elsewhere.from = "127.0.0.2";
  EXPECT_TRUE(NetGuest::connect(elsewhere, error)) << error;
}

// A watcher of the test's own: it proves the watchers' code over a raw ENet host, then does only
// what the test does with it (serviced no more, it acknowledges nothing, as a watcher on a link too
// slow for the feed).
struct RawWatcher {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  SealedLanes lanes{};  // what it would seal with
};

RawWatcher rawWatcher(std::uint16_t port) {
  ENetHost* raw = enet_host_create(nullptr, 1, 2, 0, 0);
  if (!raw) return {};
  raw->checksum = enet_crc32;
  ENetAddress address{};
  enet_address_set_host(&address, "127.0.0.1");
  address.port = port;
  ENetPeer* peer = enet_host_connect(raw, &address, 2, 0);
  const ExchangeTerms hello{kWatchDigits, Role::Watcher, EditionId::English, kProtocolVersion, makeNonce(), {}};
  ExchangeTerms terms = hello;
  std::optional<ExchangeKeys> keys;
  bool welcomed = false;
  for (const auto until = std::chrono::steady_clock::now() + kPatience; !welcomed && std::chrono::steady_clock::now() < until;) {
    ENetEvent event;
    if (enet_host_service(raw, &event, 5) <= 0) continue;
    std::optional<Message> reply;
    if (event.type == ENET_EVENT_TYPE_CONNECT) {
      reply = Hello{kProtocolVersion, EditionId::English, Role::Watcher, hello.guestNonce};
    } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      const std::optional<Message> m = decode({event.packet->data, event.packet->dataLength});
      enet_packet_destroy(event.packet);
      if (const auto* challenge = m ? std::get_if<Challenge>(&*m) : nullptr) {
        terms.hostNonce = challenge->nonce;
        const KeyShare share = makeShare(terms);
        keys = deriveKeys(terms, End::Guest, share, share.point, challenge->point);
        if (keys) reply = Answer{share.point, keys->guestConfirms};
      }
      welcomed = m && std::holds_alternative<Welcome>(*m);
    }
    if (!reply) continue;
    const std::vector<std::uint8_t> bytes = encode(*reply);
    enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(raw);
  }
  if (welcomed && keys) return {raw, peer, lanesOf(guestChannel(*keys))};
  enet_host_destroy(raw);
  return {};
}

TEST_F(Loopback, AWatcherThatCannotKeepUpIsCutAndTheMatchAndTheOtherWatchersGoOn) {
  std::unique_ptr<NetGuest> guest = join();
  std::unique_ptr<NetGuest> keepsUp = join(Role::Watcher);
  ASSERT_TRUE(guest && keepsUp);
  ENetHost* stalled = rawWatcher(server->port()).host;
  ASSERT_TRUE(stalled);
  ASSERT_EQ(newWatchers(2).size(), 2u);
  // Far more than a link that acknowledges nothing can take, in batches the keeping-up one takes
  // whole before the next.
  std::size_t sent = 0;
  std::vector<std::uint8_t> d;
  std::size_t heard = 0;
  const auto drainAll = [&] {
    return waitUntil([&] {
      while (keepsUp->receive(d)) ++heard;
      return heard == sent;
    });
  };
  for (int i = 0; i < 20000 && server->stats().watchersCut == 0; ++i) {
    server->sendToWatchers(numbered(i, 600));
    if (++sent % 200 == 0) {
      ASSERT_TRUE(drainAll()) << heard << " of " << sent << ": " << keepsUp->reason();
    }
  }
  EXPECT_TRUE(waitUntil([&] { return server->stats().watchersCut == 1; })) << "a watcher that acknowledged nothing was kept";
  EXPECT_TRUE(drainAll()) << heard << " of " << sent;
  EXPECT_EQ(keepsUp->status(), GuestStatus::Running);
  // The match goes on.
  guest->send(numbered(9));
  EXPECT_EQ(received(*server, 1), std::vector<std::vector<std::uint8_t>>{numbered(9)});
  enet_host_destroy(stalled);
}

// A watcher's link is quiet before the match and between feeds: one that stays is kept however long
// nothing is fed, and one that stops answering is let go within a watcher's silence limit.
TEST_F(Loopback, AQuietWatcherIsKeptAndOneThatStopsAnsweringIsCut) {
  std::unique_ptr<NetGuest> quiet = join(Role::Watcher);
  ASSERT_TRUE(quiet);
  const auto since = std::chrono::steady_clock::now();
  ENetHost* stalled = rawWatcher(server->port()).host;
  ASSERT_TRUE(stalled);
  ASSERT_EQ(newWatchers(2).size(), 2u);
  // Loose for a loaded machine, and far inside ENet's own timeout.
  const auto limit = std::chrono::milliseconds(kWatcherSilenceLimitMs);
  while (server->stats().dropped == 0 && std::chrono::steady_clock::now() < since + limit + std::chrono::seconds(4)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server->stats().dropped, 1u) << "a watcher that answered nothing was kept";
  std::this_thread::sleep_until(since + limit + std::chrono::seconds(2));
  EXPECT_EQ(quiet->status(), GuestStatus::Running) << quiet->reason();
  EXPECT_EQ(server->stats().dropped, 1u) << "a quiet watcher that answered was cut";
  enet_host_destroy(stalled);
}

// A thousand watchers joining would be a thousand lines: the host says how many watch once their
// count has changed, at most once a second, with how many came and went since.
TEST_F(Loopback, TheHostCountsItsWatchersInOneLineASecondAtMost) {
  using std::chrono::steady_clock;
  struct Said {
    steady_clock::time_point at;
    int watching = -1, joined = 0, left = 0;
  };
  std::mutex mutex;
  std::vector<Said> said;
  ServerConfig config;
  config.report = [&](const std::string& line) {
    Said s{steady_clock::now()};
    // A line may name joins, leaves or both; one format cannot tell "2 left" from "2 joined".
    if (line.find(" joined") != std::string::npos) {
      std::sscanf(line.c_str(), "%d watching: %d joined, %d left", &s.watching, &s.joined, &s.left);
    } else {
      std::sscanf(line.c_str(), "%d watching: %d left", &s.watching, &s.left);
    }
    std::lock_guard lock(mutex);
    said.push_back(s);
  };
  start(config);
  std::vector<std::unique_ptr<NetGuest>> watchers;
  for (int i = 0; i < 6; ++i) {
    watchers.push_back(join(Role::Watcher));
    ASSERT_TRUE(watchers.back());
  }
  watchers.resize(4);  // two leave
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(mutex);
    return !said.empty() && said.back().watching == 4;
  })) << "the count never came to 4";
  std::lock_guard lock(mutex);
  int joined = 0, left = 0;
  for (std::size_t i = 0; i < said.size(); ++i) {
    ASSERT_GE(said[i].watching, 0) << "line " << i << " is not a count";
    joined += said[i].joined;
    left += said[i].left;
    // Loose: each time is taken a little after its line was said.
    if (i > 0) {
      EXPECT_GE(said[i].at - said[i - 1].at, std::chrono::milliseconds(800)) << "line " << i;
    }
  }
  EXPECT_EQ(joined, 6);
  EXPECT_EQ(left, 2);
}

}  // namespace
}  // namespace ironfury::net
