// The serving and joining ends together on 127.0.0.1: seats, refusals, and what crosses.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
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

  // Services the guest until `done` holds; false when the connection ended or patience ran out.
  bool serviceUntil(NetGuest& guest, Screen& picture, GuestSound& sound, const std::function<bool()>& done,
                    GuestStatus* ended = nullptr) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      bool changed = false;
      const GuestStatus status = guest.service(1, picture, changed, sound, 0);
      if (status != GuestStatus::Running) {
        if (ended) *ended = status;
        return false;
      }
    }
    return true;
  }

  std::vector<KeyText> keysUntil(std::size_t count) {
    std::vector<KeyText> keys;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (keys.size() < count && std::chrono::steady_clock::now() < until) {
      server->takeKeys(keys);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return keys;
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

Screen stripes(std::uint8_t colour) {
  Screen s{};
  for (std::size_t i = 0; i < s.size(); i += 7) s[i] = colour;
  return s;
}

TEST_F(Loopback, ANewcomerGetsTheWholePictureThenEachChangeAndRecord) {
  server->offerPicture(stripes(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the network thread take it
  std::unique_ptr<NetGuest> guest = join();
  ASSERT_TRUE(guest);
  Screen picture{};
  GuestSound sound;
  ASSERT_TRUE(serviceUntil(*guest, picture, sound, [&] { return picture == stripes(3); }));
  Screen next = stripes(3);
  next[640 * 100 + 320] = 12;
  server->offerPicture(next);
  server->offerRecord({40, 0, 1193, 9, true});
  server->offerRecord({49, 0, 2000, 3, false});
  server->offerCut(45 * kTimeUnitsPerSoundPeriod);
  std::vector<TimelineEntry> heard;
  ASSERT_TRUE(serviceUntil(*guest, picture, sound, [&] {
    sound.timelineSince(0, 0, heard);
    return picture == next && heard.size() == 2 && heard[0].end < (heard[0].startPeriod + 9) * kTimeUnitsPerSoundPeriod;
  }));
  EXPECT_EQ(heard[1].startPeriod, heard[0].startPeriod + 9);
  EXPECT_EQ(heard[0].divisor, 1193);
  EXPECT_EQ(heard[1].divisor, 2000);
}

TEST_F(Loopback, TheGuestsKeysArriveInOrderAndAWatchersGoNowhere) {
  std::unique_ptr<NetGuest> watcher = join(Role::Watcher);
  std::unique_ptr<NetGuest> guest = join();
  ASSERT_TRUE(guest && watcher);
  watcher->sendKeys({"8", "2", "5"});
  std::vector<KeyText> typed;
  for (int round = 0; round < 3; ++round) {
    for (const char* k : {"8", "q", "2", "a", "/", "z", "x", "w", "s", "0", "\x1b", "4", "6"}) typed.emplace_back(k);
  }
  typed.emplace_back(std::string("\0H", 2));
  guest->sendKeys(typed);  // more than one message's worth
  // Fighter 1's keys too: the serving host drops them, and only in a match.
  EXPECT_EQ(keysUntil(typed.size()), typed);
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
      {"other version", {"127.0.0.1", server->port(), kDigits, Role::Watcher, EditionId::English, kProtocolVersion + 1, {}},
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

// A host of our own that runs the exchange with the code it guesses and welcomes whoever answers.
void impostorHost(ENetHost* host, const char* guess, std::atomic<bool>& done) {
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
    const std::vector<std::uint8_t> bytes = encode(*reply);
    enet_peer_send(event.peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
  }
}

TEST_F(Loopback, TheGuestRefusesAnImpostor) {
  ASSERT_EQ(enet_initialize(), 0);
  ENetAddress address{ENET_HOST_ANY, 0};
  ENetHost* fake = enet_host_create(&address, 2, 1, 0, 0);
  ASSERT_TRUE(fake);
  fake->checksum = enet_crc32;
  const struct {
    const char* guess;
    bool welcomed;
  } cases[] = {{"00000001", false}, {kDigits, true}};  // the right guess: the check works
  for (const auto& c : cases) {
    std::atomic<bool> done{false};
    std::thread impostor(impostorHost, fake, c.guess, std::ref(done));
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
  second->sendKeys({"8"});
  EXPECT_EQ(keysUntil(1), std::vector<KeyText>{"8"});
}

TEST_F(Loopback, AMalformedMessageEndsThatPeerAloneAndOutOfTurnToo) {
  ENetAddress address{};
  ENetHost* raw = rawHost(2, address);
  ASSERT_TRUE(raw);
  const std::vector<std::vector<std::uint8_t>> junk = {
      {0xff, 1, 2, 3},            // no such kind
      encode(Goodbye{}),          // well formed, but not a guest's to send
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
  guest->sendKeys({"6"});
  EXPECT_EQ(keysUntil(1), std::vector<KeyText>{"6"});
}

TEST_F(Loopback, TheHostsEndReachesEveryPeerAsAGoodbye) {
  std::unique_ptr<NetGuest> guest = join(), watcher = join(Role::Watcher);
  ASSERT_TRUE(guest && watcher);
  server->finish();
  Screen picture{};
  GuestSound sound;
  for (NetGuest* peer : {guest.get(), watcher.get()}) {
    GuestStatus ended = GuestStatus::Running;
    EXPECT_FALSE(serviceUntil(*peer, picture, sound, [] { return false; }, &ended));
    EXPECT_EQ(ended, GuestStatus::HostEnded);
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

}  // namespace
}  // namespace ironfury::net
