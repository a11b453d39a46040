// The programs' command line: play here, serve, join or watch. Pure, so every form can be tested.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ironfury::net {

enum class Mode { Play, Host, Join, Watch, Help, Version };

struct CommandLine {
  Mode mode = Mode::Play;
  std::string address;        // --join / --watch: the host's name or address
  std::uint16_t port = 0;     // 0: the default port
  std::string codeDigits;     // --join / --watch: the code's eight digits, when given with --code
  bool portMapping = true;    // --host: ask the router to forward the port
  std::optional<unsigned> delayMs;  // --host: the input delay both players share, instead of the measured one
};

// The longest input delay --delay takes, in milliseconds.
inline constexpr unsigned kMostDelayMs = 1000;

// The environment variable a joining player's code may come in, off the command line.
inline constexpr const char* kCodeVariable = "IRONFURY_CODE";

struct ParsedCommandLine {
  std::optional<CommandLine> line;
  std::string error;  // why not, when there is no line
};

// Parses the arguments after the program's name.
ParsedCommandLine parseCommandLine(std::span<const std::string_view> args);
// The command a second player types to join at `address` (with the port when not the default), or
// with `option` --watch a watcher.
std::string joinCommandText(std::string_view program, std::string_view address, std::uint16_t port,
                            std::string_view code, std::string_view option = "--join");
// A joining player's code: from --code, else the environment's `fromEnvironment`, else the line
// `typeLine` reads (from a prompt on the terminal, or standard input); nothing, with the reason
// in `error`, when the one found is not a code.
std::optional<std::string> joinCode(const CommandLine& line, const char* fromEnvironment,
                                    const std::function<std::optional<std::string>()>& typeLine, std::string& error);
// The --help text.
std::string usageText(std::string_view program);

}  // namespace ironfury::net
