// ironfury-replay: runs the real game, or display commands, in the headless host.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/errors.h"
#include "editions/editions.h"
#include "game/flow.h"
#include "platform/headless/headless_host.h"
#include "tools/png/png.h"
#include "tools/replay/scripts.h"

namespace ironfury {

namespace {

constexpr const char* kUsage =
    "usage: ironfury-replay game --edition en|it [--keys FILE] [--until SECONDS] [--dump SECONDS=FILE.png]... "
    "[--sound-log FILE]\n"
    "       ironfury-replay draw [--commands FILE] [--dump FILE.png] [--sound-log FILE]\n";
constexpr double kDefaultUntilSeconds = 120;
constexpr int kBadInput = 2;
constexpr int kIllegal = 1;

struct TimedDump {
  Time at = 0;
  std::string path;
};

struct Options {
  std::string mode;
  std::string edition;
  std::string keysFile;
  std::string commandsFile;
  Time until = static_cast<Time>(kDefaultUntilSeconds * kTimeUnitsPerSecond);
  std::vector<TimedDump> dumps;
  std::string drawDump;
  std::string soundLog;
};

int fail(const std::string& message) {
  std::printf("%s\n", message.c_str());
  return kBadInput;
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  out = text.str();
  return true;
}

std::string seconds(Time t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", toSeconds(t));
  return buf;
}

// Reads the options; an error message when they are wrong.
std::optional<std::string> parseOptions(int argc, char** argv, Options& o) {
  if (argc < 2) return std::string(kUsage);
  o.mode = argv[1];
  if (o.mode != "game" && o.mode != "draw") return "ironfury-replay: unknown mode " + o.mode + "\n" + kUsage;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return "ironfury-replay: " + arg + " needs a value";
    const std::string value = argv[++i];
    const bool game = o.mode == "game";
    if (arg == "--edition" && game) {
      if (value != "en" && value != "it") return "ironfury-replay: --edition is en or it";
      o.edition = value;
    } else if (arg == "--keys" && game) {
      o.keysFile = value;
    } else if (arg == "--until" && game) {
      if (!parseSeconds(value, o.until)) return "ironfury-replay: --until takes seconds: " + value;
    } else if (arg == "--dump" && game) {
      const std::size_t eq = value.find('=');
      TimedDump d;
      if (eq == std::string::npos || !parseSeconds(value.substr(0, eq), d.at) || eq + 1 == value.size()) {
        return "ironfury-replay: --dump takes SECONDS=FILE.png: " + value;
      }
      d.path = value.substr(eq + 1);
      o.dumps.push_back(d);
    } else if (arg == "--dump" && !game) {
      o.drawDump = value;
    } else if (arg == "--commands" && !game) {
      o.commandsFile = value;
    } else if (arg == "--sound-log") {
      o.soundLog = value;
    } else {
      return "ironfury-replay: unknown option " + arg + " for " + o.mode + "\n" + kUsage;
    }
  }
  if (o.mode == "game" && o.edition.empty()) return "ironfury-replay: game needs --edition en|it";
  return std::nullopt;
}

// Writes each record of the sound output as it starts: START DIVISOR PERIODS COUNTED.
std::unique_ptr<std::ofstream> openSoundLog(const std::string& path, Display& display) {
  if (path.empty()) return nullptr;
  auto log = std::make_unique<std::ofstream>(path);
  std::ofstream* out = log.get();
  display.sound().setListener([out](const TimelineEntry& e) {
    *out << e.startPeriod << ' ' << e.divisor << ' ' << e.periods << ' ' << (e.counted ? 1 : 0) << '\n';
  });
  return log;
}

int runGameMode(const Options& o) {
  std::vector<ScriptedKey> keys;
  if (!o.keysFile.empty()) {
    std::string text;
    if (!readFile(o.keysFile, text)) return fail(o.keysFile + ":0: cannot read the file");
    auto parsed = parseKeyScript(text);
    if (const auto* e = std::get_if<ScriptError>(&parsed)) {
      return fail(o.keysFile + ":" + std::to_string(e->line) + ": " + e->what);
    }
    keys = std::get<std::vector<ScriptedKey>>(std::move(parsed));
  }
  HeadlessHost host(std::move(keys), o.until);
  Display display(host);
  auto log = openSoundLog(o.soundLog, display);
  for (const TimedDump& d : o.dumps) {
    host.addDump(d.at, [path = d.path](const Screen& s) {
      if (!writeScreenPng(path, s)) std::fprintf(stderr, "ironfury-replay: cannot write %s\n", path.c_str());
    });
  }
  const Edition& edition = o.edition == "it" ? kItalianEdition : kEnglishEdition;
  int exitStatus = 0;
  try {
    const int status = runGame(display, edition);
    std::printf("quit at %s s with status %d\n", seconds(host.now()).c_str(), status);
  } catch (const RunStopped& stop) {
    std::printf("stopped at %s s\n", seconds(stop.at).c_str());
  } catch (const IllegalFunctionCall& e) {
    std::printf("%s\n", e.what());
    exitStatus = kIllegal;
  }
  display.endProgram();
  return exitStatus;
}

int runDrawMode(const Options& o) {
  std::string text;
  const std::string name = o.commandsFile.empty() ? "<stdin>" : o.commandsFile;
  if (o.commandsFile.empty()) {
    std::ostringstream in;
    in << std::cin.rdbuf();
    text = in.str();
  } else if (!readFile(o.commandsFile, text)) {
    return fail(name + ":0: cannot read the file");
  }
  auto parsed = parseDrawScript(text);
  if (const auto* e = std::get_if<ScriptError>(&parsed)) {
    return fail(name + ":" + std::to_string(e->line) + ": " + e->what);
  }
  const auto& commands = std::get<std::vector<DrawCommand>>(parsed);
  HeadlessHost host({}, static_cast<Time>(1e6 * static_cast<double>(kTimeUnitsPerSecond)));
  Display display(host);
  auto log = openSoundLog(o.soundLog, display);
  display.setGraphicsMode();
  int exitStatus = 0;
  try {
    for (const DrawCommand& c : commands) {
      try {
        runDrawCommand(display, c);
      } catch (const IllegalFunctionCall& e) {
        std::printf("line %d: %s\n", c.line, e.what());
        exitStatus = kIllegal;
        break;
      }
    }
    if (exitStatus == 0) display.drainSound();
  } catch (const RunStopped&) {
  }
  if (!o.drawDump.empty() && !writeScreenPng(o.drawDump, display.screen())) {
    std::fprintf(stderr, "ironfury-replay: cannot write %s\n", o.drawDump.c_str());
  }
  display.endProgram();
  if (exitStatus == 0) std::printf("done at %s s\n", seconds(host.now()).c_str());
  return exitStatus;
}

}  // namespace

}  // namespace ironfury

int main(int argc, char** argv) {
  ironfury::Options options;
  if (const auto error = ironfury::parseOptions(argc, argv, options)) return ironfury::fail(*error);
  return options.mode == "game" ? ironfury::runGameMode(options) : ironfury::runDrawMode(options);
}
