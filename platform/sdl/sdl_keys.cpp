// The key mapping: SDL key-downs and text events to key texts.
#include "platform/sdl/sdl_keys.h"

#include <array>

namespace ironfury {

namespace {

KeyText scanCode(unsigned char code) { return KeyText{'\0', static_cast<char>(code)}; }

struct ScanKey {
  SDL_Keycode key;
  unsigned char code;
};

// Keys without a character, with Num Lock not in play.
constexpr std::array<ScanKey, 22> kEditingKeys{{
    {SDLK_UP, 72},    {SDLK_DOWN, 80},    {SDLK_LEFT, 75},      {SDLK_RIGHT, 77},     {SDLK_HOME, 71},
    {SDLK_END, 79},   {SDLK_PAGEUP, 73},  {SDLK_PAGEDOWN, 81},  {SDLK_INSERT, 82},    {SDLK_DELETE, 83},
    {SDLK_F1, 59},    {SDLK_F2, 60},      {SDLK_F3, 61},        {SDLK_F4, 62},        {SDLK_F5, 63},
    {SDLK_F6, 64},    {SDLK_F7, 65},      {SDLK_F8, 66},        {SDLK_F9, 67},        {SDLK_F10, 68},
    {SDLK_F11, 133},  {SDLK_F12, 134},
}};

// The keypad's digits and point with Num Lock off act as the editing keys.
constexpr std::array<ScanKey, 11> kKeypadKeys{{
    {SDLK_KP_7, 71}, {SDLK_KP_8, 72}, {SDLK_KP_9, 73}, {SDLK_KP_4, 75}, {SDLK_KP_5, 76}, {SDLK_KP_6, 77},
    {SDLK_KP_1, 79}, {SDLK_KP_2, 80}, {SDLK_KP_3, 81}, {SDLK_KP_0, 82}, {SDLK_KP_PERIOD, 83},
}};

// PC scan codes of the letters, for Alt+letter.
constexpr std::array<unsigned char, 26> kLetterScanCodes{30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                         49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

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
  const bool alt = (mod & KMOD_ALT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool numLock = (mod & KMOD_NUM) != 0;
  KeyEventResult result;
  if (key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_RETURN2) {
    if (alt) {
      result.toggleFullscreen = !event.repeat;
    } else {
      result.keys.push_back("\r");
    }
    return result;
  }
  if (key == SDLK_ESCAPE) return {{"\x1b"}, false};
  if (key == SDLK_BACKSPACE) return {{"\b"}, false};
  if (key == SDLK_TAB && !alt) return {{"\t"}, false};
  if (const ScanKey* k = find(kEditingKeys, key)) return {{scanCode(k->code)}, false};
  if (const ScanKey* k = find(kKeypadKeys, key)) {
    // With Num Lock on, the text event carries the digit.
    if (!numLock) return {{scanCode(k->code)}, false};
    return result;
  }
  const bool letter = key >= SDLK_a && key <= SDLK_z;
  if (alt) {
    // Whatever text the desktop sends for an Alt chord is not a keystroke of its own.
    dropText_ = true;
    dropFor_ = key;
    if (letter) result.keys.push_back(scanCode(kLetterScanCodes[static_cast<std::size_t>(key - SDLK_a)]));
    return result;
  }
  if (ctrl && letter) {
    result.keys.push_back(KeyText(1, static_cast<char>(key - SDLK_a + 1)));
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
      for (const char* c = event.text.text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        // Only printable ASCII is a key of this keyboard; anything else is dropped.
        if (byte >= 0x20 && byte < 0x7f) result.keys.push_back(KeyText(1, *c));
      }
      return result;
    }
    default:
      return {};
  }
}

}  // namespace ironfury
