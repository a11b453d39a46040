// The key mapping: SDL key-downs and text events to key texts.
#include "platform/sdl/sdl_keys.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <string_view>

#include "display/scan_codes.h"
#include "display/typed_characters.h"
#include "platform/input/key_rules.h"

namespace ironfury {

namespace {

KeyText scanCode(unsigned char code) { return scan::key(code); }

struct ScanKey {
  SDL_Keycode key;
  unsigned char code;
};

// Keys without a character, with Num Lock not in play.
constexpr std::array<ScanKey, 22> kEditingKeys{{
    {SDLK_UP, scan::kUp},           {SDLK_DOWN, scan::kDown},       {SDLK_LEFT, scan::kLeft},
    {SDLK_RIGHT, scan::kRight},     {SDLK_HOME, scan::kHome},       {SDLK_END, scan::kEnd},
    {SDLK_PAGEUP, scan::kPageUp},   {SDLK_PAGEDOWN, scan::kPageDown}, {SDLK_INSERT, scan::kInsert},
    {SDLK_DELETE, scan::kDelete},   {SDLK_F1, scan::kF1},           {SDLK_F2, scan::kF1 + 1},
    {SDLK_F3, scan::kF1 + 2},       {SDLK_F4, scan::kF1 + 3},       {SDLK_F5, scan::kF1 + 4},
    {SDLK_F6, scan::kF1 + 5},       {SDLK_F7, scan::kF1 + 6},       {SDLK_F8, scan::kF1 + 7},
    {SDLK_F9, scan::kF1 + 8},       {SDLK_F10, scan::kF1 + 9},      {SDLK_F11, scan::kF11},
    {SDLK_F12, scan::kF12},
}};

// The keypad's digits and point with Num Lock off act as the editing keys.
constexpr std::array<ScanKey, 11> kKeypadKeys{{
    {SDLK_KP_7, scan::kHome}, {SDLK_KP_8, scan::kUp},           {SDLK_KP_9, scan::kPageUp},
    {SDLK_KP_4, scan::kLeft}, {SDLK_KP_5, scan::kKeypadCentre}, {SDLK_KP_6, scan::kRight},
    {SDLK_KP_1, scan::kEnd},  {SDLK_KP_2, scan::kDown},         {SDLK_KP_3, scan::kPageDown},
    {SDLK_KP_0, scan::kInsert}, {SDLK_KP_PERIOD, scan::kDelete},
}};

// The top row's keys by physical key, as the PC's scan codes were, so every layout has them
// where the PC had them.
std::optional<int> topRowPosition(SDL_Scancode key) {
  if (key >= SDL_SCANCODE_1 && key <= SDL_SCANCODE_9) return topRowOfDigit(key - SDL_SCANCODE_1 + 1);
  if (key == SDL_SCANCODE_0) return topRowOfDigit(0);
  if (key == SDL_SCANCODE_MINUS) return kTopRowMinus;
  if (key == SDL_SCANCODE_EQUALS) return kTopRowEquals;
  return std::nullopt;
}

template <std::size_t N>
const ScanKey* find(const std::array<ScanKey, N>& table, SDL_Keycode key) {
  for (const ScanKey& k : table) {
    if (k.key == key) return &k;
  }
  return nullptr;
}

}  // namespace

KeyEventResult KeyMapper::keyDown(const SDL_KeyboardEvent& event) {
  const SDL_Keycode key = event.keysym.sym;
  const Uint16 mod = event.keysym.mod;
  // Right Alt is AltGr on the layouts that type characters with it: what it types comes as text.
  const bool alt = (mod & KMOD_LALT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool numLock = (mod & KMOD_NUM) != 0;
  const bool shift = (mod & KMOD_SHIFT) != 0;
  KeyEventResult result;
  if (key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_RETURN2) {
    const EnterPress enter = pressEnter((mod & KMOD_ALT) != 0, event.repeat != 0);
    if (enter.typed) result.keys.push_back(*enter.typed);
    result.toggleFullscreen = enter.toggleFullscreen;
    return result;
  }
  if (key == SDLK_ESCAPE) return {{"\x1b"}, false};
  if (key == SDLK_BACKSPACE) return {{"\b"}, false};
  if (key == SDLK_TAB && !alt) return {{"\t"}, false};
  if (const ScanKey* k = find(kEditingKeys, key)) return {{scanCode(k->code)}, false};
  if (const ScanKey* k = find(kKeypadKeys, key)) {
    // Shift turns Num Lock around for the keypad, as on a PC; a digit comes as the text event's.
    if (numLock == shift) {
      // No text should follow a cursor key; if the desktop sends one anyway, it is not a key of its own.
      dropText_ = true;
      dropFor_ = key;
      return {{scanCode(k->code)}, false};
    }
    return result;
  }
  const bool letter = key >= SDLK_a && key <= SDLK_z;
  if (alt) {
    // Whatever text the desktop sends for an Alt chord is not a keystroke of its own.
    dropText_ = true;
    dropFor_ = key;
    if (letter) {
      result.keys.push_back(altLetter(static_cast<char32_t>(key)));
    } else if (const std::optional<int> position = topRowPosition(event.keysym.scancode)) {
      if (std::optional<KeyText> typed = altTopRow(*position)) result.keys.push_back(std::move(*typed));
    }
    return result;
  }
  if (ctrl && letter) {
    result.keys.push_back(ctrlLetter(static_cast<char32_t>(key)));
    dropText_ = true;
    dropFor_ = key;
  }
  return result;
}

KeyEventResult KeyMapper::map(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
      dropText_ = false;
      return keyDown(event.key);
    case SDL_KEYUP:
      if (event.key.keysym.sym == dropFor_) dropText_ = false;
      return {};
    case SDL_TEXTINPUT: {
      if (dropText_) {
        dropText_ = false;
        return {};
      }
      KeyEventResult result;
      const char* const begin = std::begin(event.text.text);
      const auto length = static_cast<std::size_t>(std::find(begin, std::end(event.text.text), '\0') - begin);
      const std::string_view text(begin, length);
      for (std::size_t at = 0; at < text.size();) {
        const std::optional<char32_t> c = nextCharacter(text, at);
        if (!c) continue;
        if (const std::optional<char> byte = keyByte(*c)) result.keys.push_back(KeyText(1, *byte));
      }
      return result;
    }
    default:
      return {};
  }
}

}  // namespace ironfury
