// Parsing --host, --port, --delay, --join, --watch, --code, --help and --version.
#include "platform/net/command_line.h"

#include <charconv>

#include "platform/net/handshake.h"
#include "platform/net/net_server.h"

namespace ironfury::net {

namespace {

// Turns the argument list into a CommandLine in two stages: the loop records which options
// appeared and their raw text, and the checks after it judge that text against the final mode, so
// options may come in any order. A failed parse gives no line, only a message. joinCode later
// settles a joining player's code from what the parse kept, the environment or a typed line, while
// joinCommandText and usageText write out the same options for people to read.
constexpr const char* kNotACode = "a join code is eight digits, as the host shows it (1234-5678)";

std::optional<std::uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the test on end refuses "7000x"; it
  // takes no sign, so "+80" and "-1" fail too, as does an empty text. The wider unsigned lets
  // 65536 be seen as out of range instead of wrapping to 0.
  if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Two colons or a bracket: "::1", "fe80::2", "[2001:db8::1]:7000".
bool looksLikeIpv6(std::string_view text) {
  // The two searches differ only when there are at least two colons: with none both give npos, and
  // with one the same index, so "host:7000" is not taken for IPv6.
  return text.starts_with('[') || text.find(':') != text.rfind(':');
}

// 'TEXT', as the messages show what was typed. Built by appending: GCC 12 warns of a bogus
// overlap (-Wrestrict) in a one-letter literal + a temporary string at -O3.
std::string quoted(std::string_view text) {
  std::string out = "'";
  out += text;
  out += '\'';
  return out;
}

// "HOST" or "HOST:PORT"; a bracketed or bare IPv6 address is not served (the transport is IPv4).
bool splitHostPort(std::string_view text, CommandLine& line, std::string& error) {
  if (looksLikeIpv6(text)) {
    error = quoted(text) + " is an IPv6 address, and network play is IPv4 only for now; "
            "join with the host's IPv4 address (the one its command shows)";
    return false;
  }
  const std::size_t colon = text.rfind(':');
  std::string_view host = text.substr(0, colon);
  if (colon != std::string_view::npos) {
    const std::optional<std::uint16_t> port = parsePort(text.substr(colon + 1));
    // A colon with nothing after it, as in "host:", is refused here, since parsePort rejects an
    // empty text; it does not mean the default port.
    if (!port || host.find(':') != std::string_view::npos) {
      error = quoted(text) + " is not HOST or HOST:PORT with a port from 1 to 65535";
      return false;
    }
    line.port = *port;
  }
  // ":7000" passes the port check and ends here. line.port is already set by then, which does not
  // matter because the caller drops line on failure.
  if (host.empty()) {
    error = "no host given";
    return false;
  }
  line.address = host;
  return true;
}

}  // namespace

ParsedCommandLine parseCommandLine(std::span<const std::string_view> args) {
  CommandLine line;
  // Views into the caller's text, kept until the mode is known, so the strings behind args must
  // outlive the call; what the result keeps is copied into line.
  std::optional<std::string_view> code, portText, target, delayText;
  bool modeSet = false, noPortMapping = false;
  // Naming the same mode twice is accepted, a second different one is not. modeSet is needed
  // because line.mode starts as Play: without it the first --host would look like a conflict.
  const auto setMode = [&](Mode m) {
    if (modeSet && line.mode != m) return false;
    line.mode = m;
    modeSet = true;
    return true;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // Takes the next argument and moves i past it, so the loop does not read a value again as an
    // option. The text is taken whatever it looks like, even if it begins with dashes.
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    std::optional<Mode> mode;
    // Returns at once, so what follows is never looked at: "--help --bogus" shows the help, while
    // "--bogus --help" reports the unknown argument.
    if (a == "--help" || a == "-h") return {CommandLine{Mode::Help, {}, 0, {}, true, std::nullopt}, {}};
    if (a == "--version") return {CommandLine{Mode::Version, {}, 0, {}, true, std::nullopt}, {}};
    if (a == "--host") {
      mode = Mode::Host;
    } else if (a == "--join" || a == "--watch") {
      mode = a == "--join" ? Mode::Join : Mode::Watch;
      // With a repeated --join the last target wins, as each one overwrites the one before.
      target = value();
      if (!target) return {std::nullopt, "option " + quoted(a) + " needs HOST[:PORT]"};
    } else if (a == "--port") {
      portText = value();
      if (!portText) return {std::nullopt, "option '--port' needs a number"};
    } else if (a == "--delay") {
      delayText = value();
      if (!delayText) return {std::nullopt, "option '--delay' needs a number of milliseconds"};
    } else if (a == "--no-port-mapping") {
      noPortMapping = true;
    } else if (a == "--code") {
      code = value();
      if (!code) return {std::nullopt, "option '--code' needs the join code"};
    } else {
      return {std::nullopt, "unrecognised argument " + quoted(a)};
    }
    if (mode && !setMode(*mode)) return {std::nullopt, "choose one of --host, --join and --watch"};
  }
  // Judged only after the loop, so "--port 7000 --host" works as well as the other order.
  if (portText) {
    if (line.mode != Mode::Host) return {std::nullopt, "--port goes with --host; join with HOST:PORT"};
    const std::optional<std::uint16_t> port = parsePort(*portText);
    if (!port) return {std::nullopt, quoted(*portText) + " is not a port from 1 to 65535"};
    line.port = *port;
  }
  if (delayText) {
    if (line.mode != Mode::Host) return {std::nullopt, "--delay goes with --host: the host sets the delay for both"};
    unsigned ms = 0;
    const auto [end, ec] = std::from_chars(delayText->data(), delayText->data() + delayText->size(), ms);
    // "0", "1001" and "50ms" are refused, 1 and 1000 are accepted. delayMs stays empty without the
    // option, which keeps "not given" apart from a number.
    if (ec != std::errc{} || end != delayText->data() + delayText->size() || ms == 0 || ms > kMostDelayMs) {
      return {std::nullopt, quoted(*delayText) + " is not a delay from 1 to " + std::to_string(kMostDelayMs) + " ms"};
    }
    line.delayMs = ms;
  }
  if (noPortMapping) {
    if (line.mode != Mode::Host) return {std::nullopt, "--no-port-mapping goes with --host"};
    line.portMapping = false;
  }
  const bool joining = line.mode == Mode::Join || line.mode == Mode::Watch;
  if (code && !joining) return {std::nullopt, "--code goes with --join or --watch"};
  if (joining) {
    std::string error;
    // target holds a value whenever joining is true, because the one branch that picks Join or
    // Watch returns early without one. A new way to pick those modes must set it too.
    if (!splitHostPort(*target, line, error)) return {std::nullopt, error};
    if (code) {
      const std::optional<std::string> digits = codeDigits(*code);
      if (!digits) return {std::nullopt, kNotACode};
      // Stored without separators, "1234-5678" as "12345678"; joinCode relies on this field being
      // either empty or already checked.
      line.codeDigits = *digits;
    }
  }
  return {line, {}};
}

std::string joinCommandText(std::string_view program, std::string_view address, std::uint16_t port,
                            std::string_view code, std::string_view option) {
  std::string target(address);
  // Appended: GCC 12 warns (-Wrestrict) of ":" + a temporary string.
  if (port != kDefaultPort) target.append(":").append(std::to_string(port));
  // The code goes in as given; a form such as "1234-5678" parses back, since codeDigits drops the
  // dash.
  return std::string(program) + " " + std::string(option) + " " + target + " --code " + std::string(code);
}

std::optional<std::string> joinCode(const CommandLine& line, const char* fromEnvironment,
                                    const std::function<std::optional<std::string>()>& typeLine, std::string& error) {
  if (!line.codeDigits.empty()) return line.codeDigits;
  std::optional<std::string> typed;
  // A variable that is set but empty counts as unset, so typeLine still runs. One that holds a
  // malformed code does not fall back to typing: it ends in the kNotACode error.
  if (fromEnvironment && *fromEnvironment) {
    typed = fromEnvironment;
  } else {
    typed = typeLine();
  }
  if (!typed || typed->empty()) {
    error = std::string("no join code: type it when asked, pipe it in, or set ") + kCodeVariable;
    return std::nullopt;
  }
  std::optional<std::string> digits = codeDigits(*typed);
  if (!digits) error = kNotACode;
  return digits;
}

std::string usageText(std::string_view program) {
  const std::string p(program);
  // The default port and the variable's name come from their constants, but the option names are
  // written by hand and must be kept in step with parseCommandLine.
  return "Usage: " + p + "                         play on this machine\n" +
         "  or:  " + p + " --host [--port N] [--delay MS]  play here and let a second player join over the network\n" +
         "  or:  " + p + " --join HOST[:PORT]      play the host's game as its second player\n" +
         "  or:  " + p + " --watch HOST[:PORT]     watch the host's game\n" +
         "\n"
         "  --host        serve the game; its address and two join codes, one to play and one to\n"
         "                watch, are shown on standard error and in the window title\n"
         "  --port N      the UDP port to serve on (default " + std::to_string(kDefaultPort) + ")\n" +
         "  --delay MS    with --host: how long every key waits before it acts, the same for both\n"
         "                players (default: chosen from the measured round trip, shown in the title)\n" +
         "  --no-port-mapping  do not ask the router (UPnP, NAT-PMP, PCP) to forward the port\n" +
         "  --join H[:P]  join the game served at H (port P, default " + std::to_string(kDefaultPort) + ")\n" +
         "  --watch H[:P] watch the game served at H; your keys are not sent\n"
         "  --code CODE   the host's code for --join or --watch, for example 4821-7730. Other users\n"
         "                of this machine can see it in the process list (ps): rather type it when\n"
         "                asked, pipe it in on standard input, or set " + kCodeVariable + "\n" +
         "  --help        show this help and exit\n"
         "  --version     show the version and exit\n"
         "\n"
         "A joining player has the keys of player two; the host keeps player one's.\n";
}

}  // namespace ironfury::net
