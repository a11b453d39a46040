// Parsing of key scripts and draw commands, and carrying out a draw command.
#include "tools/replay/scripts.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "display/display.h"
#include "display/errors.h"

namespace ironfury {

namespace {

// The text carries its own length, because function and cursor keys begin with a zero byte. The
// `sv` literals keep that byte, where a plain C string would end at it and come out empty.
struct NamedKey {
  std::string_view name;
  std::string_view text;
};

using namespace std::string_view_literals;

// Keys without a character are character 0 and their PC scan code.
constexpr std::array<NamedKey, 27> kNamedKeys{{
    {"Space", " "sv},       {"Esc", "\x1b"sv},      {"Enter", "\r"sv},      {"Backspace", "\b"sv},
    {"Tab", "\t"sv},        {"Up", "\0\x48"sv},     {"Down", "\0\x50"sv},   {"Left", "\0\x4b"sv},
    {"Right", "\0\x4d"sv},  {"Home", "\0\x47"sv},   {"End", "\0\x4f"sv},    {"PgUp", "\0\x49"sv},
    {"PgDn", "\0\x51"sv},   {"Ins", "\0\x52"sv},    {"Del", "\0\x53"sv},    {"F1", "\0\x3b"sv},
    {"F2", "\0\x3c"sv},     {"F3", "\0\x3d"sv},     {"F4", "\0\x3e"sv},     {"F5", "\0\x3f"sv},
    {"F6", "\0\x40"sv},     {"F7", "\0\x41"sv},     {"F8", "\0\x42"sv},     {"F9", "\0\x43"sv},
    {"F10", "\0\x44"sv},    {"F11", "\0\x85"sv},    {"F12", "\0\x86"sv},
}};

// Carriage returns count as blanks, so scripts with CRLF endings parse the same: forEachLine
// splits at '\n' alone and leaves the '\r' on the line.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Calls `each(lineNumber, line)` for every line that is not blank or a comment.
template <typename Each>
void forEachLine(std::string_view text, Each&& each) {
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    // A last line without a newline is still delivered, and a newline at the very end adds no
    // extra line.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Counted before the skip below, so blank and comment lines keep their numbers and errors
    // point at the real line, starting from 1.
    ++number;
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (!each(number, line)) return;
  }
}

// The words are views into the caller's text and must not outlive it. Trimming at the top of each
// round means a word is never empty and each pass consumes something.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  while (!(s = trim(s)).empty()) {
    const std::size_t end = s.find_first_of(" \t");
    out.push_back(s.substr(0, end));
    s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
  }
  return out;
}

bool parseDouble(std::string_view word, double& out) {
  // The length cap bounds the copy, which is needed because strtod wants a terminated string and a
  // view has no terminator.
  if (word.empty() || word.size() > 32) return false;
  const std::string s(word);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The whole word must be consumed, so "12x" fails. strtod also accepts "inf" and "nan" and turns
  // overflow into infinity; the finite check rejects these. `out` is written only on success.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool parseFloat(std::string_view word, float& out) {
  double v = 0;
  // Checked again after narrowing: 1e39 is finite as a double but beyond the float range of about
  // 3.4e38.
  if (!parseDouble(word, v) || !std::isfinite(static_cast<float>(v))) return false;
  out = static_cast<float>(v);
  return true;
}

// One row of the draw language's grammar. When `quoted` is set, parseDrawScript reads a text and
// ignores the other argument fields.
struct Shape {
  std::string_view name;
  DrawCommand::Op op;
  std::size_t numbers;
  int colourAt;  // index of a colour that may be `cur`, or -1
  int borderAt;  // index of a border that may be `same`, or -1
  bool quoted;   // takes a "TEXT"
};

// `numbers` is the exact count parseDrawScript demands, and runDrawCommand indexes by it without
// checking, so the two must change together. In `paint X Y COLOUR BORDER`, index 2 may be `cur`
// and index 3 may be `same`.
constexpr std::array<Shape, 14> kShapes{{
    {"mode", DrawCommand::Op::Mode, 0, -1, -1, false},
    {"cls", DrawCommand::Op::Cls, 0, -1, -1, false},
    {"line", DrawCommand::Op::Line, 5, 4, -1, false},
    {"box", DrawCommand::Op::Box, 5, 4, -1, false},
    {"fill", DrawCommand::Op::Fill, 5, 4, -1, false},
    {"circle", DrawCommand::Op::Circle, 4, 3, -1, false},
    {"paint", DrawCommand::Op::Paint, 4, 2, 3, false},
    {"colour", DrawCommand::Op::Colour, 1, -1, -1, false},
    {"locate", DrawCommand::Op::Locate, 2, -1, -1, false},
    {"print", DrawCommand::Op::Print, 0, -1, -1, true},
    {"number", DrawCommand::Op::Number, 1, -1, -1, false},
    {"wait", DrawCommand::Op::Wait, 1, -1, -1, false},
    {"tone", DrawCommand::Op::Tone, 2, -1, -1, false},
    {"music", DrawCommand::Op::Music, 0, -1, -1, true},
}};

// Reads `"TEXT"` or `"TEXT";` (print only); the text is any printable ASCII but the quote.
std::optional<std::string> quotedText(std::string_view rest, bool allowSemicolon, bool& endOfLine) {
  rest = trim(rest);
  if (rest.size() < 2 || rest.front() != '"') return std::nullopt;
  // There is no escape: the first quote after the opening one closes the text. `""` is valid and
  // gives an empty string, which differs from nullopt.
  const std::size_t close = rest.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view after = trim(rest.substr(close + 1));
  endOfLine = true;
  // The remainder was trimmed, so `"HI" ;` is accepted like `"HI";`.
  if (after == ";" && allowSemicolon) {
    endOfLine = false;
  } else if (!after.empty()) {
    return std::nullopt;
  }
  const std::string_view text = rest.substr(1, close - 1);
  for (const char c : text) {
    // Bytes above 0x7f fail whether char is signed (negative, below 0x20) or unsigned (above
    // 0x7e).
    if (c < 0x20 || c > 0x7e) return std::nullopt;
  }
  return std::string(text);
}

}  // namespace

KeyText keyTextForName(std::string_view name) {
  // A single visible character stands for itself, so "q" gives "q". Space lies outside this range
  // and has to be written by name. Names in the table match case-sensitively.
  if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7f) return KeyText(name);
  for (const NamedKey& k : kNamedKeys) {
    if (k.name == name) return KeyText(k.text);
  }
  return {};
}

bool parseSeconds(std::string_view text, Time& out) {
  double seconds = 0;
  // Signs are refused on the text itself, since "-0" would otherwise parse to zero and pass the
  // range check.
  if (text.empty() || text.front() == '-' || text.front() == '+' || !parseDouble(text, seconds)) return false;
  if (!(seconds >= 0) || seconds > 1e6) return false;
  out = static_cast<Time>(std::llround(seconds * static_cast<double>(kTimeUnitsPerSecond)));
  return true;
}

// Stops at the first error and then returns only that error, dropping the keys read so far. Keys
// stay in script order; their times are neither sorted nor compared.
std::variant<std::vector<ScriptedKey>, ScriptError> parseKeyScript(std::string_view text) {
  std::vector<ScriptedKey> keys;
  std::optional<ScriptError> error;
  forEachLine(text, [&](int number, std::string_view line) {
    const std::vector<std::string_view> w = words(line);
    Time at = 0;
    // Checked before w[0] and w[1] are read. A `#` comment after a key adds words and so fails
    // here.
    if (w.size() != 2) {
      error = ScriptError{number, "expected SECONDS KEY"};
    } else if (!parseSeconds(w[0], at)) {
      error = ScriptError{number, "not a time in seconds: " + std::string(w[0])};
    } else if (KeyText key = keyTextForName(w[1]); key.empty()) {
      error = ScriptError{number, "unknown key: " + std::string(w[1])};
    } else {
      keys.push_back({at, std::move(key)});
    }
    return !error;
  });
  if (error) return *error;
  return keys;
}

std::variant<std::vector<DrawCommand>, ScriptError> parseDrawScript(std::string_view text) {
  std::vector<DrawCommand> commands;
  std::optional<ScriptError> error;
  forEachLine(text, [&](int number, std::string_view line) {
    const std::size_t nameEnd = line.find_first_of(" \t");
    const std::string_view name = line.substr(0, nameEnd);
    // The rest keeps its leading blank, which both argument readers trim. A blank must follow the
    // name: `print"HI"` is looked up whole and is unknown.
    const std::string_view rest = nameEnd == std::string_view::npos ? std::string_view{} : line.substr(nameEnd);
    const Shape* shape = nullptr;
    for (const Shape& s : kShapes) {
      if (s.name == name) shape = &s;
    }
    if (!shape) {
      error = ScriptError{number, "unknown command: " + std::string(name)};
      return false;
    }
    DrawCommand command{shape->op, number, {}, {}, true};
    if (shape->quoted) {
      // Only `print` may end in a semicolon; after `music` it is an error.
      std::optional<std::string> quoted = quotedText(rest, shape->op == DrawCommand::Op::Print, command.endOfLine);
      if (!quoted) {
        error = ScriptError{number, "expected \"TEXT\" of printable characters"};
        return false;
      }
      command.text = std::move(*quoted);
    } else {
      const std::vector<std::string_view> w = words(rest);
      if (w.size() != shape->numbers) {
        error = ScriptError{number, std::string(name) + " takes " + std::to_string(shape->numbers) + " numbers"};
        return false;
      }
      for (std::size_t i = 0; i < w.size(); ++i) {
        float v = 0;
        // The keywords work only at their own index: `paint 10 20 cur same` stores both display
        // values, while `cur` as a coordinate reaches parseFloat and is rejected.
        if (static_cast<int>(i) == shape->colourAt && w[i] == "cur") {
          v = kCurrentColour;
        } else if (static_cast<int>(i) == shape->borderAt && w[i] == "same") {
          v = kSameAsFill;
        } else if (!parseFloat(w[i], v)) {
          error = ScriptError{number, "not a number: " + std::string(w[i])};
          return false;
        }
        // Only the number format is checked while parsing. `box 0 0 9 9 1.5` parses, and its
        // colour is refused when the command runs.
        command.numbers.push_back(v);
      }
    }
    commands.push_back(std::move(command));
    return true;
  });
  if (error) return *error;
  return commands;
}

namespace {

// A colour given as a number: whole values only; fractions and negatives are out of range.
int colourArgument(float v) {
  // The two special values are stored as floats among the numbers, so they are recognised first
  // and bypass the range check below.
  if (v == static_cast<float>(kCurrentColour) || v == static_cast<float>(kSameAsFill)) return static_cast<int>(v);
  if (!(v >= 0) || v != std::floor(v) || v > 1e6f) throw IllegalFunctionCall();
  return static_cast<int>(v);
}

// Negative whole numbers pass, so -3 stays -3, while 2.5 throws. The 1e9 limit keeps the cast
// within a 32-bit int.
int wholeArgument(float v) {
  if (v != std::floor(v) || std::fabs(v) > 1e9f) throw IllegalFunctionCall();
  return static_cast<int>(v);
}

}  // namespace

// Expects a command as parseDrawScript builds it, with the count of numbers its operation needs.
// Arguments are converted before the display is called, so an IllegalFunctionCall from a
// conversion leaves the display untouched by that command.
void runDrawCommand(Display& display, const DrawCommand& c) {
  const std::vector<float>& n = c.numbers;
  using Op = DrawCommand::Op;
  switch (c.op) {
    case Op::Mode: display.setGraphicsMode(); break;
    case Op::Cls: display.clearScreen(); break;
    case Op::Line: display.drawLine(n[0], n[1], n[2], n[3], colourArgument(n[4])); break;
    case Op::Box: display.drawBox(n[0], n[1], n[2], n[3], colourArgument(n[4])); break;
    case Op::Fill: display.fillBox(n[0], n[1], n[2], n[3], colourArgument(n[4])); break;
    case Op::Circle: display.drawCircle(n[0], n[1], n[2], colourArgument(n[3])); break;
    case Op::Paint: display.floodFill(n[0], n[1], colourArgument(n[2]), colourArgument(n[3])); break;
    case Op::Colour: display.setTextColour(wholeArgument(n[0])); break;
    case Op::Locate: display.placeCursor(wholeArgument(n[0]), wholeArgument(n[1])); break;
    case Op::Print: display.printText(c.text, c.endOfLine); break;
    case Op::Number: display.printNumber(wholeArgument(n[0])); break;
    // Durations and tone values go through as floats, so fractions are kept, unlike the
    // whole-number arguments above.
    case Op::Wait: display.busyWait(n[0]); break;
    case Op::Tone: display.playTone(n[0], n[1]); break;
    case Op::Music: display.playMusic(c.text); break;
  }
}

}  // namespace ironfury
