// The replay tool's two script languages, key scripts and draw commands: parsing, and carrying out a draw command.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/headless/headless_host.h"

namespace ironfury {

// A fault in a script, found before anything runs.
struct ScriptError {
  int line = 0;
  std::string what;
};

// The key text of a key name of the scripts ("Esc", "F1", "q"), or empty.
KeyText keyTextForName(std::string_view name);

// Parses "SECONDS KEY" lines; blank lines and lines starting with # are skipped.
std::variant<std::vector<ScriptedKey>, ScriptError> parseKeyScript(std::string_view text);

// Parses decimal seconds into virtual time; false when it is not a time.
bool parseSeconds(std::string_view text, Time& out);

struct DrawCommand {
  enum class Op { Mode, Cls, Line, Box, Fill, Circle, Paint, Colour, Locate, Print, Number, Wait, Tone, Music };
  Op op = Op::Mode;
  int line = 0;               // where it stands in the script
  std::vector<float> numbers; // in the order written; colours `cur`/`same` as their display values
  std::string text;           // print and music
  bool endOfLine = true;      // print without a trailing ;
};

std::variant<std::vector<DrawCommand>, ScriptError> parseDrawScript(std::string_view text);

class Display;
// Carries out one command.
void runDrawCommand(Display& display, const DrawCommand& command);

}  // namespace ironfury
