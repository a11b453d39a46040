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

// Runs one scripted session on the headless host and turns its outcome into pictures, a sound log,
// a printed line and an exit status. main fills an Options and hands it to the game or the draw
// mode, and each parses its script before it builds the host, the display and the sound log, in
// that order, as each needs the one before. A run may also end by exception: RunStopped is an
// ordinary end, IllegalFunctionCall gives status 1, and NotWritten carries a failed picture out of
// the host's dump callback.
constexpr const char* kUsage =
    "usage: ironfury-replay game --edition en|it [--keys FILE] [--until SECONDS] [--dump SECONDS=FILE.png]... "
    "[--sound-log FILE]\n"
    "       ironfury-replay draw [--commands FILE] [--dump FILE.png] [--sound-log FILE]\n"
    "exit status: 0 the run ended (quit, stopped at --until, or the commands done); 1 Illegal function call;\n"
    "             2 a wrong argument or a script that cannot be read; 3 a picture or sound log not written\n";
constexpr double kDefaultUntilSeconds = 120;
constexpr int kIllegal = 1;
constexpr int kBadInput = 2;
constexpr int kNotWritten = 3;

// Thrown out of the run when a picture cannot be written: the run ends there.
struct NotWritten {
  std::string path;
};

struct TimedDump {
  Time at = 0;
  std::string path;
};

// Game mode uses edition, keysFile, until and dumps; draw mode uses commandsFile and drawDump.
// Repeating --dump adds a picture in game mode but replaces the earlier name in draw mode.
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
  // The usage text already ends in a newline, while most messages do not, so one is added only
  // where it is missing.
  std::fprintf(stderr, "%s%s", message.c_str(), message.ends_with('\n') ? "" : "\n");
  return kBadInput;
}

int notWritten(const std::string& path) {
  std::fprintf(stderr, "ironfury-replay: cannot write %s\n", path.c_str());
  return kNotWritten;
}

// False means the file could not be opened. An empty file succeeds with empty text.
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
  if (o.mode == "--help" || o.mode == "-h") {
    // Help is not an error: main sees this mode, prints the usage to stdout and returns 0, while a
    // call without arguments gets the same text on stderr and status 2.
    o.mode = "help";
    return std::nullopt;
  }
  if (o.mode != "game" && o.mode != "draw") return "ironfury-replay: unknown mode " + o.mode + "\n" + kUsage;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every option takes a value, so this is tested before the name is looked at: a last word
    // standing alone is reported as lacking a value even if it is unknown.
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
      // The split is at the first '=', so the file name may hold more of them: 2.5=a=b.png is
      // a=b.png at 2.5 s. An empty file name is refused.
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
  // Options come in any order, so a missing edition is known only after the loop.
  if (o.mode == "game" && o.edition.empty()) return "ironfury-replay: game needs --edition en|it";
  return std::nullopt;
}

// Writes each record of the sound output as it starts: START DIVISOR PERIODS COUNTED.
class SoundLog {
 public:
  SoundLog(const std::string& path, Display& display) : path_(path), display_(display) {
    // Without a path no listener is set, and good() and close() both report success.
    if (path.empty()) return;
    file_.open(path);
    // The listener keeps a pointer to this object, hence the deleted copies and the destructor
    // that takes the listener away before the file goes. The display must outlive the log.
    display.sound().setListener([this](const TimelineEntry& e) {
      file_ << e.startPeriod << ' ' << e.divisor << ' ' << e.periods << ' ' << (e.counted ? 1 : 0) << '\n';
    });
  }
  ~SoundLog() { display_.sound().setListener({}); }
  SoundLog(const SoundLog&) = delete;
  SoundLog& operator=(const SoundLog&) = delete;

  // False when the file could not be opened, or a record could not be written so far.
  bool good() const { return path_.empty() || static_cast<bool>(file_); }
  // Called once the run is over: false when the log is not whole on disk.
  bool close() {
    if (path_.empty()) return true;
    file_.close();
    return static_cast<bool>(file_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  Display& display_;
  std::ofstream file_;
};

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
  SoundLog log(o.soundLog, display);
  // Tested before the run starts, so a wrong path does not cost a whole run.
  if (!log.good()) return notWritten(log.path());
  for (const TimedDump& d : o.dumps) {
    host.addDump(d.at, [path = d.path](const Screen& s) {
      // The exception travels from the host's callback up through runGame to the handlers below,
      // which ends the run at the first picture that fails.
      if (!writeScreenPng(path, s)) throw NotWritten{path};
    });
  }
  const Edition& edition = o.edition == "it" ? kItalianEdition : kEnglishEdition;
  int exitStatus = 0;
  try {
    const int status = runGame(display, edition);
    // The game's own status is only printed; the tool still exits with 0.
    std::printf("quit at %s s with status %d\n", seconds(host.now()).c_str(), status);
  } catch (const RunStopped& stop) {
    std::printf("stopped at %s s\n", seconds(stop.at).c_str());
  } catch (const IllegalFunctionCall& e) {
    std::fprintf(stderr, "%s\n", e.what());
    exitStatus = kIllegal;
  } catch (const NotWritten& e) {
    display.endProgram();
    return notWritten(e.path);
  }
  display.endProgram();
  // Closed after endProgram(), so that records it may still report reach the file. A failed log
  // gives status 3 even when the run had ended with status 1.
  if (!log.close()) return notWritten(log.path());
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
  // A million seconds is an end that an ordinary script does not reach, as draw mode has no
  // --until.
  HeadlessHost host({}, static_cast<Time>(1e6 * static_cast<double>(kTimeUnitsPerSecond)));
  Display display(host);
  SoundLog log(o.soundLog, display);
  if (!log.good()) return notWritten(log.path());
  // Set up front, so a script can draw at once without a mode command.
  display.setGraphicsMode();
  int exitStatus = 0;
  try {
    for (const DrawCommand& c : commands) {
      // The inner try sits around one command so that the message can name its line; the commands
      // after it are not run.
      try {
        runDrawCommand(display, c);
      } catch (const IllegalFunctionCall& e) {
        std::fprintf(stderr, "line %d: %s\n", c.line, e.what());
        exitStatus = kIllegal;
        break;
      }
    }
    // Lets queued sound play out, so that it gets into the log and into the time printed at the
    // end. After an illegal call this is skipped.
    if (exitStatus == 0) display.drainSound();
  } catch (const RunStopped&) {
  }
  display.endProgram();
  if (!log.close()) return notWritten(log.path());
  // The picture is written after an illegal call too, and shows what the commands before it drew.
  // If the log failed, the line above has already returned.
  if (!o.drawDump.empty() && !writeScreenPng(o.drawDump, display.screen())) return notWritten(o.drawDump);
  if (exitStatus == 0) std::printf("done at %s s\n", seconds(host.now()).c_str());
  return exitStatus;
}

}  // namespace

}  // namespace ironfury

int main(int argc, char** argv) {
  ironfury::Options options;
  // Any message from parseOptions, the bare usage included, ends with status 2 before a host is
  // built.
  if (const auto error = ironfury::parseOptions(argc, argv, options)) return ironfury::fail(*error);
  if (options.mode == "help") {
    std::fputs(ironfury::kUsage, stdout);
    return 0;
  }
  return options.mode == "game" ? ironfury::runGameMode(options) : ironfury::runDrawMode(options);
}
