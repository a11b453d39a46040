// Chooses the program's mode from its command line and runs it: the game, served or not, or a guest.
#include "platform/desktop/net_program.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/program.h"
#include "platform/net/command_line.h"
#include "platform/desktop/guest_window.h"
#include "platform/net/handshake.h"
#include "platform/net/lan_address.h"
#include "platform/net/net_server.h"
#include "platform/net/port_mapping.h"
#include "platform/net/serving_host.h"
#include "platform/sdl/sdl_host.h"

#ifndef IRONFURY_VERSION
#error "the build gives the version"
#endif

namespace ironfury::net {

namespace {

constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;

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
  std::unique_ptr<ServingHost> serving;
  const int status = runProgram(program.name, program.edition, {}, title, [&](SdlHost& window) -> Host& {
    serving = std::make_unique<ServingHost>(window, *server, fighterOneKeys(program.match));
    serving->onSeatChanged([&window, title](bool seated) {
      window.setTitle(title + (seated ? " - seat taken" : " - seat free"));
    });
    // The game thread rests until input: the guest's keys are input too. The server's thread is
    // stopped at program end (ServingHost::endProgram), before the window goes.
    server->onKeysArrived([&window] { window.wakeForInput(); });
    return *serving;
  });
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
  const std::string title = std::string(program.edition.titleLine) +
                            (config.role == Role::Player ? " - playing at " : " - watching ") + line.address;
  return runGuest(program.name, title, config);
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
