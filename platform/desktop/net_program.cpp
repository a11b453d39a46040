// Chooses the program's mode from its command line and runs it: the game here, or one machine of a
// match across the network (the host's player, the second player, or a watcher).
#include "platform/desktop/net_program.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "display/errors.h"
#include "platform/desktop/program.h"
#include "platform/desktop/window_lockstep_io.h"
#include "platform/desktop/window_match_host.h"
#include "platform/lockstep/input_delay.h"
#include "platform/lockstep/lockstep_host.h"
#include "platform/lockstep/seat_keys.h"
#include "platform/net/command_line.h"
#include "platform/net/handshake.h"
#include "platform/net/lan_address.h"
#include "platform/net/net_guest.h"
#include "platform/net/net_server.h"
#include "platform/net/port_mapping.h"
#include "platform/sdl/sdl_host.h"

#ifndef IRONFURY_VERSION
#error "the build gives the version"
#endif

namespace ironfury::net {

namespace {

constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;
// While it waits, the window looks this often whether its player is in, or it was closed.
constexpr Time kWaitLook = 50 * kTimeUnitsPerMillisecond;
// A second player waits this long for the host to start the match once it is in; a watcher waits
// as long as the host keeps it, for the host's player may be still to come.
constexpr auto kStartPatience = std::chrono::seconds(30);

Time realOf(std::chrono::steady_clock::time_point t) {
  return fromNanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

long long millisecondsOf(Time t) { return (t + kTimeUnitsPerMillisecond / 2) / kTimeUnitsPerMillisecond; }

// The match's link, which ends the game at once when the connection has ended and nothing from
// it is left to read, rather than after the game's own wait for a silent peer.
struct LinkEnded : std::runtime_error {
  LinkEnded(const std::string& why, int status) : std::runtime_error(why), status(status) {}
  int status;
};

class EndingLink : public MatchLink {
 public:
  // `ended`: nothing while the link lives; then why, and the exit status it means.
  EndingLink(MatchLink& inner, std::function<std::optional<std::pair<std::string, int>>()> ended)
      : inner_(inner), ended_(std::move(ended)) {}
  void send(std::span<const std::uint8_t> datagram) override { inner_.send(datagram); }
  bool receive(std::vector<std::uint8_t>& datagram) override {
    if (inner_.receive(datagram)) return true;
    // Once: the game's ending still reads the link, and must not be cut again.
    if (thrown_) return false;
    if (const auto ended = ended_()) {
      thrown_ = true;
      throw LinkEnded(ended->first, ended->second);
    }
    return false;
  }
  bool takeNewWatcher(int& watcher) override { return inner_.takeNewWatcher(watcher); }
  void sendToWatcher(int watcher, std::span<const std::uint8_t> message) override { inner_.sendToWatcher(watcher, message); }
  void sendToWatchers(std::span<const std::uint8_t> message) override { inner_.sendToWatchers(message); }
  void onArrival(std::function<void()> arrived) override { inner_.onArrival(std::move(arrived)); }

 private:
  MatchLink& inner_;
  std::function<std::optional<std::pair<std::string, int>>()> ended_;
  bool thrown_ = false;
};

// The window's match host, whose end never throws: a match that ended badly has said so already,
// and its end runs while that is being thrown.
class MatchEnd : public WindowMatchHost {
 public:
  using WindowMatchHost::WindowMatchHost;
  void endProgram() override {
    try {
      match_.endProgram();
    } catch (...) {
      // The first word on how the match ended is the one the player sees; a close or a signal
      // during the ending has nothing more to end.
    }
    window_.endProgram();
  }
};

// One machine of the match in the window: the lockstep host over the window's device and the link.
struct WindowMachine {
  std::unique_ptr<WindowLockstepIo> io;
  std::unique_ptr<lockstep::LockstepHost> match;
  std::unique_ptr<MatchEnd> host;

  Host& start(SdlHost& window, MatchLink& link, const std::string& title, const MatchStyle& style,
              std::optional<int> seat, Time delay, std::optional<Time> realStart) {
    io = std::make_unique<WindowLockstepIo>(window, link, delay, title, seat);
    lockstep::LockstepSettings settings;
    settings.seat = seat;
    settings.inputDelay = delay;
    settings.realStart = realStart;
    settings.barredInMatch = lockstep::othersFighterKeys(style);
    match = std::make_unique<lockstep::LockstepHost>(*io, settings);
    io->followGameClock([m = match.get()] { return m->now(); });
    host = std::make_unique<MatchEnd>(*match, window);
    return *host;
  }
  // Each piece before the one it holds on to. Again: nothing.
  void stop() {
    host.reset();
    match.reset();
    io.reset();
  }
};

// The window's run; a match that ends badly (a desync, a silent or broken peer) says why and fails.
int runMatch(const ProgramIdentity& program, const std::string& title, const std::function<void(SdlHost&)>& prepare,
             const HostWrapper& wrap, WindowMachine& machine) {
  try {
    return runProgram(program.name, program.edition, prepare, title, wrap, [&machine] { machine.stop(); });
  } catch (const LinkEnded& e) {
    std::fprintf(stderr, "%s: %s\n", program.name, e.what());
    return e.status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program.name, e.what());
    return kFailureStatus;
  }
}

// "1 peer", "2 peers".
std::string counted(std::size_t n, const std::string& noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

// Runs in the background from the start: a host with no router to answer starts at once all the same.
std::unique_ptr<PortMapper> startPortMapping(const ProgramIdentity& program, const CommandLine& line,
                                             const LanAddresses& lan, std::uint16_t port, const std::string& code) {
  const MappingRequest request{port, lan.chosen, lan.gateway};
  std::vector<std::unique_ptr<RouterWay>> ways;
  for (const MappingWay way : waysToTry(line.portMapping, request)) ways.push_back(makeRouterWay(way));
  if (ways.empty()) return nullptr;
  return std::make_unique<PortMapper>(request, std::move(ways), JoinHint{program.name, code},
                                      [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
}

int serve(const ProgramIdentity& program, const CommandLine& line) {
  if (!startCrypto()) {
    std::fprintf(stderr, "%s: cannot start the network\n", program.name);
    return kFailureStatus;
  }
  const std::string playCode = makeJoinCode();
  std::string watchCode = makeJoinCode();
  while (watchCode == playCode) watchCode = makeJoinCode();
  ServerConfig config;
  config.port = line.port ? line.port : kDefaultPort;
  config.edition = program.id;
  config.playCode = *codeDigits(playCode);
  config.watchCode = *codeDigits(watchCode);
  config.report = [name = program.name](const std::string& line) { std::fprintf(stderr, "%s: %s\n", name, line.c_str()); };
  std::string error;
  std::unique_ptr<NetServer> server = NetServer::start(config, error);
  if (!server) {
    std::fprintf(stderr, "%s: %s\n", program.name, error.c_str());
    return kFailureStatus;
  }
  const LanAddresses lan = findLanAddress();
  std::string where = lan.chosen;
  // Appended: GCC 12 warns (-Wrestrict) of ":" + a temporary string.
  if (server->port() != kDefaultPort) where.append(":").append(std::to_string(server->port()));
  std::fprintf(stderr, "%s: serving on UDP port %u; on this network the second player types:\n  %s\n", program.name,
               static_cast<unsigned>(server->port()),
               joinCommandText(program.name, lan.chosen, server->port(), playCode).c_str());
  std::fprintf(stderr, "%s: and watchers, with a code of their own:\n  %s\n", program.name,
               joinCommandText(program.name, lan.chosen, server->port(), watchCode, "--watch").c_str());
  if (const std::string others = describeCandidates(lan); !others.empty()) {
    std::fprintf(stderr, "%s: this machine's addresses: %s\n", program.name, others.c_str());
  }
  std::unique_ptr<PortMapper> mapper = startPortMapping(program, line, lan, server->port(), playCode);
  const std::string title =
      std::string(program.edition.titleLine) + " - " + where + " play " + playCode + " watch " + watchCode;
  std::optional<std::vector<Time>> trips;
  std::optional<int> closedWhileWaiting;
  // The window opens at once and waits, its title saying so, until the second player is in and
  // the round trip to it measured.
  const auto waitForPlayer = [&](SdlHost& window) {
    window.setTitle(title + " - waiting for the second player");
    std::vector<KeyText> typed;
    try {
      while (!(trips = server->playerRoundTrips())) {
        window.restUntil(window.now() + kWaitLook);
        window.takeKeys(typed);  // the keys before the match count for nothing; a close does
        typed.clear();
      }
    } catch (const QuitRequested& quit) {
      closedWhileWaiting = quit.status;
    }
  };
  WindowMachine machine;
  EndingLink link(*server, [&]() -> std::optional<std::pair<std::string, int>> {
    if (const std::optional<std::string> gone = server->playerGone()) return std::pair{*gone, kFailureStatus};
    return std::nullopt;
  });
  const auto startMatch = [&](SdlHost& window) -> Host& {
    if (closedWhileWaiting) {
      window.quitSoon(*closedWhileWaiting);
      return window;
    }
    const std::optional<Time> asked =
        line.delayMs ? std::optional<Time>(Time{*line.delayMs} * kTimeUnitsPerMillisecond) : std::nullopt;
    const lockstep::DelayChoice delay =
        lockstep::chooseInputDelay(*trips, lockstep::LockstepSettings{}.sendInterval, asked);
    const auto zero = server->startMatch(delay.delay, delay.roundTrip);
    std::fprintf(stderr, "%s: the match starts: round trip %.1f ms, input delay %lld ms for both players\n", program.name,
                 static_cast<double>(delay.roundTrip) / kTimeUnitsPerMillisecond, millisecondsOf(delay.delay));
    return machine.start(window, link, title, program.match, 0, delay.delay, realOf(zero));
  };
  const int status = runMatch(program, title, waitForPlayer, startMatch, machine);
  server->finish();
  mapper.reset();  // the forwarding goes with the game, on a signal's clean end too
  const ServerStats stats = server->stats();
  std::fprintf(stderr, "%s: served %s, %llu bytes sent\n", program.name, counted(stats.peersServed, "peer").c_str(),
               static_cast<unsigned long long>(stats.bytesSent));
  return status;
}

// A line from standard input, after a prompt when that is a terminal.
std::optional<std::string> typedLine(const CommandLine& line) {
  if (isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "the code to %s %s: ", line.mode == Mode::Join ? "play at" : "watch", line.address.c_str());
  }
  std::string typed;
  if (!std::getline(std::cin, typed)) return std::nullopt;
  return typed;
}

int join(const ProgramIdentity& program, const CommandLine& line) {
  std::string error;
  const std::optional<std::string> code =
      joinCode(line, std::getenv(kCodeVariable), [&] { return typedLine(line); }, error);
  if (!code) {
    std::fprintf(stderr, "%s: %s\n", program.name, error.c_str());
    return kUsageStatus;
  }
  GuestConfig config;
  config.host = line.address;
  config.port = line.port ? line.port : kDefaultPort;
  config.codeDigits = *code;
  config.role = line.mode == Mode::Join ? Role::Player : Role::Watcher;
  config.edition = program.id;
  std::unique_ptr<NetGuest> guest = NetGuest::connect(config, error);
  if (!guest) {
    std::fprintf(stderr, "%s: %s\n", program.name, error.c_str());
    return kFailureStatus;
  }
  const bool playing = config.role == Role::Player;
  std::fprintf(stderr, "%s: %s %s\n", program.name, playing ? "joined as the second player at" : "watching the game at",
               line.address.c_str());
  std::optional<GuestStart> start = guest->awaitStart(kStartPatience);
  if (!playing) {
    if (!start && guest->status() == GuestStatus::Running) {
      std::fprintf(stderr, "%s: waiting for the host's match to start\n", program.name);
    }
    while (!start && guest->status() == GuestStatus::Running) start = guest->awaitStart(kStartPatience);
  }
  if (!start) {
    const std::string why = guest->status() == GuestStatus::Running ? "the host did not start the match" : guest->reason();
    std::fprintf(stderr, "%s: %s\n", program.name, why.c_str());
    return guest->status() == GuestStatus::HostEnded ? 0 : kFailureStatus;
  }
  std::fprintf(stderr, "%s: the match starts: round trip %.1f ms, input delay %lld ms for both players\n", program.name,
               static_cast<double>(start->roundTrip) / kTimeUnitsPerMillisecond, millisecondsOf(start->inputDelay));
  const std::string title = std::string(program.edition.titleLine) + (playing ? " - playing at " : " - watching ") +
                            line.address;
  WindowMachine machine;
  // The host that said goodbye ended its game in order; one lost is a failure.
  EndingLink link(*guest, [&]() -> std::optional<std::pair<std::string, int>> {
    const GuestStatus status = guest->status();
    if (status == GuestStatus::Running) return std::nullopt;
    return std::pair{guest->reason(), status == GuestStatus::HostEnded ? 0 : kFailureStatus};
  });
  const std::optional<int> seat = playing ? std::optional<int>(1) : std::nullopt;
  // A watcher's game time 0 is placed behind its host's as the host's feed tells it.
  const std::optional<Time> realStart = playing ? std::optional<Time>(realOf(start->gameTimeZero)) : std::nullopt;
  const int status = runMatch(program, title, {}, [&](SdlHost& window) -> Host& {
    return machine.start(window, link, title, program.match, seat, start->inputDelay, realStart);
  }, machine);
  guest->leave();
  return status;
}

}  // namespace

int runNetworkedProgram(int argc, char** argv, const ProgramIdentity& program) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = parseCommandLine(args);
  if (!parsed.line) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program.name, parsed.error.c_str(),
                 program.name);
    return kUsageStatus;
  }
  switch (parsed.line->mode) {
    case Mode::Help:
      std::fputs(usageText(program.name).c_str(), stdout);
      return 0;
    case Mode::Version:
      std::printf("%s %s\n", program.name, IRONFURY_VERSION);
      return 0;
    case Mode::Host:
      return serve(program, *parsed.line);
    case Mode::Join:
    case Mode::Watch:
      return join(program, *parsed.line);
    case Mode::Play:
      break;
  }
  return runProgram(program.name, program.edition);
}

}  // namespace ironfury::net
