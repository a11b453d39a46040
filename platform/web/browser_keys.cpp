// The browser key mapping: key names and typed characters to key texts.
#include "platform/web/browser_keys.h"

#include <array>
#include <optional>

#include "display/scan_codes.h"
#include "display/typed_characters.h"
#include "platform/input/key_rules.h"

namespace ironfury {

namespace {

struct NamedKey {
  std::string_view name;
  unsigned char code;
};

// Keys without a character, by the browser's name for them.
constexpr std::array<NamedKey, 22> kEditingKeys{{
    {"ArrowUp", scan::kUp},       {"ArrowDown", scan::kDown},   {"ArrowLeft", scan::kLeft},
    {"ArrowRight", scan::kRight}, {"Home", scan::kHome},        {"End", scan::kEnd},
    {"PageUp", scan::kPageUp},    {"PageDown", scan::kPageDown}, {"Insert", scan::kInsert},
    {"Delete", scan::kDelete},    {"F1", scan::kF1},            {"F2", scan::kF1 + 1},
    {"F3", scan::kF1 + 2},        {"F4", scan::kF1 + 3},        {"F5", scan::kF1 + 4},
    {"F6", scan::kF1 + 5},        {"F7", scan::kF1 + 6},        {"F8", scan::kF1 + 7},
    {"F9", scan::kF1 + 8},        {"F10", scan::kF1 + 9},       {"F11", scan::kF11},
    {"F12", scan::kF12},
}};

// The keypad's digits and point with Num Lock off act as the editing keys, by physical key.
constexpr std::array<NamedKey, 11> kKeypadKeys{{
    {"Numpad7", scan::kHome}, {"Numpad8", scan::kUp},           {"Numpad9", scan::kPageUp},
    {"Numpad4", scan::kLeft}, {"Numpad5", scan::kKeypadCentre}, {"Numpad6", scan::kRight},
    {"Numpad1", scan::kEnd},  {"Numpad2", scan::kDown},         {"Numpad3", scan::kPageDown},
    {"Numpad0", scan::kInsert}, {"NumpadDecimal", scan::kDelete},
}};

template <std::size_t N>
std::optional<unsigned char> find(const std::array<NamedKey, N>& table, std::string_view name) {
  for (const NamedKey& k : table) {
    if (k.name == name) return k.code;
  }
  return std::nullopt;
}

// The one character `text` holds, or nothing when it is a key name, several characters or ill-formed.
std::optional<char32_t> singleCharacter(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t at = 0;
  const std::optional<char32_t> c = nextCharacter(text, at);
  if (at != text.size()) return std::nullopt;
  return c;
}

// Alt with a letter (as the layout names it, as on the desktop), or with a top-row digit, minus or
// equals (by physical key, since layouts put other characters there).
std::optional<KeyText> altChord(std::optional<char32_t> c, std::string_view code) {
  if (c && isLetter(*c)) return altLetter(*c);
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') {
    return altLetter(static_cast<char32_t>(code[3]));
  }
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9') {
    return altTopRow(topRowOfDigit(code[5] - '0'));
  }
  if (code == "Minus") return altTopRow(kTopRowMinus);
  if (code == "Equal") return altTopRow(kTopRowEquals);
  return std::nullopt;
}

BrowserKeyResult one(KeyText key) { return {{std::move(key)}, false}; }

}  // namespace

BrowserKeyResult mapBrowserKey(const BrowserKeyDown& e) {
  if (e.key == "Enter") {
    EnterPress enter = pressEnter(e.alt, e.repeat);
    if (enter.typed) return one(std::move(*enter.typed));
    return {{}, enter.toggleFullscreen};
  }
  if (e.meta) return {};  // the system's own chords
  if (e.key == "Escape") return one("\x1b");
  if (e.key == "Backspace") return one("\b");
  if (e.key == "Tab" && !e.alt) return one("\t");
  if (const auto code = find(kEditingKeys, e.key); code && !e.code.starts_with("Numpad")) return one(scan::key(*code));
  if (const auto code = find(kKeypadKeys, e.code); code && !singleCharacter(e.key)) return one(scan::key(*code));
  const std::optional<char32_t> c = singleCharacter(e.key);
  // AltGr arrives as Ctrl+Alt on some systems; what it typed is a character like any other.
  const bool altGr = e.ctrl && e.alt;
  if (e.alt && !altGr) {
    if (auto key = altChord(c, e.code)) return one(std::move(*key));
    return {};
  }
  if (e.ctrl && !altGr) {
    if (c && isLetter(*c)) return one(ctrlLetter(*c));
    return {};
  }
  if (!c) return {};
  if (const std::optional<char> byte = keyByte(*c)) return one(KeyText(1, *byte));
  return {};
}

}  // namespace ironfury
