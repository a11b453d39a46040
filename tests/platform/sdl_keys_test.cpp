// The key mapping, event in and key text out.
#include <gtest/gtest.h>

#include "display/code_page_437.h"
#include "platform/sdl/sdl_keys.h"

namespace ironfury {
namespace {

// The event is zeroed first, so it is a first press and not a repeat. `key` is what the layout
// gives and `physical` is the place on the keyboard; tests that leave out the second depend on the
// first alone.
SDL_Event keyDown(SDL_Keycode key, Uint16 mod = KMOD_NONE, SDL_Scancode physical = SDL_SCANCODE_UNKNOWN) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = key;
  e.key.keysym.mod = mod;
  e.key.keysym.scancode = physical;
  return e;
}

// Carries no modifiers, even when the press it ends had some.
SDL_Event keyUp(SDL_Keycode key) {
  SDL_Event e = keyDown(key);
  e.type = SDL_KEYUP;
  return e;
}

SDL_Event text(const char* t) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // The event has a fixed buffer for its text, so the copy is bounded and ends with a zero byte.
  SDL_strlcpy(e.text.text, t, sizeof e.text.text);
  return e;
}

// Feeds a press as the desktop sends it (key-down, text, key-up); returns the key texts.
std::vector<KeyText> press(KeyMapper& m, SDL_Keycode key, Uint16 mod, const char* typed,
                           SDL_Scancode physical = SDL_SCANCODE_UNKNOWN) {
  std::vector<KeyText> out;
  // Without text the middle event stays all zero, and its type of 0 has it skipped below. The one
  // mapper sees all the events in turn, so it can relate a text to the key-down before it.
  for (const SDL_Event& e : {keyDown(key, mod, physical), typed ? text(typed) : SDL_Event{}, keyUp(key)}) {
    if (e.type == 0) continue;
    for (const KeyText& k : m.map(e).keys) out.push_back(k);
  }
  return out;
}

// Two characters, a zero and then the code, as the PC reports keys without a character. The text
// is built from a list of characters because a C string would end at the zero.
KeyText scan(int code) { return KeyText{'\0', static_cast<char>(code)}; }

TEST(KeyMapping, OnePressOneKeyText) {
  struct Case {
    const char* what;
    SDL_Keycode key;
    Uint16 mod;
    // Null when the desktop sends no text for the press, as with Esc or the cursor keys.
    const char* typed;
    // Empty when the press gives the game no key, such as Alt+Enter.
    std::vector<KeyText> expected;
  };
  // On the keypad Num Lock and Shift cancel each other: 8 is the digit with exactly one of them
  // and the cursor key, 72, with both or neither. Left Alt gives the scan code and drops the text,
  // while right Alt lets the layout's text through, as AltGr must for "@" on a German keyboard.
  // With both held, Alt wins.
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
      {"Shift+keypad 8, Num Lock on: the cursor key, as a PC gives", SDLK_KP_8, KMOD_NUM | KMOD_LSHIFT, nullptr,
       {scan(72)}},
      {"Shift+keypad 5, Num Lock on", SDLK_KP_5, KMOD_NUM | KMOD_RSHIFT, nullptr, {scan(76)}},
      {"Shift+keypad point, Num Lock on", SDLK_KP_PERIOD, KMOD_NUM | KMOD_LSHIFT, nullptr, {scan(83)}},
      {"Shift+keypad 8, Num Lock off: the digit", SDLK_KP_8, KMOD_LSHIFT, "8", {"8"}},
      {"Shift+keypad 2, Num Lock off", SDLK_KP_2, KMOD_RSHIFT, "2", {"2"}},
      {"AltGr+q on a German layout", SDLK_q, KMOD_RALT, "@", {"@"}},
      {"AltGr+o grave on an Italian layout", 0xF2, KMOD_RALT, "@", {"@"}},
      {"AltGr+a grave on an Italian layout", 0xE0, KMOD_RALT, "#", {"#"}},
      {"AltGr+Shift+e grave on an Italian layout", 0xE8, KMOD_RALT | KMOD_LSHIFT, "{", {"{"}},
      {"AltGr+5 on a French layout", SDLK_5, KMOD_RALT, "[", {"["}},
      {"AltGr+equals on a French layout", SDLK_EQUALS, KMOD_RALT, "}", {"}"}},
      {"AltGr+e on a German layout, no code page byte", SDLK_e, KMOD_RALT, "\xe2\x82\xac", {}},
      {"AltGr+Enter still toggles the screen only", SDLK_RETURN, KMOD_RALT, nullptr, {}},
      {"both Alts: Alt wins", SDLK_q, KMOD_LALT | KMOD_RALT, "@", {scan(16)}},
      {"Alt+Enter toggles the screen only", SDLK_RETURN, KMOD_LALT, nullptr, {}},
  };
  for (const Case& c : cases) {
    // A new mapper for each case, since it carries state from one event to the next and a chord
    // could otherwise affect the row after it.
    KeyMapper m;
    EXPECT_EQ(press(m, c.key, c.mod, c.typed), c.expected) << c.what;
  }
}

// Uses the constructor with a count, so the result is one character long whatever the value. Bytes
// from 128 up need the cast where char is signed.
KeyText byte(int b) { return KeyText(1, static_cast<char>(b)); }

// Characters outside ASCII as an Italian, Spanish or German layout types them, each its code page
// byte; characters the code page lacks, and text that is not UTF-8, give no key.
TEST(KeyMapping, TextBecomesCodePageBytes) {
  struct Case {
    const char* what;
    const char* typed;
    std::vector<KeyText> expected;
  };
  // The UTF-8 for a grave, c3 a0, is (3 << 6) | 0x20 = 0xE0, which stands at 133 in the code page.
  // Overlong forms give nothing although their bits would decode: c1 81 is (1 << 6) | 1 = 0x41, an
  // "A". A broken sequence loses its own bytes but not the valid character after it, so e0 a0
  // followed by "b" still gives "b".
  const std::vector<Case> cases{
      {"a grave", "\xc3\xa0", {byte(133)}},
      {"e grave", "\xc3\xa8", {byte(138)}},
      {"i grave", "\xc3\xac", {byte(141)}},
      {"o grave", "\xc3\xb2", {byte(149)}},
      {"u grave", "\xc3\xb9", {byte(151)}},
      {"e acute", "\xc3\xa9", {byte(130)}},
      {"c cedilla", "\xc3\xa7", {byte(135)}},
      {"pound", "\xc2\xa3", {byte(156)}},
      {"section, a control byte's place", "\xc2\xa7", {byte(21)}},
      {"degree", "\xc2\xb0", {byte(248)}},
      {"n tilde", "\xc3\xb1", {byte(164)}},
      {"u diaeresis", "\xc3\xbc", {byte(129)}},
      {"capital C cedilla", "\xc3\x87", {byte(128)}},
      {"three bytes: smiling face", "\xe2\x98\xba", {byte(1)}},
      {"three bytes: house", "\xe2\x8c\x82", {byte(127)}},
      {"no-break space, the last byte", "\xc2\xa0", {byte(255)}},
      {"euro: not in the code page", "\xe2\x82\xac", {}},
      {"e circumflex with the combining mark: the mark is no key", "e\xcc\x82", {"e"}},
      {"four bytes: no such character", "\xf0\x9f\x98\x80", {}},
      {"DEL is no character of the code page", "\x7f", {}},
      {"a control character is no text", "\x01", {}},
      {"several characters, in order", "a\xc3\xa0" "b\xc2\xa3", {"a", byte(133), "b", byte(156)}},
      {"a lone continuation byte", "\x80" "a", {"a"}},
      {"an overlong A", "\xc1\x81", {}},
      {"an overlong NUL", "\xc0\x80", {}},
      {"a cut sequence before a character", "\xc3" "a", {"a"}},
      {"a cut three-byte sequence keeps what follows", "\xe0\xa0" "b", {"b"}},
      {"an overlong three-byte start", "\xe0\x80" "A", {"A"}},
      {"an overlong A in three bytes", "\xe0\x81\x81", {}},
      {"an overlong a grave in four bytes", "\xf0\x80\x83\xa0", {}},
      {"a surrogate", "\xed\xa0\x80", {}},
      {"past U+10FFFF", "\xf4\x90\x80\x80", {}},
      {"a byte that never starts UTF-8", "\xff\xc3\xa8", {byte(138)}},
  };
  for (const Case& c : cases) {
    KeyMapper m;
    // The text event comes without a key-down before it, so a character's key depends on the text
    // alone.
    EXPECT_EQ(m.map(text(c.typed)).keys, c.expected) << c.what;
  }
}

// Encodes in one to three bytes, enough for characters below 0x10000, where those of code page 437
// lie. A higher value would not be encoded correctly.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // For e acute, 0xE9: 0xC0 | 3 is c3, and 0x80 | 0x29 is a9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // For the house, 0x2302: 0xE0 | 2 is e2, then the middle six bits give 8c and the last six
    // give 82, the same bytes as in the table above.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Every byte but 0 can be typed, and comes back as itself: the table has no character twice.
TEST(KeyMapping, EveryCodePageCharacterIsItsByte) {
  // Starts at 1 because a zero is the first half of a scan code text and no typed character.
  for (int b = 1; b < 256; ++b) {
    KeyMapper m;
    EXPECT_EQ(m.map(text(utf8(kCodePage437[static_cast<std::size_t>(b)]).c_str())).keys, std::vector<KeyText>{byte(b)})
        << "byte " << b;
  }
}

// Alt with the top row gives character 0 and the PC's codes, by physical key, whatever the layout
// types there; its stray text is dropped.
TEST(KeyMapping, AltWithTheTopRow) {
  struct Case {
    const char* what;
    SDL_Keycode key;
    // This decides the code in the top row: the key that gives an apostrophe on an Italian layout
    // sits where minus is and gives 130.
    SDL_Scancode physical;
    const char* typed;
    std::vector<KeyText> expected;
  };
  // The codes follow the keys from left to right: 120 for 1 up to 128 for 9, then 129 for 0, 130
  // for minus and 131 for equals. The grave key beside them has no code here, and its text is
  // dropped as well, so that press gives nothing.
  const std::vector<Case> cases{
      {"Alt+1", SDLK_1, SDL_SCANCODE_1, "1", {scan(120)}},
      {"Alt+2", SDLK_2, SDL_SCANCODE_2, nullptr, {scan(121)}},
      {"Alt+5", SDLK_5, SDL_SCANCODE_5, "5", {scan(124)}},
      {"Alt+9", SDLK_9, SDL_SCANCODE_9, nullptr, {scan(128)}},
      {"Alt+0", SDLK_0, SDL_SCANCODE_0, "0", {scan(129)}},
      {"Alt+minus", SDLK_MINUS, SDL_SCANCODE_MINUS, "-", {scan(130)}},
      {"Alt+equals", SDLK_EQUALS, SDL_SCANCODE_EQUALS, "=", {scan(131)}},
      {"Alt+the Italian layout's apostrophe, where minus is", SDLK_QUOTE, SDL_SCANCODE_MINUS, "'", {scan(130)}},
      {"Alt+the Italian layout's i grave, where equals is", 0xEC, SDL_SCANCODE_EQUALS, "\xc3\xac", {scan(131)}},
      {"Alt+keypad 1 stays the keypad's End", SDLK_KP_1, SDL_SCANCODE_KP_1, nullptr, {scan(79)}},
      {"Alt+grave is none of them", SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE, "`", {}},
  };
  for (const Case& c : cases) {
    KeyMapper m;
    // Left Alt is used throughout, because right Alt would act as AltGr and let the text through.
    EXPECT_EQ(press(m, c.key, KMOD_LALT, c.typed, c.physical), c.expected) << c.what;
  }
}

TEST(KeyMapping, AltEnterTogglesFullScreen) {
  KeyMapper m;
  EXPECT_TRUE(m.map(keyDown(SDLK_RETURN, KMOD_LALT)).toggleFullscreen);
  // Either Alt and either Enter will do, so AltGr+Enter toggles as well.
  EXPECT_TRUE(m.map(keyDown(SDLK_KP_ENTER, KMOD_RALT)).toggleFullscreen);
  EXPECT_FALSE(m.map(keyDown(SDLK_RETURN)).toggleFullscreen);
  // Held, the desktop repeats it: the screen toggles once, not back and forth.
  SDL_Event held = keyDown(SDLK_RETURN, KMOD_LALT);
  // SDL marks the key-downs of a held key with a repeat count other than zero.
  held.key.repeat = 1;
  EXPECT_FALSE(m.map(held).toggleFullscreen);
}

// Every key without a character, and every keypad key with Num Lock off, as the PC's scan code.
TEST(KeyMapping, EveryEditingAndKeypadKeyGivesThePcsScanCode) {
  // A keypad key shares its code with the editing key printed on it: 7 and Home are both 71, and
  // the point and Delete are both 83. The keypad's 5 has no such partner and gives 76.
  const std::vector<std::pair<SDL_Keycode, int>> keys{
      {SDLK_UP, 72},    {SDLK_DOWN, 80},   {SDLK_LEFT, 75},     {SDLK_RIGHT, 77},    {SDLK_HOME, 71},
      {SDLK_END, 79},   {SDLK_PAGEUP, 73}, {SDLK_PAGEDOWN, 81}, {SDLK_INSERT, 82},   {SDLK_DELETE, 83},
      {SDLK_F1, 59},    {SDLK_F2, 60},     {SDLK_F3, 61},       {SDLK_F4, 62},       {SDLK_F5, 63},
      {SDLK_F6, 64},    {SDLK_F7, 65},     {SDLK_F8, 66},       {SDLK_F9, 67},       {SDLK_F10, 68},
      {SDLK_F11, 133},  {SDLK_F12, 134},   {SDLK_KP_7, 71},     {SDLK_KP_8, 72},     {SDLK_KP_9, 73},
      {SDLK_KP_4, 75},  {SDLK_KP_5, 76},   {SDLK_KP_6, 77},     {SDLK_KP_1, 79},     {SDLK_KP_2, 80},
      {SDLK_KP_3, 81},  {SDLK_KP_0, 82},   {SDLK_KP_PERIOD, 83},
  };
  for (const auto& [key, code] : keys) {
    KeyMapper m;
    // No modifier is set, so Num Lock is off and the keypad keys act as cursor keys; no text comes
    // with the press either.
    EXPECT_EQ(press(m, key, KMOD_NONE, nullptr), std::vector<KeyText>{scan(code)}) << SDL_GetKeyName(key);
  }
}

TEST(KeyMapping, AnAltChordDropsOnlyItsOwnText) {
  KeyMapper m;
  std::vector<KeyText> got;
  // Here Alt+Q arrives without its stray text, so the mapper has nothing to drop for it. If it
  // went on waiting for that text, it would swallow the "w" of the next press.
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
  // Each key-down, first or repeated, is followed by its own text, and the key comes from the
  // text. Taking one from the key-down too would give six keys instead of three.
  for (const SDL_Event& e : {keyDown(SDLK_s), text("s"), repeat, text("s"), repeat, text("s"), keyUp(SDLK_s)}) {
    for (const KeyText& k : m.map(e).keys) got.push_back(k);
  }
  EXPECT_EQ(got, (std::vector<KeyText>{"s", "s", "s"}));
}

TEST(KeyMapping, ATextOfSeveralCharactersGivesOneKeyEach) {
  KeyMapper m;
  // An input method may deliver several characters in one event, which is why map() returns a list
  // of keys.
  EXPECT_EQ(m.map(text("ab")).keys, (std::vector<KeyText>{"a", "b"}));
}

}  // namespace
}  // namespace ironfury
