// Test tool: the network's two ends without the game, for the tests with real processes.
//
//   net_probe serve PORT CODE COUNT      a host (CODE to play) that sends COUNT numbered pictures and sound
//                                        records at 60 a second once a guest is in, and checks
//                                        that the guest's COUNT keys arrive whole and in order
//   net_probe check HOST PORT CODE COUNT a guest that types COUNT keys and checks that every
//                                        record and the last picture arrived, in order
//   net_probe watch HOST PORT CODE N [SECS [FROM]]  a watcher (sending from the address FROM) that
//                                        waits for N picture changes (a live game), or SECS
//                                        seconds; says how many bytes a second came
//   net_probe outlast HOST PORT CODE N   a watcher that, once N picture changes came, stays until
//                                        the host ends and checks that it said goodbye
//   net_probe latency HOST PORT CODE N   a guest at the game's menu: from each cursor key sent to
//                                        the picture change that shows it, median and 99th percentile
//   net_probe drive HOST PORT CODE SECS  a guest that starts a match and walks fighter two for SECS
//   net_probe forge HOST PORT CODE       a guest in a match that forges, from its own address, the
//                                        keys that quit (Esc, 8, 5) and checks the game goes on;
//                                        then types them itself and checks the game ends (root)
//   net_probe junk HOST PORT COUNT SECS  sends at most COUNT datagrams of noise for at most SECS
//
// Each exits 0 when what it checks holds, else 1 with one line saying what did not.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "platform/net/net_guest.h"
#include "platform/net/net_server.h"
#include "tests/platform/net_forger.h"

namespace {

using namespace ironfury;
using namespace ironfury::net;
using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::microseconds(16667);
constexpr auto kPatience = std::chrono::seconds(60);  // a bound, far beyond any healthy run
constexpr std::uint16_t kFirstDivisor = 100;

int failed(const std::string& why) {
  std::fprintf(stderr, "net_probe: %s\n", why.c_str());
  return 1;
}

// Picture i: the one before with a box drawn, and i written into the first four pixels.
void drawPicture(Screen& s, int i) {
  const int x = (i * 37) % 620, y = (i * 13) % 180;
  for (int r = y; r < y + 20; ++r) {
    for (int c = x; c < x + 20; ++c) s[static_cast<std::size_t>(r * kScreenWidth + c)] = static_cast<std::uint8_t>(i % 16);
  }
  for (int d = 0; d < 4; ++d) s[static_cast<std::size_t>(d)] = static_cast<std::uint8_t>((i >> (4 * d)) & 15);
}

int numberIn(const Screen& s) {
  int n = 0;
  for (int d = 0; d < 4; ++d) n |= s[static_cast<std::size_t>(d)] << (4 * d);
  return n;
}

KeyText keyFor(int i) { return std::string(1, static_cast<char>('0' + i % 10)); }

int serve(std::uint16_t port, const std::string& code, int count) {
  ServerConfig config;
  config.port = port;
  if (!startCrypto()) return failed("cannot start the network");
  config.playCode = codeDigits(code).value_or("");
  config.watchCode = *codeDigits(makeJoinCode());  // a watcher's code is never this one
  std::string error;
  std::unique_ptr<NetServer> server = NetServer::start(config, error);
  if (!server) return failed(error);
  const auto until = Clock::now() + kPatience;
  while (server->stats().peersServed == 0) {
    if (Clock::now() > until) return failed("no guest came");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Screen picture{};
  std::vector<KeyText> keys;
  auto next = Clock::now();
  for (int i = 0; i < count || static_cast<int>(keys.size()) < count; ++i) {
    if (Clock::now() > until) return failed("only " + std::to_string(keys.size()) + " keys arrived");
    if (i < count) {
      drawPicture(picture, i);
      server->offerPicture(picture);
      server->offerRecord({static_cast<std::int64_t>(i) * 10, 0, static_cast<std::uint16_t>(kFirstDivisor + i), 10, true});
    }
    server->takeKeys(keys);
    next += kTick;
    std::this_thread::sleep_until(next);
  }
  for (int i = 0; i < count; ++i) {
    if (keys[static_cast<std::size_t>(i)] != keyFor(i)) return failed("key " + std::to_string(i) + " out of order");
  }
  if (static_cast<int>(keys.size()) != count) return failed("more keys than typed");
  server->finish();
  std::printf("net_probe: served %d pictures and records, %d keys arrived in order\n", count, count);
  return 0;
}

std::unique_ptr<NetGuest> joinAs(const char* host, std::uint16_t port, const std::string& code, Role role,
                                 const char* from = "") {
  std::string error;
  std::unique_ptr<NetGuest> guest = NetGuest::connect(
      {host, port, codeDigits(code).value_or(""), role, EditionId::English, kProtocolVersion, from}, error);
  if (!guest) failed(error);
  return guest;
}

int check(const char* host, std::uint16_t port, const std::string& code, int count) {
  std::unique_ptr<NetGuest> guest = joinAs(host, port, code, Role::Player);
  if (!guest) return 1;
  Screen picture{};
  GuestSound sound;
  int shown = -1, typed = 0;
  auto nextKey = Clock::now();
  const auto until = Clock::now() + kPatience;
  for (;;) {
    if (Clock::now() > until) return failed("the host never said goodbye");
    bool changed = false;
    const GuestStatus status = guest->service(1, picture, changed, sound, 0);
    if (changed) {
      const int n = numberIn(picture);
      if (n < shown) return failed("picture " + std::to_string(n) + " after " + std::to_string(shown));
      shown = n;
    }
    if (status == GuestStatus::Lost) return failed(guest->reason());
    if (status == GuestStatus::HostEnded) break;
    if (typed < count && Clock::now() >= nextKey) {
      guest->sendKeys({keyFor(typed++)});
      nextKey += std::chrono::milliseconds(10);
    }
  }
  Screen expected{};
  for (int i = 0; i < count; ++i) drawPicture(expected, i);
  if (picture != expected) return failed("the last picture differs from the host's");
  std::vector<TimelineEntry> heard;
  sound.timelineSince(0, 0, heard);
  if (static_cast<int>(heard.size()) != count) return failed(std::to_string(heard.size()) + " records of " + std::to_string(count));
  for (int i = 0; i < count; ++i) {
    const TimelineEntry& e = heard[static_cast<std::size_t>(i)];
    if (e.divisor != kFirstDivisor + i) return failed("record " + std::to_string(i) + " out of order");
  }
  std::printf("net_probe: %d records in order, the last picture whole\n", count);
  return 0;
}

int watch(const char* host, std::uint16_t port, const std::string& code, int changes, int seconds, const char* from) {
  std::unique_ptr<NetGuest> guest = joinAs(host, port, code, Role::Watcher, from);
  if (!guest) return 1;
  Screen picture{};
  GuestSound sound;
  int seen = 0;
  const auto start = Clock::now();
  const auto until = start + (seconds > 0 ? std::chrono::seconds(seconds) : kPatience);
  while (seen < changes) {
    if (Clock::now() > until) {
      if (seconds > 0) break;
      return failed("only " + std::to_string(seen) + " picture changes came");
    }
    bool changed = false;
    if (guest->service(1, picture, changed, sound, 0) != GuestStatus::Running) return failed(guest->reason());
    seen += changed ? 1 : 0;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("net_probe: watched %d picture changes, %.0f bytes/s\n", seen,
              static_cast<double>(guest->bytesReceived()) / elapsed);
  guest->leave();
  return 0;
}

int outlast(const char* host, std::uint16_t port, const std::string& code, int changes) {
  std::unique_ptr<NetGuest> guest = joinAs(host, port, code, Role::Watcher);
  if (!guest) return 1;
  Screen picture{};
  GuestSound sound;
  int seen = 0;
  const auto until = Clock::now() + kPatience;
  for (;;) {
    if (Clock::now() > until) {
      return failed(seen < changes ? "only " + std::to_string(seen) + " picture changes came" : "the host never ended");
    }
    bool changed = false;
    const GuestStatus status = guest->service(1, picture, changed, sound, 0);
    if (status == GuestStatus::Lost) return failed(guest->reason());
    if (status == GuestStatus::HostEnded) break;
    if (changed && ++seen == changes) {
      std::printf("net_probe: watched %d picture changes\n", seen);
      std::fflush(stdout);  // the test ends the host on this line
    }
  }
  if (seen < changes) return failed("the host ended after only " + std::to_string(seen) + " picture changes");
  std::printf("net_probe: %s\n", guest->reason().c_str());
  return 0;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Services for `span`, applying whatever comes; false when the connection ended.
bool serviceFor(NetGuest& guest, Screen& picture, GuestSound& sound, std::chrono::milliseconds span, bool* changed = nullptr) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
    bool c = false;
    if (guest.service(1, picture, c, sound, 0) != GuestStatus::Running) return false;
    if (changed && c) {
      *changed = true;
      return true;
    }
  }
  return true;
}

int latency(const char* host, std::uint16_t port, const std::string& code, int count) {
  std::unique_ptr<NetGuest> guest = joinAs(host, port, code, Role::Player);
  if (!guest) return 1;
  Screen picture{};
  GuestSound sound;
  guest->sendKeys({" "});  // past the title to the menu, whose jingle then plays out
  if (!serviceFor(*guest, picture, sound, std::chrono::milliseconds(3000))) return failed(guest->reason());
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto sent = Clock::now();
    guest->sendKeys({i % 2 ? "8" : "2"});  // the cursor down, then up again
    bool changed = false;
    if (!serviceFor(*guest, picture, sound, std::chrono::milliseconds(2000), &changed)) return failed(guest->reason());
    if (!changed) return failed("key " + std::to_string(i) + " changed nothing");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    // Let the redrawn menu settle before the next key.
    if (!serviceFor(*guest, picture, sound, std::chrono::milliseconds(150))) return failed(guest->reason());
  }
  std::printf("median %.3f ms, 99th percentile %.3f ms, round trip %.3f ms (%d keys)\n", percentile(ms, 0.5),
              percentile(ms, 0.99), guest->roundTripMs(), count);
  guest->leave();
  return 0;
}

// From the title to a match: any key, then Start Game, where the menu's cursor starts.
bool startMatch(NetGuest& guest, Screen& picture, GuestSound& sound) {
  guest.sendKeys({" "});
  if (!serviceFor(guest, picture, sound, std::chrono::milliseconds(3000))) return false;
  guest.sendKeys({"5"});
  return true;
}

int drive(const char* host, std::uint16_t port, const std::string& code, int seconds) {
  std::unique_ptr<NetGuest> guest = joinAs(host, port, code, Role::Player);
  if (!guest) return 1;
  Screen picture{};
  GuestSound sound;
  if (!startMatch(*guest, picture, sound)) return failed(guest->reason());
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  for (int i = 0; Clock::now() < until; ++i) {
    if (!serviceFor(*guest, picture, sound, std::chrono::milliseconds(200))) return failed(guest->reason());
    guest->sendKeys({(i / 4) % 2 ? "6" : "4"});  // fighter two walks to and fro
  }
  guest->leave();
  std::printf("net_probe: drove a match for %d s\n", seconds);
  return 0;
}

// The keys that leave a match and quit from the menu.
const std::vector<KeyText> kQuitKeys = {"\x1b", "8", "5"};

int forge(const char* host, std::uint16_t port, const std::string& code) {
  std::string error;
  std::unique_ptr<Forger> forger = Forger::open(error);
  if (!forger) return failed(error);
  std::unique_ptr<NetGuest> guest = joinAs(host, port, code, Role::Player);
  if (!guest) return 1;
  Screen picture{};
  GuestSound sound;
  if (!startMatch(*guest, picture, sound) || !serviceFor(*guest, picture, sound, std::chrono::milliseconds(1000))) {
    return failed(guest->reason());
  }
  const Target target = posingAs(guest->connection(), localPort(guest->connection()));
  std::uint16_t group = 1;
  for (const KeyText& key : kQuitKeys) {
    SealedChannel stranger{ChannelKey{3}, ChannelKey{3}, 1000};
    for (const std::vector<std::uint8_t>& payload : {encode(Keys{{key}}), seal(stranger, encode(Keys{{key}}))}) {
      if (!forger->send(target, forgedDatagram(target, group++, payload))) return failed("a forgery could not be sent");
    }
    if (!serviceFor(*guest, picture, sound, std::chrono::milliseconds(300))) {
      return failed("forged keys reached the game: " + guest->reason());
    }
  }
  if (!serviceFor(*guest, picture, sound, std::chrono::milliseconds(2000))) {
    return failed("forged keys reached the game: " + guest->reason());
  }
  // The same keys from the guest itself do end it: the forgeries were the real thing but for the seal.
  bool ended = false;
  for (const KeyText& key : kQuitKeys) {
    guest->sendKeys({key});
    if (!ended) ended = !serviceFor(*guest, picture, sound, std::chrono::milliseconds(300));
  }
  if (!ended) ended = !serviceFor(*guest, picture, sound, std::chrono::seconds(10));
  if (guest->reason() != "the host ended the game") {
    return failed("the guest's own keys did not end the game: " + guest->reason());
  }
  std::printf("net_probe: %zu forged datagrams of Esc, 8, 5 changed nothing; typed by the guest the keys ended the game\n",
              static_cast<std::size_t>(group - 1));
  return 0;
}

int junk(const char* host, std::uint16_t port, long count, int seconds) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (fd < 0 || inet_pton(AF_INET, host, &to.sin_addr) != 1) return failed("cannot make the socket");
  std::mt19937 random(7);
  std::vector<std::uint8_t> datagram(1400);
  const auto until = Clock::now() + std::chrono::seconds(seconds);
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
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto port = [&](int i) { return static_cast<std::uint16_t>(std::atoi(argv[i])); };
  if (mode == "serve" && argc == 5) return serve(port(2), argv[3], std::atoi(argv[4]));
  if (mode == "check" && argc == 6) return check(argv[2], port(3), argv[4], std::atoi(argv[5]));
  if (mode == "watch" && argc >= 6 && argc <= 8) {
    return watch(argv[2], port(3), argv[4], std::atoi(argv[5]), argc >= 7 ? std::atoi(argv[6]) : 0,
                 argc == 8 ? argv[7] : "");
  }
  if (mode == "outlast" && argc == 6) return outlast(argv[2], port(3), argv[4], std::atoi(argv[5]));
  if (mode == "latency" && argc == 6) return latency(argv[2], port(3), argv[4], std::atoi(argv[5]));
  if (mode == "drive" && argc == 6) return drive(argv[2], port(3), argv[4], std::atoi(argv[5]));
  if (mode == "forge" && argc == 5) return forge(argv[2], port(3), argv[4]);
  if (mode == "junk" && argc == 6) return junk(argv[2], port(3), std::atol(argv[4]), std::atoi(argv[5]));
  return failed("usage: serve PORT CODE COUNT | check HOST PORT CODE COUNT | watch HOST PORT CODE N | outlast HOST PORT CODE N | junk HOST PORT COUNT SECS");
}
