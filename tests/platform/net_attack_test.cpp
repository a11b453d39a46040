// Attacks of our own against a serving host on 127.0.0.x: forged datagrams from a guest's or the
// host's address, one address holding slots, half-open floods and streams of wrong codes.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include <unistd.h>

#include "editions/editions.h"
#include "platform/lockstep/key_message.h"
#include "platform/net/net_guest.h"
#include "platform/net/net_server.h"
#include "tests/platform/net_forger.h"
#include "tests/support/link_io.h"

namespace ironfury::net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPlay = "30571846";
constexpr const char* kWatch = "77120593";
// A bound on waiting for traffic on loopback, never a measure: a healthy run takes milliseconds.
constexpr auto kPatience = std::chrono::seconds(10);
// The real guest gets in within this while an attack runs.
constexpr auto kJoinBound = std::chrono::seconds(5);
constexpr double kJoinBoundMs = 5000;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

class Attack : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerConfig config;
    config.port = 0;
    config.playCode = kPlay;
    config.watchCode = kWatch;
    config.report = [this](const std::string& line) {
      std::lock_guard lock(linesMutex);
      lines.push_back(line);
    };
    std::string error;
    server = NetServer::start(config, error);
    ASSERT_TRUE(server) << error;
  }

  GuestConfig config(Role role, const char* from = "127.0.0.1", const char* code = nullptr) const {
    return GuestConfig{"127.0.0.1", server->port(), code ? code : (role == Role::Player ? kPlay : kWatch), role,
                       EditionId::English, kProtocolVersion, from};
  }

  // Waits for `done`; false when patience ran out.
  static bool waitUntil(const std::function<bool()>& done) {
    for (const auto until = Clock::now() + kPatience; !done();) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  static std::vector<std::vector<std::uint8_t>> drain(MatchLink& link) {
    std::vector<std::vector<std::uint8_t>> out;
    std::vector<std::uint8_t> d;
    while (link.receive(d)) out.push_back(d);
    return out;
  }

  // The real guest, from 127.0.0.1, with the right code: how long it took to get in, retrying.
  std::optional<double> realGuestJoins(std::unique_ptr<NetGuest>& guest) {
    const auto start = Clock::now();
    std::string error;
    while (!guest && Clock::now() - start < 2 * kJoinBound) guest = NetGuest::connect(config(Role::Player), error);
    if (!guest) return std::nullopt;
    return msSince(start);
  }

  // Runs `attack` (until told to stop) for `lead`, then has the real guest join while it goes on:
  // how long that took, checked against the bound.
  double realGuestJoinsDuring(const std::function<void(std::atomic<bool>& stop)>& attack, std::chrono::seconds lead) {
    std::atomic<bool> stop{false};
    std::thread attacker(attack, std::ref(stop));
    std::this_thread::sleep_for(lead);
    std::unique_ptr<NetGuest> guest;
    const std::optional<double> ms = realGuestJoins(guest);
    stop = true;
    attacker.join();
    EXPECT_TRUE(ms) << "the real guest never got in";
    EXPECT_LE(ms.value_or(0), kJoinBoundMs);
    return ms.value_or(-1);
  }

  std::unique_ptr<Forger> forger() {
    std::string error;
    std::unique_ptr<Forger> f = Forger::open(error);
    // Without root there is no raw socket: the tests skip; as root a forger that fails is a fault.
    if (!f && geteuid() == 0) ADD_FAILURE() << "the forger could not open a raw socket: " << error;
    return f;
  }

  std::size_t linesSaying(const std::string& what) {
    std::lock_guard lock(linesMutex);
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(what) != std::string::npos; }));
  }

  std::mutex linesMutex;
  std::vector<std::string> lines;  // the host's lines for its player
  std::unique_ptr<NetServer> server;
};

// Sealed under a key of the forger's own, with a counter ahead of any the connection has used.
std::vector<std::uint8_t> sealedUnder(const ChannelKey& key, const Message& m) {
  SealedChannel stranger{key, key, 1000};
  return seal(stranger, encode(m));
}

// A key datagram as the game sends it: seat 1's stream with `key` at `at` microseconds of game time.
std::vector<std::uint8_t> keyDatagram(const KeyText& key, lockstep::Microseconds at) {
  lockstep::KeyMessage m;
  m.sections.push_back({1, at + 1, 0, {{at, key}}});
  return lockstep::encode(m);
}

// An ENet group no honest end of a short test reaches, within ENet's first window of them.
constexpr std::uint16_t kFarGroup = 1000;

// Each forgery as plain and as sealed under a stranger's key, on both of ENet's channels.
std::vector<std::vector<std::uint8_t>> forgeriesOf(const Target& target, std::uint16_t& group, const Message& m) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const std::uint8_t channel : {std::uint8_t{0}, std::uint8_t{1}}) {
    out.push_back(forgedDatagram(target, group++, encode(m), channel));
    out.push_back(forgedDatagram(target, group++, sealedUnder(ChannelKey{7}, m), channel));
  }
  return out;
}

TEST_F(Attack, GameDatagramsForgedFromTheGuestsAddressAreCountedAndNeverReachTheGame) {
  std::unique_ptr<Forger> forge = forger();
  if (!forge && geteuid() != 0) GTEST_SKIP() << "forging another's datagrams takes a raw socket: run as root";
  ASSERT_TRUE(forge);
  std::string error;
  std::unique_ptr<NetGuest> guest = NetGuest::connect(config(Role::Player), error);
  ASSERT_TRUE(guest) << error;
  guest->send(keyDatagram("8", 1000));
  std::vector<std::vector<std::uint8_t>> arrived;
  ASSERT_TRUE(waitUntil([&] { return !(arrived = drain(*server)).empty(); }));
  const Target target = posingAs(guest->connection(), localPort(guest->connection()));
  // ENet groups far ahead of the few the guest used, in the same window, so ENet hands each on.
  std::uint16_t group = kFarGroup;
  std::vector<std::vector<std::uint8_t>> forgeries = forgeriesOf(target, group, GameDatagram{keyDatagram("\x1b", 2000)});
  // A later counter, and no tag.
  forgeries.push_back(forgedDatagram(target, group++, std::vector<std::uint8_t>{0xd0, 7, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5,
                                                                                 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
  for (const auto& f : forgeries) ASSERT_TRUE(forge->send(target, f));
  // ENet took each as the guest's own and handed it on: the count proves the forgeries arrived.
  waitUntil([&] { return server->stats().forged >= forgeries.size(); });
  EXPECT_EQ(server->stats().forged, forgeries.size());
  guest->send(keyDatagram("6", 3000));
  ASSERT_TRUE(waitUntil([&] {
    for (auto& d : drain(*server)) arrived.push_back(d);
    return arrived.size() >= 2;
  }));
  // Nothing reached the game but the guest's own.
  EXPECT_EQ(arrived, (std::vector<std::vector<std::uint8_t>>{keyDatagram("8", 1000), keyDatagram("6", 3000)}));
  EXPECT_EQ(server->stats().dropped, 0u);
  std::printf("figure: %llu forged game datagrams from the guest's address counted, none reached the game\n",
              static_cast<unsigned long long>(server->stats().forged));
}

Time at(double s) { return static_cast<Time>(s * static_cast<double>(kTimeUnitsPerSecond)); }

TEST_F(Attack, KeysForgedFromTheGuestsAddressDuringAMatchTypeNothingOnEitherMachine) {
  std::unique_ptr<Forger> forge = forger();
  if (!forge && geteuid() != 0) GTEST_SKIP() << "forging another's datagrams takes a raw socket: run as root";
  ASSERT_TRUE(forge);
  std::string error;
  std::unique_ptr<NetGuest> guest = NetGuest::connect(config(Role::Player), error);
  ASSERT_TRUE(guest) << error;
  std::optional<std::vector<Time>> trips;
  ASSERT_TRUE(waitUntil([&] { return (trips = server->playerRoundTrips()).has_value(); }));
  const Time delay = 2 * lockstep::kRefreshPeriod;
  const auto hostZero = server->startMatch(delay, (*trips)[0]);
  const std::optional<GuestStart> start = guest->awaitStart(kPatience);
  ASSERT_TRUE(start);
  lockstep::LockstepSettings settings;
  settings.inputDelay = delay;
  settings.until = at(4.0);
  // The host's player starts a match; the guest walks fighter 2 and takes it back.
  const std::vector<testing::TimedKey> hostKeys = {{at(0.5), " "}, {at(1.0), "5"}};
  const std::vector<testing::TimedKey> guestKeys = {{at(2.0), "4"}, {at(2.1), "4"}, {at(2.2), "6"}, {at(3.0), "6"}};
  std::atomic<bool> playing{true};
  std::size_t sent = 0;
  // Meanwhile, from the guest's address: the keys that leave the match and quit, plain and sealed
  // under a stranger's key, on both channels, a few times a second. Each takes an ENet group just
  // ahead of the guest's own, as one who sees the traffic would, so that ENet hands it on.
  std::thread forgery([&] {
    const Target target = posingAs(guest->connection(), localPort(guest->connection()));
    for (int i = 0; playing && i < 12; ++i) {
      const lockstep::Microseconds when = 1'500'000 + 200'000 * i;
      std::uint16_t group = 0;
      guest->peek([&](const ENetPeer& peer) { group = static_cast<std::uint16_t>(peer.outgoingUnsequencedGroup + 4); });
      for (const KeyText& key : {KeyText("\x1b"), KeyText("8"), KeyText("5")}) {
        for (const auto& f : forgeriesOf(target, group, GameDatagram{keyDatagram(key, when)})) {
          if (forge->send(target, f)) ++sent;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  testing::MachineResult onGuest;
  std::thread guestMachine([&] {
    lockstep::LockstepSettings own = settings;
    own.seat = 1;
    onGuest = testing::playOverLink(*guest, kEnglishEdition, own, guestKeys, start->gameTimeZero);
  });
  lockstep::LockstepSettings own = settings;
  own.seat = 0;
  const testing::MachineResult onHost = testing::playOverLink(*server, kEnglishEdition, own, hostKeys, hostZero);
  guestMachine.join();
  playing = false;
  forgery.join();
  ASSERT_TRUE(onHost.reachedEnd) << onHost.failure;
  ASSERT_TRUE(onGuest.reachedEnd) << onGuest.failure;
  EXPECT_FALSE(onHost.desync);
  // Most reached the host's own check (ENet drops one the guest's own group beat to it).
  EXPECT_GT(sent, 0u);
  EXPECT_LE(server->stats().forged, sent);
  EXPECT_GE(server->stats().forged, sent / 2);
  // Both machines typed the players' keys and no other, at the same game times.
  EXPECT_TRUE(testing::sameKeysTyped(onHost.typed, onGuest.typed));
  std::vector<KeyText> typed, scripted;
  for (const lockstep::TypedKey& k : onHost.typed) typed.push_back(onHost.streams[static_cast<std::size_t>(k.seat)].keys.at(k.seq).text);
  for (const auto* keys : {&hostKeys, &guestKeys}) {
    for (const testing::TimedKey& k : *keys) scripted.push_back(k.key);
  }
  std::sort(typed.begin(), typed.end());
  std::sort(scripted.begin(), scripted.end());
  EXPECT_EQ(typed, scripted);
  EXPECT_EQ(onHost.screen, onGuest.screen);
  EXPECT_EQ(onHost.sound.size(), onGuest.sound.size());
  EXPECT_GT(onHost.agreedChecks, 0u);
  std::printf("figure: %zu forged key datagrams during a match, %llu reached the seal and were dropped; %zu keys typed on "
              "each machine, the same\n", sent, static_cast<unsigned long long>(server->stats().forged), onHost.typed.size());
}

TEST_F(Attack, MessagesAndGoodbyesForgedFromTheHostsAddressChangeNothingOnAWatcher) {
  std::unique_ptr<Forger> forge = forger();
  if (!forge && geteuid() != 0) GTEST_SKIP() << "forging another's datagrams takes a raw socket: run as root";
  ASSERT_TRUE(forge);
  std::string error;
  std::unique_ptr<NetGuest> watcher = NetGuest::connect(config(Role::Watcher), error);
  ASSERT_TRUE(watcher) << error;
  int taken = 0;
  ASSERT_TRUE(waitUntil([&] { return server->takeNewWatcher(taken); }));
  server->sendToWatcher(taken, std::vector<std::uint8_t>{1, 2, 3});
  std::vector<std::vector<std::uint8_t>> heard;
  ASSERT_TRUE(waitUntil([&] { return !(heard = drain(*watcher)).empty(); }));
  const Target target = towards(watcher->connection(), localPort(watcher->connection()));
  std::uint16_t group = kFarGroup;
  std::vector<std::vector<std::uint8_t>> forgeries = forgeriesOf(target, group, WatcherMessage{{6, 6, 6}});
  for (auto& f : forgeriesOf(target, group, Goodbye{})) forgeries.push_back(std::move(f));
  for (auto& f : forgeriesOf(target, group, MatchStart{0, 0, 0})) forgeries.push_back(std::move(f));
  for (const auto& f : forgeries) ASSERT_TRUE(forge->send(target, f));
  ASSERT_TRUE(waitUntil([&] { return watcher->forgedDropped() == forgeries.size() || watcher->status() != GuestStatus::Running; }))
      << watcher->forgedDropped() << " forgeries arrived";
  EXPECT_EQ(watcher->status(), GuestStatus::Running) << watcher->reason();
  EXPECT_TRUE(drain(*watcher).empty());
  EXPECT_FALSE(watcher->awaitStart(std::chrono::milliseconds(0)));
  // It watches on.
  server->sendToWatcher(taken, std::vector<std::uint8_t>{4});
  ASSERT_TRUE(waitUntil([&] { return !(heard = drain(*watcher)).empty(); }));
  EXPECT_EQ(heard, std::vector<std::vector<std::uint8_t>>{{4}});
}

// An attacker's ENet host at `from` that connects `count` times and keeps every connection it gets,
// reconnecting whenever one is cut; `held` is how many it had kept for a while when told to stop
// (the host cuts those over the address's share within milliseconds).
void holdSlots(const char* from, std::uint16_t port, std::size_t count, std::atomic<bool>& stop,
               std::atomic<std::size_t>& held) {
  ENetAddress local{};
  enet_address_set_host_ip(&local, from);
  ENetHost* host = enet_host_create(&local, count, 1, 0, 0);
  if (!host) return;
  host->checksum = enet_crc32;
  ENetAddress target{};
  enet_address_set_host_ip(&target, "127.0.0.1");
  target.port = port;
  for (std::size_t i = 0; i < count; ++i) enet_host_connect(host, &target, 1, 0);
  std::map<ENetPeer*, Clock::time_point> since;
  while (!stop) {
    ENetEvent event;
    if (enet_host_service(host, &event, 5) <= 0) continue;
    if (event.type == ENET_EVENT_TYPE_CONNECT) since[event.peer] = Clock::now();
    if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
      since.erase(event.peer);
      enet_host_connect(host, &target, 1, 0);
    }
    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
  }
  held = static_cast<std::size_t>(std::count_if(since.begin(), since.end(), [](const auto& p) {
    return Clock::now() - p.second > std::chrono::milliseconds(200);
  }));
  enet_host_destroy(host);
}

TEST_F(Attack, TheRealGuestGetsInWhileAnAddressHoldsAllTheSlotsItCan) {
  std::atomic<std::size_t> held{0};
  const double ms = realGuestJoinsDuring(
      [&](std::atomic<bool>& stop) { holdSlots("127.0.0.2", server->port(), 64, stop, held); }, std::chrono::seconds(1));
  const std::size_t most = server->stats().mostHeldByOne;
  EXPECT_LE(most, AdmissionRules{}.handshakesPerAddress);  // it never proves a code
  EXPECT_GT(most, 0u);  // the attack did hold some: the check above is not idle
  std::printf("figure: one address asking for 64 connections held at most %zu slots (%zu on its side); "
              "the real guest got in after %.0f ms\n", most, held.load(), ms);
}

// Attackers' ENet hosts, one at each of `addresses`, that send connection requests and never
// answer the host's reply: connections ENet never reports. Fresh ones every tenth of a second.
void halfOpenFlood(std::vector<std::string> addresses, std::uint16_t port, std::atomic<bool>& stop,
                   std::atomic<std::size_t>& sent) {
  std::vector<ENetHost*> hosts;
  ENetAddress target{};
  enet_address_set_host_ip(&target, "127.0.0.1");
  target.port = port;
  while (!stop) {
    for (const std::string& from : addresses) {
      ENetAddress local{};
      enet_address_set_host_ip(&local, from.c_str());
      ENetHost* host = enet_host_create(&local, 4, 1, 0, 0);
      if (!host) continue;
      host->checksum = enet_crc32;
      for (int i = 0; i < 4; ++i) enet_host_connect(host, &target, 1, 0);
      enet_host_flush(host);
      sent += 4;
      hosts.push_back(host);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (ENetHost* host : hosts) enet_host_destroy(host);
}

TEST_F(Attack, TheRealGuestGetsInDuringAFloodOfHalfOpenConnections) {
  std::atomic<std::size_t> sent{0};
  // Enough addresses, at ENet's own cap on each, to take every slot ENet has.
  std::vector<std::string> addresses;
  for (int i = 20; i < 32; ++i) addresses.push_back("127.0.0." + std::to_string(i));
  // Past the deadline of the first ones.
  const double ms = realGuestJoinsDuring(
      [&](std::atomic<bool>& stop) { halfOpenFlood(addresses, server->port(), stop, sent); }, std::chrono::seconds(6));
  // The host's player hears of the flood in a few lines, not thousands.
  EXPECT_GT(linesSaying("turned away"), 0u);
  EXPECT_LE(linesSaying("turned away"), 10u);
  EXPECT_EQ(linesSaying("the second player joined from 127.0.0.1"), 1u);
  std::printf("figure: %zu half-open requests from %zu addresses; the real guest got in after %.0f ms\n", sent.load(),
              addresses.size(), ms);
}

TEST_F(Attack, TheRealGuestGetsInDuringAStreamOfWrongCodesFromOtherAddresses) {
  const std::vector<std::string> addresses = {"127.0.0.7", "127.0.0.8", "127.0.0.9", "127.0.0.10", "127.0.0.11", "127.0.0.12"};
  std::atomic<std::size_t> tries{0};
  const auto stream = [&](std::atomic<bool>& stop) {
    std::vector<std::thread> attackers;
    for (const std::string& from : addresses) {
      attackers.emplace_back([&, from] {
        const GuestConfig wrong = config(Role::Player, from.c_str(), "00000000");
        while (!stop) {
          std::string error;
          NetGuest::connect(wrong, error);
          ++tries;
        }
      });
    }
    for (std::thread& t : attackers) t.join();
  };
  const double ms = realGuestJoinsDuring(stream, std::chrono::seconds(1));
  // Each address was held to its own few wrong codes.
  EXPECT_LE(server->stats().wrongCodes, addresses.size() * AdmissionRules{}.wrongCodesPerAddress);
  std::printf("figure: %zu wrong-code tries from %zu addresses, %zu reached the exchange; the real guest got in after %.0f ms\n",
              tries.load(), addresses.size(), server->stats().wrongCodes, ms);
}

}  // namespace
}  // namespace ironfury::net
