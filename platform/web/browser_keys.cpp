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
constexpr std::array<NamedKey, 10> kEditingKeys{{
    {"ArrowUp", scan::kUp},       {"ArrowDown", scan::kDown},   {"ArrowLeft", scan::kLeft},
    {"ArrowRight", scan::kRight}, {"Home", scan::kHome},        {"End", scan::kEnd},
    {"PageUp", scan::kPageUp},    {"PageDown", scan::kPageDown}, {"Insert", scan::kInsert},
    {"Delete", scan::kDelete},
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

bool isFunctionKey(std::string_view key) {
  return key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9' &&
         (key.size() == 2 || (key[1] == '1' && key[2] >= '0' && key[2] <= '9'));
}

BrowserKeyResult one(KeyText key) { return {{std::move(key)}, false}; }

}  // namespace

BrowserKeyResult mapBrowserKey(const BrowserKeyDown& e) {
  if (e.key == "Enter") {
    EnterPress enter = pressEnter(e.alt, e.repeat);
    if (enter.typed) return one(std::move(*enter.typed));
    return {{}, enter.toggleFullscreen};
  }
  // AltGr arrives as Ctrl+Alt on some systems; what it typed is a character like any other.
  const bool altGr = e.ctrl && e.alt;
  // The game reads none of these, and the browser needs them: reload, the address bar, find,
  // bookmarks, history, moving the focus, and the system's own chords.
  if (e.meta || e.key == "Tab" || isFunctionKey(e.key) || ((e.ctrl || e.alt) && !altGr)) return {};
  if (e.key == "Escape") return one("\x1b");
  if (e.key == "Backspace") return one("\b");
  if (const auto code = find(kEditingKeys, e.key); code && !e.code.starts_with("Numpad")) return one(scan::key(*code));
  if (const auto code = find(kKeypadKeys, e.code); code && !singleCharacter(e.key)) return one(scan::key(*code));
  const std::optional<char32_t> c = singleCharacter(e.key);
  if (!c) return {};
  if (const std::optional<char> byte = keyByte(*c)) return one(KeyText(1, *byte));
  return {};
}

}  // namespace ironfury
