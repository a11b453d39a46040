// The key mapping, event in and key text out.
#include <gtest/gtest.h>

#include "platform/sdl/sdl_keys.h"

namespace ironfury {
namespace {

SDL_Event keyDown(SDL_Keycode key, Uint16 mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = key;
  e.key.keysym.mod = mod;
  return e;
}

SDL_Event keyUp(SDL_Keycode key) {
  SDL_Event e = keyDown(key);
  e.type = SDL_KEYUP;
  return e;
}

SDL_Event text(const char* t) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  SDL_strlcpy(e.text.text, t, sizeof e.text.text);
  return e;
}

// Feeds a press as the desktop sends it (key-down, text, key-up); returns the key texts.
std::vector<KeyText> press(KeyMapper& m, SDL_Keycode key, Uint16 mod, const char* typed) {
  std::vector<KeyText> out;
  for (const SDL_Event& e : {keyDown(key, mod), typed ? text(typed) : SDL_Event{}, keyUp(key)}) {
    if (e.type == 0) continue;
    for (const KeyText& k : m.map(e).keys) out.push_back(k);
  }
  return out;
}

KeyText scan(int code) { return KeyText{'\0', static_cast<char>(code)}; }

TEST(KeyMapping, OnePressOneKeyText) {
  struct Case {
    const char* what;
    SDL_Keycode key;
    Uint16 mod;
    const char* typed;
    std::vector<KeyText> expected;
  };
  const std::vector<Case> cases{
      {"letter", SDLK_q, KMOD_NONE, "q", {"q"}},
      {"Caps Lock", SDLK_q, KMOD_CAPS, "Q", {"Q"}},
      {"Shift and a layout's own character", SDLK_7, KMOD_SHIFT, "/", {"/"}},
      {"top-row digit", SDLK_8, KMOD_NONE, "8", {"8"}},
      {"Esc", SDLK_ESCAPE, KMOD_NONE, nullptr, {"\x1b"}},
      {"Enter", SDLK_RETURN, KMOD_NONE, nullptr, {"\r"}},
      {"keypad Enter", SDLK_KP_ENTER, KMOD_NUM, nullptr, {"\r"}},
      {"Backspace", SDLK_BACKSPACE, KMOD_NONE, nullptr, {"\b"}},
      {"Tab", SDLK_TAB, KMOD_NONE, nullptr, {"\t"}},
      {"Ctrl+A", SDLK_a, KMOD_LCTRL, nullptr, {"\x01"}},
      {"Ctrl+Z", SDLK_z, KMOD_RCTRL, nullptr, {"\x1a"}},
      {"Alt+Q with a stray text", SDLK_q, KMOD_LALT, "q", {scan(16)}},
      {"Alt+X", SDLK_x, KMOD_LALT, nullptr, {scan(45)}},
      {"Up", SDLK_UP, KMOD_NONE, nullptr, {scan(72)}},
      {"Down", SDLK_DOWN, KMOD_NUM, nullptr, {scan(80)}},
      {"Delete", SDLK_DELETE, KMOD_NONE, nullptr, {scan(83)}},
      {"F1", SDLK_F1, KMOD_NONE, nullptr, {scan(59)}},
      {"F10", SDLK_F10, KMOD_NONE, nullptr, {scan(68)}},
      {"F11", SDLK_F11, KMOD_NONE, nullptr, {scan(133)}},
      {"F12", SDLK_F12, KMOD_NONE, nullptr, {scan(134)}},
      {"keypad 8, Num Lock on", SDLK_KP_8, KMOD_NUM, "8", {"8"}},
      {"keypad 8, Num Lock off", SDLK_KP_8, KMOD_NONE, nullptr, {scan(72)}},
      {"keypad 5, Num Lock off", SDLK_KP_5, KMOD_NONE, nullptr, {scan(76)}},
      {"keypad /", SDLK_KP_DIVIDE, KMOD_NONE, "/", {"/"}},
      {"text outside ASCII", SDLK_e, KMOD_NONE, "\xc3\xa9", {}},
      {"Alt+Enter toggles the screen only", SDLK_RETURN, KMOD_LALT, nullptr, {}},
  };
  for (const Case& c : cases) {
    KeyMapper m;
    EXPECT_EQ(press(m, c.key, c.mod, c.typed), c.expected) << c.what;
  }
}

TEST(KeyMapping, AltEnterTogglesFullScreen) {
  KeyMapper m;
  EXPECT_TRUE(m.map(keyDown(SDLK_RETURN, KMOD_LALT)).toggleFullscreen);
  EXPECT_TRUE(m.map(keyDown(SDLK_KP_ENTER, KMOD_RALT)).toggleFullscreen);
  EXPECT_FALSE(m.map(keyDown(SDLK_RETURN)).toggleFullscreen);
}

TEST(KeyMapping, AnAltChordDropsOnlyItsOwnText) {
  KeyMapper m;
  std::vector<KeyText> got;
  for (const SDL_Event& e : {keyDown(SDLK_q, KMOD_LALT), keyUp(SDLK_q), keyDown(SDLK_w), text("w"), keyUp(SDLK_w)}) {
    for (const KeyText& k : m.map(e).keys) got.push_back(k);
  }
  EXPECT_EQ(got, (std::vector<KeyText>{scan(16), "w"}));
}

TEST(KeyMapping, HeldKeysRepeatAsTheDesktopRepeatsThem) {
  KeyMapper m;
  std::vector<KeyText> got;
  SDL_Event repeat = keyDown(SDLK_s);
  repeat.key.repeat = 1;
  for (const SDL_Event& e : {keyDown(SDLK_s), text("s"), repeat, text("s"), repeat, text("s"), keyUp(SDLK_s)}) {
    for (const KeyText& k : m.map(e).keys) got.push_back(k);
  }
  EXPECT_EQ(got, (std::vector<KeyText>{"s", "s", "s"}));
}

TEST(KeyMapping, ATextOfSeveralCharactersGivesOneKeyEach) {
  KeyMapper m;
  EXPECT_EQ(m.map(text("ab")).keys, (std::vector<KeyText>{"a", "b"}));
}

}  // namespace
}  // namespace ironfury
