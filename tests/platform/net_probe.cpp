// Test tool: one machine of a match over the real network, headless: the real game under the
// lockstep host with scripted keys, for the tests with real processes.
//
//   net_probe host PORT PLAY WATCH SECS [KEYS [DELAY_MS [THEIRS]]]  the host's player (fighter 1):
//                                        serves with the codes PLAY and WATCH, waits for its second
//                                        player, starts the match (DELAY_MS 0: the delay measured)
//                                        and types its script of KEYS keys; the second player's
//                                        script has THEIRS keys (default KEYS; 0 for a window's)
//   net_probe join HOST PORT CODE SECS [KEYS]  the second player, typing its own script
//   net_probe watch HOST PORT CODE SECS [FROM [KEYS]]  a watcher of the match (sending from the address
//                                        FROM), of players with scripts of KEYS keys
//   net_probe watchers HOST PORT CODE SECS N [FIRST]  N watchers in this one process, from the
//                                        addresses FIRST (default 127.0.1.2) and on, each its own;
//                                        they only take what arrives (no game runs) for SECS seconds
//                                        of wall time, then say how many joined and what they got
//   net_probe older HOST PORT CODE       a player of the protocol's version before, which must be
//                                        refused with a line saying to update the game
//   net_probe junk HOST PORT COUNT SECS  sends at most COUNT datagrams of noise for at most SECS
//
// Before the mode, `--key-gap MS` or `--key-gap LO-HI` spaces each player's fight keys MS apart,
// or at random from LO to HI ms (the same on every run): as a player types, rather than the
// default 30 ms. Every machine of one match must be given the same.
//
// The host admits NET_PROBE_MAX_WATCHERS watchers when that is set, else the game's own number.
//
// A machine plays until game time SECS and prints what it ended on: the picture's and the sound's
// hashes, the keys typed (each seat's script must be typed whole, in order, and nothing else), and
// its stalls. Each exits 0 when what it checks holds, else 1 with one line saying what did not.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "editions/editions.h"
#include "platform/lockstep/seat_keys.h"
#include "platform/lockstep/input_delay.h"
#include "platform/net/net_guest.h"
#include "platform/net/net_server.h"
#include "tests/support/link_io.h"

namespace {

using namespace ironfury;
using namespace ironfury::net;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(60);  // a bound, far beyond any healthy run
constexpr int kDefaultKeys = 300;
// The host's player leaves the title and starts a match; then both players fight. Neither ever
// leaves the match (Esc), and fighter 2's keys are those the menu does not take.
constexpr Time kFirstFightKey = 1500 * kTimeUnitsPerMillisecond;
constexpr Time kDefaultKeyGap = 30 * kTimeUnitsPerMillisecond;
const std::vector<KeyText> kFighterOne = {"q", "z", "w", "x", "a", "s"};
const std::vector<KeyText> kFighterTwo = {"4", "6", "/", "0"};

int failed(const std::string& why) {
  std::fprintf(stderr, "net_probe: %s\n", why.c_str());
  return 1;
}

Time seconds(const char* text) { return static_cast<Time>(std::atof(text) * static_cast<double>(kTimeUnitsPerSecond)); }

// How far apart one player's fight keys come: from `least` to `most`, at random between.
struct KeyGap {
  Time least = kDefaultKeyGap;
  Time most = kDefaultKeyGap;
};

// "MS" or "LO-HI", in whole milliseconds, at least 1 and LO at most HI.
std::optional<KeyGap> keyGapOf(const std::string& text) {
  const auto number = [](const std::string& t) -> std::optional<Time> {
    if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const Time ms = std::stol(t);
    return ms > 0 ? std::optional<Time>(ms * kTimeUnitsPerMillisecond) : std::nullopt;
  };
  const std::size_t dash = text.find('-');
  const std::optional<Time> least = number(text.substr(0, dash));
  const std::optional<Time> most = dash == std::string::npos ? least : number(text.substr(dash + 1));
  if (!least || !most || *least > *most) return std::nullopt;
  return KeyGap{*least, *most};
}

// A seat's script: `count` keys, the same on every run, spread from the match's start.
std::vector<testing::TimedKey> script(int seat, int count, const KeyGap& gap) {
  std::vector<testing::TimedKey> keys;
  std::mt19937 random(static_cast<unsigned>(17 + seat));
  const std::vector<KeyText>& fighter = seat == 0 ? kFighterOne : kFighterTwo;
  if (seat == 0) {
    keys.push_back({500 * kTimeUnitsPerMillisecond, " "});
    keys.push_back({1000 * kTimeUnitsPerMillisecond, "5"});
  }
  std::uniform_int_distribution<Time> gaps(gap.least, gap.most);
  // The second player's keys fall between the first's.
  Time at = kFirstFightKey + (seat == 0 ? 0 : gap.least / 2) + static_cast<Time>(keys.size()) * gap.least;
  for (int i = static_cast<int>(keys.size()); i < count; ++i) {
    keys.push_back({at, fighter[random() % fighter.size()]});
    at += gap.least == gap.most ? gap.least : gaps(random);
  }
  return keys;
}

std::uint64_t fnv(std::uint64_t h, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xff)) * 1099511628211ull;
  return h;
}

// What the machine ended on; fails unless it reached the end with every script typed whole.
int report(const testing::MachineResult& r, const KeyGap& gap, int keysEach, int theirs = -1) {
  const std::array<int, lockstep::kSeats> counts = {keysEach, theirs < 0 ? keysEach : theirs};
  if (r.desync) return failed(r.desync->what());
  if (!r.reachedEnd) return failed("the match ended early: " + r.failure);
  std::uint64_t picture = 14695981039346656037ull, sound = picture;
  for (const std::uint8_t p : r.screen) picture = fnv(picture, p);
  for (const TimelineEntry& e : r.sound) {
    sound = fnv(fnv(fnv(sound, static_cast<std::uint64_t>(e.startPeriod)), e.divisor), e.periods);
  }
  for (int seat = 0; seat < lockstep::kSeats; ++seat) {
    const std::vector<testing::TimedKey> wanted = script(seat, counts[static_cast<std::size_t>(seat)], gap);
    const lockstep::KeyStream& stream = r.streams[static_cast<std::size_t>(seat)];
    if (stream.keys.size() != wanted.size()) {
      return failed("seat " + std::to_string(seat + 1) + ": " + std::to_string(stream.keys.size()) + " keys of " +
                    std::to_string(wanted.size()));
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (stream.keys[i].text != wanted[i].key) return failed("seat " + std::to_string(seat + 1) + ": key " + std::to_string(i) + " differs");
    }
  }
  // Every key reached the game; one its buffer had no room for (the game reads its keys only now
  // and then) is dropped the same on every machine, and its place in the hash.
  std::size_t dropped = 0;
  for (const lockstep::TypedKey& k : r.typed) {
    dropped += k.dropped ? 1 : 0;
    picture = fnv(fnv(picture, static_cast<std::uint64_t>(k.gameAt)), k.dropped);
  }
  const std::size_t wantedTyped = static_cast<std::size_t>(counts[0] + counts[1]);
  if (r.typed.size() != wantedTyped) {
    return failed(std::to_string(r.typed.size()) + " keys typed of " + std::to_string(wantedTyped));
  }
  std::printf("net_probe: picture %016llx sound %016llx keys %zu (%zu dropped by the game) stalls %zu checks %zu/%zu\n",
              static_cast<unsigned long long>(picture), static_cast<unsigned long long>(sound), r.typed.size(), dropped,
              r.stats.stalls, r.agreedChecks, r.checks);
  return 0;
}

// How long each of this machine's own keys took from its press to the yield point that typed it:
// a headless machine's picture.
void printKeyLatency(const testing::MachineResult& r, int seat) {
  std::vector<Time> typedAt;
  for (const lockstep::TypedKey& k : r.typed) {
    if (k.seat == seat) typedAt.push_back(k.realAt);
  }
  std::vector<double> ms;
  for (std::size_t i = 0; i < typedAt.size() && i < r.pressed.size(); ++i) {
    ms.push_back(static_cast<double>(typedAt[i] - r.pressed[i]) / kTimeUnitsPerMillisecond);
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
  std::printf("net_probe: own key to picture median %.1f p99 %.1f max %.1f ms over %zu keys\n", at(0.5), at(0.99), ms.back(),
              ms.size());
}

lockstep::LockstepSettings settingsFor(std::optional<int> seat, Time inputDelay, Time until) {
  lockstep::LockstepSettings s;
  s.seat = seat;
  s.inputDelay = inputDelay;
  s.until = until;
  s.barredInMatch = lockstep::othersFighterKeys(kEnglishMatch);
  return s;
}

// `delayMs` 0: the delay chosen from the measured round trip.
int host(std::uint16_t port, const std::string& play, const std::string& watch, Time until, const KeyGap& gap, int keys,
         unsigned delayMs, int theirs) {
  if (!startCrypto()) return failed("cannot start the network");
  ServerConfig config;
  config.port = port;
  config.playCode = codeDigits(play).value_or("");
  config.watchCode = codeDigits(watch).value_or("");
  if (const char* most = std::getenv("NET_PROBE_MAX_WATCHERS")) config.admission.maxWatchers = std::strtoul(most, nullptr, 10);
  config.report = [](const std::string& line) { std::fprintf(stderr, "net_probe: %s\n", line.c_str()); };
  std::string error;
  std::unique_ptr<NetServer> server = NetServer::start(config, error);
  if (!server) return failed(error);
  std::fprintf(stderr, "net_probe: serving on UDP port %u\n", static_cast<unsigned>(server->port()));
  std::optional<std::vector<Time>> trips;
  for (const auto giveUp = Clock::now() + kPatience; !(trips = server->playerRoundTrips());) {
    if (Clock::now() > giveUp) return failed("no second player came");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::optional<Time> asked = delayMs ? std::optional<Time>(Time{delayMs} * kTimeUnitsPerMillisecond) : std::nullopt;
  const lockstep::DelayChoice delay = lockstep::chooseInputDelay(*trips, lockstep::LockstepSettings{}.sendInterval, asked);
  const auto zero = server->startMatch(delay.delay, delay.roundTrip);
  std::fprintf(stderr, "net_probe: round trip %.3f ms, input delay %.3f ms\n",
               static_cast<double>(delay.roundTrip) / kTimeUnitsPerMillisecond,
               static_cast<double>(delay.delay) / kTimeUnitsPerMillisecond);
  const testing::MachineResult r =
      testing::playOverLink(*server, kEnglishEdition, settingsFor(0, delay.delay, until), script(0, keys, gap), zero);
  server->finish();
  printKeyLatency(r, 0);
  const ServerStats stats = server->stats();
  std::fprintf(stderr, "net_probe: forged %llu, overflowed %llu, watchers cut %zu\n",
               static_cast<unsigned long long>(stats.forged), static_cast<unsigned long long>(stats.overflowed),
               stats.watchersCut);
  return report(r, gap, keys, theirs);
}

std::unique_ptr<NetGuest> joinAs(const char* address, std::uint16_t port, const std::string& code, Role role,
                                 std::uint16_t version, const char* from) {
  std::string error;
  std::unique_ptr<NetGuest> guest = NetGuest::connect(
      {address, port, codeDigits(code).value_or(""), role, EditionId::English, version, from}, error);
  if (!guest) failed(error);
  return guest;
}

int join(const char* address, std::uint16_t port, const std::string& code, Time until, const KeyGap& gap, int keys,
         std::optional<int> seat, const char* from = "") {
  std::unique_ptr<NetGuest> guest = joinAs(address, port, code, seat ? Role::Player : Role::Watcher, kProtocolVersion, from);
  if (!guest) return 1;
  const auto joined = Clock::now();
  const std::optional<GuestStart> start = guest->awaitStart(kPatience);
  if (!start) return failed("no start: " + guest->reason());
  const testing::MachineResult r = testing::playOverLink(
      *guest, kEnglishEdition, settingsFor(seat, start->inputDelay, until), seat ? script(*seat, keys, gap) : std::vector<testing::TimedKey>{},
      start->gameTimeZero);
  const double secs = std::chrono::duration<double>(Clock::now() - joined).count();
  std::printf("net_probe: %.0f bytes/s received\n", static_cast<double>(guest->bytesReceived()) / secs);
  guest->leave();
  if (seat) printKeyLatency(r, *seat);
  return report(r, gap, keys);
}

// The `index`th address from `first` on, skipping each block's network and broadcast ends.
std::string nthAddress(const std::string& first, int index) {
  in_addr a{};
  if (inet_pton(AF_INET, first.c_str(), &a) != 1) return first;
  std::uint32_t host = ntohl(a.s_addr);
  for (int i = 0; i < index; ++i) {
    do ++host;
    while ((host & 0xff) == 0 || (host & 0xff) == 1 || (host & 0xff) == 255);
  }
  a.s_addr = htonl(host);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Joins one watcher, trying again while the host is full of handshakes (or slow to answer).
std::unique_ptr<NetGuest> joinWatcher(const GuestConfig& config, Clock::time_point giveUp) {
  std::string error;
  for (;;) {
    if (std::unique_ptr<NetGuest> guest = NetGuest::connect(config, error)) return guest;
    if (Clock::now() > giveUp) {
      failed("a watcher from " + config.from + " could not join: " + error);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

constexpr int kJoiningAtOnce = 16;  // under the host's handshake slots

int manyWatchers(const char* address, std::uint16_t port, const std::string& code, double secs, int count,
                 const std::string& first) {
  if (!startCrypto()) return failed("cannot start the network");
  const auto began = Clock::now();
  const auto end = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
  std::vector<std::unique_ptr<NetGuest>> guests(static_cast<std::size_t>(count));
  std::vector<Clock::time_point> joinedAt(guests.size());
  std::atomic<int> next{0};
  std::vector<std::thread> joining;
  for (int t = 0; t < std::min(kJoiningAtOnce, count); ++t) {
    joining.emplace_back([&] {
      for (int i; (i = next++) < count;) {
        const GuestConfig config{address, port, codeDigits(code).value_or(""), Role::Watcher, EditionId::English,
                                 kProtocolVersion, nthAddress(first, i)};
        guests[static_cast<std::size_t>(i)] = joinWatcher(config, began + kPatience);
        joinedAt[static_cast<std::size_t>(i)] = Clock::now();
      }
    });
  }
  for (std::thread& t : joining) t.join();
  const auto joined = std::count_if(guests.begin(), guests.end(), [](const auto& g) { return g != nullptr; });
  std::printf("net_probe: %ld watchers joined of %d in %.1f s\n", static_cast<long>(joined), count,
              std::chrono::duration<double>(Clock::now() - began).count());
  std::fflush(stdout);
  std::vector<std::uint8_t> message;
  while (Clock::now() < end) {
    for (const auto& g : guests) {
      while (g && g->receive(message)) {
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::uint64_t bytes = 0;
  double watcherSeconds = 0;
  std::size_t lost = 0;
  std::string firstLost;
  const auto stop = Clock::now();
  for (std::size_t i = 0; i < guests.size(); ++i) {
    if (!guests[i]) continue;
    if (guests[i]->status() != GuestStatus::Running && lost++ == 0) firstLost = guests[i]->reason();
    bytes += guests[i]->bytesReceived();
    watcherSeconds += std::chrono::duration<double>(stop - joinedAt[i]).count();
    guests[i]->leave();
  }
  std::printf("net_probe: %.1f bytes/s to each watcher (%llu bytes over %.0f watcher-seconds), %zu lost\n",
              watcherSeconds > 0 ? static_cast<double>(bytes) / watcherSeconds : 0.0, static_cast<unsigned long long>(bytes),
              watcherSeconds, lost);
  if (joined != count) return failed("not every watcher joined");
  if (lost) return failed(std::to_string(lost) + " watchers lost their connection, the first: " + firstLost);
  return 0;
}

int older(const char* address, std::uint16_t port, const std::string& code) {
  std::string error;
  if (NetGuest::connect({address, port, codeDigits(code).value_or(""), Role::Player, EditionId::English,
                         static_cast<std::uint16_t>(kProtocolVersion - 1), {}},
                        error)) {
    return failed("a host let in a player of the protocol before");
  }
  if (error.find("update the game") == std::string::npos) return failed("refused, but not told to update: " + error);
  std::printf("net_probe: %s\n", error.c_str());
  return 0;
}

int junk(const char* address, std::uint16_t port, long count, int secs) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (fd < 0 || inet_pton(AF_INET, address, &to.sin_addr) != 1) return failed("cannot make the socket");
  std::mt19937 random(7);
  std::vector<std::uint8_t> datagram(1400);
  const auto until = Clock::now() + std::chrono::seconds(secs);
  long sent = 0;
  for (; sent < count && Clock::now() < until; ++sent) {
    const std::size_t size = 1 + random() % datagram.size();
    for (std::size_t i = 0; i < size; ++i) datagram[i] = static_cast<std::uint8_t>(random());
    sendto(fd, datagram.data(), size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  close(fd);
  std::printf("net_probe: sent %ld datagrams of noise\n", sent);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  KeyGap gap;
  if (argc > 2 && std::string(argv[1]) == "--key-gap") {
    const std::optional<KeyGap> asked = keyGapOf(argv[2]);
    if (!asked) return failed("--key-gap takes MS or LO-HI, whole milliseconds from 1, not " + std::string(argv[2]));
    gap = *asked;
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto port = [&](int i) { return static_cast<std::uint16_t>(std::atoi(argv[i])); };
  const auto keysAt = [&](int i) { return argc > i ? std::atoi(argv[i]) : kDefaultKeys; };
  if (mode == "host" && argc >= 6 && argc <= 9) {
    return host(port(2), argv[3], argv[4], seconds(argv[5]), gap, keysAt(6), argc >= 8 ? std::strtoul(argv[7], nullptr, 10) : 0,
                argc == 9 ? std::atoi(argv[8]) : -1);
  }
  if (mode == "join" && (argc == 6 || argc == 7)) return join(argv[2], port(3), argv[4], seconds(argv[5]), gap, keysAt(6), 1);
  if (mode == "watch" && argc >= 6 && argc <= 8) {
    return join(argv[2], port(3), argv[4], seconds(argv[5]), gap, keysAt(7), std::nullopt, argc >= 7 ? argv[6] : "");
  }
  if (mode == "watchers" && (argc == 7 || argc == 8)) {
    return manyWatchers(argv[2], port(3), argv[4], std::atof(argv[5]), std::atoi(argv[6]), argc == 8 ? argv[7] : "127.0.1.2");
  }
  if (mode == "older" && argc == 5) return older(argv[2], port(3), argv[4]);
  if (mode == "junk" && argc == 6) return junk(argv[2], port(3), std::atol(argv[4]), std::atoi(argv[5]));
  return failed("usage: [--key-gap MS|LO-HI] host PORT PLAY WATCH SECS [KEYS [DELAY_MS [THEIRS]]] | join HOST PORT CODE SECS [KEYS] | "
                "watch HOST PORT CODE SECS [FROM [KEYS]] | watchers HOST PORT CODE SECS N [FIRST] | older HOST PORT CODE | junk HOST PORT COUNT SECS");
}
