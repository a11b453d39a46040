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

#include "display/display.h"
#include "display/sound.h"
#include "editions/editions.h"
#include "game/flow.h"
#include "platform/headless/headless_host.h"
#include "platform/net/net_guest.h"
#include "platform/net/net_server.h"
#include "platform/net/serving_host.h"
#include "tests/platform/net_forger.h"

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

  // Services `guest` until `done`; false when it ended or patience ran out.
  static bool serviceUntil(NetGuest& guest, Screen& picture, const std::function<bool()>& done) {
    GuestSound sound;
    for (const auto until = Clock::now() + kPatience; !done();) {
      bool changed = false;
      if (Clock::now() > until || guest.service(1, picture, changed, sound, 0) != GuestStatus::Running) return false;
    }
    return true;
  }

  std::vector<KeyText> keysUntil(std::size_t count) {
    std::vector<KeyText> keys;
    for (const auto until = Clock::now() + kPatience; keys.size() < count && Clock::now() < until;) {
      server->takeKeys(keys);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return keys;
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

TEST_F(Attack, KeysForgedFromTheGuestsAddressAreCountedAndNeverTyped) {
  std::unique_ptr<Forger> forge = forger();
  if (!forge && geteuid() != 0) GTEST_SKIP() << "forging another's datagrams takes a raw socket: run as root";
  ASSERT_TRUE(forge);
  std::string error;
  std::unique_ptr<NetGuest> guest = NetGuest::connect(config(Role::Player), error);
  ASSERT_TRUE(guest) << error;
  guest->sendKeys({"8"});
  ASSERT_EQ(keysUntil(1), std::vector<KeyText>{"8"});
  const Target target = posingAs(guest->connection(), localPort(guest->connection()));
  const std::vector<std::vector<std::uint8_t>> forgeries = {
      encode(Keys{{"\x1b", "8", "5"}}),            // as typed before the keys were sealed
      sealedUnder(ChannelKey{7}, Keys{{"\x1b"}}),  // sealed, under a key of its own
      {0xd0, 0x07, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},  // a later counter, no tag
  };
  std::uint16_t group = 1;
  for (const auto& f : forgeries) ASSERT_TRUE(forge->send(target, forgedDatagram(target, group++, f)));
  // ENet took each as the guest's own and handed it on: the count proves the forgeries arrived.
  for (const auto until = Clock::now() + kPatience; server->stats().forged < forgeries.size() && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(server->stats().forged, forgeries.size());
  guest->sendKeys({"6"});
  EXPECT_EQ(keysUntil(1), std::vector<KeyText>{"6"});  // nothing typed but the guest's own
  EXPECT_EQ(server->stats().dropped, 0u);
  std::printf("figure: %llu forged key datagrams from the guest's address counted, none typed\n",
              static_cast<unsigned long long>(server->stats().forged));
}

// The real game on the headless clock under a serving host. At each of the guest's moments the
// clock stands still until what the guest sent (and any forgeries before it) has reached the host,
// so a run is the same however slow the machine; a picture is kept every picture gap.
class GuestMoments : public HeadlessHost {
 public:
  struct Moment {
    Time at = 0;
    KeyText key;                                      // the real guest's
    std::vector<std::vector<std::uint8_t>> forgeries;  // sent just before it from its address
  };
  static constexpr Time kPictureGap = kTimeUnitsPerSecond / 20;

  GuestMoments(std::vector<ScriptedKey> hostKeys, Time until, const std::vector<Moment>& moments,
               const std::function<void(const Moment&)>& reach)
      : HeadlessHost(std::move(hostKeys), until) {
    for (Time t = 0; t < until; t += kPictureGap) addDump(t, [this](const Screen& s) { pictures.push_back(s); });
    for (const Moment& m : moments) addDump(m.at, [m, reach](const Screen&) { reach(m); });
  }

  void attachSound(SoundOutput& output) override { sound_ = &output; }
  void screenStarts(ScreenKind kind) override { screens.push_back(kind); }
  std::vector<TimelineEntry> soundLog() {
    std::vector<TimelineEntry> log;
    if (sound_) sound_->timelineSince(now(), 0, log);
    return log;
  }

  std::vector<Screen> pictures;
  std::vector<ScreenKind> screens;

 private:
  SoundOutput* sound_ = nullptr;
};

struct MatchRun {
  std::vector<Screen> pictures;
  std::vector<std::tuple<std::int64_t, Time, std::uint16_t, std::uint16_t, bool>> sound;
  std::vector<ScreenKind> screens;
  std::uint64_t forged = 0;
};

Time at(double s) { return static_cast<Time>(s * static_cast<double>(kTimeUnitsPerSecond)); }

// The host's player starts a match from the menu; the guest walks fighter 2 and leaves with Esc;
// `forge` (when given) sends each moment's forgeries first.
MatchRun matchWithAGuest(NetServer& server, Forger* forge) {
  MatchRun run;
  std::string error;
  std::unique_ptr<NetGuest> guest = NetGuest::connect({"127.0.0.1", server.port(), kPlay, Role::Player, EditionId::English,
                                                       kProtocolVersion, "127.0.0.1"}, error);
  EXPECT_TRUE(guest) << error;
  if (!guest) return run;
  std::atomic<std::size_t> arrivals{0};
  server.onKeysArrived([&] { ++arrivals; });
  Screen seen{};
  GuestSound heard;
  std::size_t sentForged = 0, sentReal = 0;
  const auto serviceGuestUntil = [&](const std::function<bool()>& done) {
    for (const auto until = Clock::now() + kPatience; !done() && Clock::now() < until;) {
      bool changed = false;
      guest->service(1, seen, changed, heard, 0);
    }
    return done();
  };
  const auto reach = [&](const GuestMoments::Moment& m) {
    if (forge) {
      const Target target = posingAs(guest->connection(), localPort(guest->connection()));
      std::uint16_t group = static_cast<std::uint16_t>(100 + sentForged);
      for (const auto& f : m.forgeries) EXPECT_TRUE(forge->send(target, forgedDatagram(target, group++, f)));
      sentForged += m.forgeries.size();
      EXPECT_TRUE(serviceGuestUntil([&] { return server.stats().forged >= sentForged; }))
          << server.stats().forged << " of " << sentForged << " forgeries counted";
    }
    guest->sendKeys({m.key});
    ++sentReal;
    EXPECT_TRUE(serviceGuestUntil([&] { return arrivals >= sentReal; })) << "the guest's key never arrived";
  };
  const std::vector<std::uint8_t> escape = encode(Keys{{"\x1b"}});
  const std::vector<GuestMoments::Moment> moments = {
      {at(2.0), "4", {encode(Keys{{"6", "6", "6"}})}},
      {at(2.1), "4", {sealedUnder(ChannelKey{7}, Keys{{"6"}}), escape}},
      {at(2.2), "4", {encode(Keys{{"5", "8"}})}},
      {at(3.0), "\x1b", {escape, sealedUnder(ChannelKey{3}, Keys{{"6", "\x1b"}})}},
  };
  // Past the title, then the menu's first row: a match.
  GuestMoments window({{at(0.5), " "}, {at(1.0), "5"}}, at(4.0), moments, reach);
  {
    ServingHost host(window, server, fighterOneKeys(kEnglishMatch));
    Display display(host);
    EXPECT_THROW(runGame(display, kEnglishEdition), RunStopped);
    for (const TimelineEntry& e : window.soundLog()) run.sound.emplace_back(e.startPeriod, e.end, e.divisor, e.periods, e.counted);
    display.endProgram();
  }
  server.onKeysArrived({});
  run.pictures = std::move(window.pictures);
  run.screens = std::move(window.screens);
  run.forged = server.stats().forged;
  return run;
}

TEST_F(Attack, KeysForgedFromTheGuestsAddressDuringAMatchChangeNoPixelNorToneOnTheHost) {
  std::unique_ptr<Forger> forge = forger();
  if (!forge && geteuid() != 0) GTEST_SKIP() << "forging another's datagrams takes a raw socket: run as root";
  ASSERT_TRUE(forge);
  const MatchRun plain = matchWithAGuest(*server, nullptr);
  // The same guest moments on a fresh server, forgeries first at each.
  ServerConfig again;
  again.port = 0;
  again.playCode = kPlay;
  again.watchCode = kWatch;
  std::string error;
  std::unique_ptr<NetServer> attacked = NetServer::start(again, error);
  ASSERT_TRUE(attacked) << error;
  const MatchRun forged = matchWithAGuest(*attacked, forge.get());
  // The guest's keys did play: a match, then the menu its Esc led back to.
  EXPECT_EQ(plain.screens, (std::vector<ScreenKind>{ScreenKind::AnyKey, ScreenKind::Menu, ScreenKind::Match, ScreenKind::Menu}));
  EXPECT_EQ(plain.forged, 0u);
  EXPECT_EQ(forged.forged, 6u);
  EXPECT_EQ(forged.screens, plain.screens);
  ASSERT_EQ(forged.pictures.size(), plain.pictures.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < plain.pictures.size(); ++i) differing += forged.pictures[i] != plain.pictures[i];
  EXPECT_EQ(differing, 0u) << "pictures differ out of " << plain.pictures.size();
  EXPECT_EQ(forged.sound, plain.sound);
  // Fighter 2 walked: the pictures before and after the guest's walk differ.
  EXPECT_NE(plain.pictures.at(39), plain.pictures.at(45));
  std::printf("figure: %llu forged key datagrams in a match counted; %zu pictures and %zu tones the same as without them\n",
              static_cast<unsigned long long>(forged.forged), plain.pictures.size(), plain.sound.size());
}

TEST_F(Attack, PicturesAndGoodbyesForgedFromTheHostsAddressChangeNothingOnAWatcher) {
  std::unique_ptr<Forger> forge = forger();
  if (!forge && geteuid() != 0) GTEST_SKIP() << "forging another's datagrams takes a raw socket: run as root";
  ASSERT_TRUE(forge);
  Screen shown{};
  shown[1234] = 5;
  server->offerPicture(shown);
  std::string error;
  std::unique_ptr<NetGuest> watcher = NetGuest::connect(config(Role::Watcher), error);
  ASSERT_TRUE(watcher) << error;
  Screen picture{};
  ASSERT_TRUE(serviceUntil(*watcher, picture, [&] { return picture == shown; }));
  PictureChange theirs{0, 0, 64, 64, std::vector<std::uint8_t>(64 * 64, 15)};
  const Target target = towards(watcher->connection(), localPort(watcher->connection()));
  const std::vector<std::vector<std::uint8_t>> forgeries = {
      encode(theirs), encode(Goodbye{}), sealedUnder(ChannelKey{9}, theirs), sealedUnder(ChannelKey{9}, Goodbye{}),
  };
  std::uint16_t group = 1;
  for (const auto& f : forgeries) ASSERT_TRUE(forge->send(target, forgedDatagram(target, group++, f)));
  ASSERT_TRUE(serviceUntil(*watcher, picture, [&] { return watcher->forgedDropped() == forgeries.size(); }))
      << "the watcher ended, or " << watcher->forgedDropped() << " forgeries arrived: " << watcher->reason();
  EXPECT_EQ(picture, shown);
  // It watches on.
  shown[4321] = 9;
  server->offerPicture(shown);
  EXPECT_TRUE(serviceUntil(*watcher, picture, [&] { return picture == shown; })) << watcher->reason();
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
