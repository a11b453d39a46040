// Chooses the program's mode from its command line and runs it: the game, served or not, or a guest.
#include "platform/desktop/net_program.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/program.h"
#include "platform/net/command_line.h"
#include "platform/desktop/guest_window.h"
#include "platform/net/handshake.h"
#include "platform/net/net_server.h"
#include "platform/net/serving_host.h"
#include "platform/sdl/sdl_host.h"

#ifndef IRONFURY_VERSION
#error "the build gives the version"
#endif

namespace ironfury::net {

namespace {

constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;

// The first address of this machine that another machine could reach, else loopback's.
std::string reachableAddress() {
  std::string found = "127.0.0.1";
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
      found = text;
      break;
    }
  }
  freeifaddrs(list);
  return found;
}

std::set<KeyText> playerOneKeys(const MatchStyle& match) {
  std::set<KeyText> keys;
  for (const MatchKey& k : match.keys) {
    if (k.player == 1) keys.emplace(k.key);
  }
  return keys;
}

int serve(const ProgramIdentity& program, const CommandLine& line) {
  const std::string code = makeJoinCode();
  ServerConfig config;
  config.port = line.port ? line.port : kDefaultPort;
  config.edition = program.id;
  config.codeDigits = *codeDigits(code);
  config.droppedKeys = playerOneKeys(program.match);
  std::string error;
  std::unique_ptr<NetServer> server = NetServer::start(config, error);
  if (!server) {
    std::fprintf(stderr, "%s: %s\n", program.name, error.c_str());
    return kFailureStatus;
  }
  std::string where = reachableAddress();
  if (server->port() != kDefaultPort) where += ":" + std::to_string(server->port());
  std::fprintf(stderr, "%s: serving on UDP port %u; the second player types:\n  %s --join %s --code %s\n",
               program.name, static_cast<unsigned>(server->port()), program.name, where.c_str(), code.c_str());
  const std::string title = std::string(program.edition.titleLine) + " - join " + where + " code " + code;
  std::unique_ptr<ServingHost> serving;
  const int status = runProgram(program.name, program.edition, {}, title, [&](SdlHost& window) -> Host& {
    serving = std::make_unique<ServingHost>(window, *server);
    // The game thread rests until input: the guest's keys are input too. The server's thread is
    // stopped at program end (ServingHost::endProgram), before the window goes.
    server->onKeysArrived([&window] { window.wakeForInput(); });
    return *serving;
  });
  server->finish();
  const ServerStats stats = server->stats();
  std::fprintf(stderr, "%s: served %zu peers, %llu bytes sent\n", program.name, stats.peersServed,
               static_cast<unsigned long long>(stats.bytesSent));
  return status;
}

int join(const ProgramIdentity& program, const CommandLine& line) {
  GuestConfig config;
  config.host = line.address;
  config.port = line.port ? line.port : kDefaultPort;
  config.codeDigits = line.codeDigits;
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
