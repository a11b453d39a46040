// The browser key mapping, key-down in and key texts out.
#include <gtest/gtest.h>

#include <tuple>

#include "platform/web/browser_keys.h"

namespace ironfury {
namespace {

// An extended key as the tests expect it: two characters, a NUL and then the scan code. Up, code
// 72, is NUL followed by the byte 72. The NUL sets it apart from the plain character with the same
// value, here a capital H.
KeyText scanKey(int code) { return KeyText{'\0', static_cast<char>(code)}; }

// One bit each, so a row can join them with |: kCtrl | kAlt is 2 + 4 = 6. The auto-repeat flag
// shares the mask although it is no modifier key, which keeps a row to a single number.
enum Mods : unsigned { kNone = 0, kShift = 1, kCtrl = 2, kAlt = 4, kMeta = 8, kRepeat = 16 };

// One key-down and what must come of it. Rows fill the fields by position, so a new field belongs
// at the end with a default, as fullscreen has. An empty expected list means that the key types
// nothing.
struct Case {
  const char* what;
  const char* key;
  const char* code;
  unsigned mods;
  std::vector<KeyText> expected;
  bool fullscreen = false;
};

// Unpacks the mask into the mapping's separate flags. They are all bools passed by position, so
// two swapped ones would still compile: the order must stay Shift, Ctrl, Alt, Meta, repeat. A mask
// of 6 sets just the second and third.
BrowserKeyResult map(const Case& c) {
  return mapBrowserKey({c.key, c.code, (c.mods & kShift) != 0, (c.mods & kCtrl) != 0, (c.mods & kAlt) != 0,
                        (c.mods & kMeta) != 0, (c.mods & kRepeat) != 0});
}

// Checks both halves of the result, the texts typed and the full-screen toggle, since a key may
// give either one or neither.
TEST(BrowserKeys, EachKeyDownGivesTheDesktopsKeyText) {
  // Characters arrive as UTF-8 and leave as one code page 437 byte: C3 A0 is U+00E0 and comes out
  // as 85 hex. The malformed rows would decode to plausible characters if lengths and ranges went
  // unchecked: C1 81 gives 41 hex, a capital A, and E0 83 A0 gives U+00E0 again. Num Lock shows
  // only in the key's value, so Numpad8 appears with both "8" and "ArrowUp". The cut sequence
  // before "a" is written as two literals because a hex escape would swallow the a as another
  // digit.
  const std::vector<Case> cases{
      {"letter", "q", "KeyQ", kNone, {"q"}},
      {"Shift or Caps Lock", "Q", "KeyQ", kShift, {"Q"}},
      {"a layout's own character", "/", "Digit7", kShift, {"/"}},
      {"space", " ", "Space", kNone, {" "}},
      {"top-row digit", "8", "Digit8", kNone, {"8"}},
      {"held key repeats", "s", "KeyS", kRepeat, {"s"}},
      {"Esc", "Escape", "Escape", kNone, {"\x1b"}},
      {"Enter", "Enter", "Enter", kNone, {"\r"}},
      {"keypad Enter", "Enter", "NumpadEnter", kNone, {"\r"}},
      {"Backspace", "Backspace", "Backspace", kNone, {"\b"}},
      {"AltGr as Ctrl+Alt types its character", "@", "KeyQ", kCtrl | kAlt, {"@"}},
      {"Up", "ArrowUp", "ArrowUp", kNone, {scanKey(72)}},
      {"Down", "ArrowDown", "ArrowDown", kNone, {scanKey(80)}},
      {"Left", "ArrowLeft", "ArrowLeft", kNone, {scanKey(75)}},
      {"Right", "ArrowRight", "ArrowRight", kNone, {scanKey(77)}},
      {"Home", "Home", "Home", kNone, {scanKey(71)}},
      {"Page Down", "PageDown", "PageDown", kNone, {scanKey(81)}},
      {"Delete", "Delete", "Delete", kNone, {scanKey(83)}},
      {"keypad 8, Num Lock on", "8", "Numpad8", kNone, {"8"}},
      {"keypad 8, Num Lock off", "ArrowUp", "Numpad8", kNone, {scanKey(72)}},
      {"keypad 2, Num Lock off", "ArrowDown", "Numpad2", kNone, {scanKey(80)}},
      {"keypad 5, Num Lock off", "Clear", "Numpad5", kNone, {scanKey(76)}},
      {"keypad 0, Num Lock off", "Insert", "Numpad0", kNone, {scanKey(82)}},
      {"keypad point, Num Lock off", "Delete", "NumpadDecimal", kNone, {scanKey(83)}},
      {"keypad point, Num Lock on", ".", "NumpadDecimal", kNone, {"."}},
      {"keypad /", "/", "NumpadDivide", kNone, {"/"}},
      {"keypad *", "*", "NumpadMultiply", kNone, {"*"}},
      {"keypad -", "-", "NumpadSubtract", kNone, {"-"}},
      {"keypad +", "+", "NumpadAdd", kNone, {"+"}},
      {"a grave", "\xc3\xa0", "Quote", kNone, {"\x85"}},
      {"e grave", "\xc3\xa8", "BracketLeft", kNone, {"\x8a"}},
      {"e acute", "\xc3\xa9", "BracketLeft", kShift, {"\x82"}},
      {"c cedilla", "\xc3\xa7", "Semicolon", kShift, {"\x87"}},
      {"pound", "\xc2\xa3", "Digit3", kShift, {"\x9c"}},
      {"section sign, a control byte's symbol", "\xc2\xa7", "Backslash", kShift, {"\x15"}},
      {"degree", "\xc2\xb0", "Quote", kShift, {"\xf8"}},
      {"a character code page 437 lacks", "\xe2\x82\xac", "KeyE", kNone, {}},
      {"a character beyond the basic plane", "\xf0\x9f\x98\x80", "KeyE", kNone, {}},
      {"an overlong A", "\xc1\x81", "KeyA", kShift, {}},
      {"an overlong a grave in three bytes", "\xe0\x83\xa0", "Quote", kNone, {}},
      {"an overlong pound in four bytes", "\xf0\x80\x82\xa3", "Digit3", kShift, {}},
      {"a surrogate", "\xed\xa0\x80", "KeyE", kNone, {}},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "KeyE", kNone, {}},
      {"a cut sequence", "\xc3", "Quote", kNone, {}},
      {"a cut sequence before a character", "\xc3" "a", "KeyA", kNone, {}},
      {"a lone continuation byte", "\xa0", "Quote", kNone, {}},
      {"a dead key", "Dead", "BracketLeft", kNone, {}},
      {"a modifier alone", "Shift", "ShiftLeft", kShift, {}},
      {"Caps Lock itself", "CapsLock", "CapsLock", kNone, {}},
      {"a system chord", "r", "KeyR", kMeta, {}},
      {"Alt+Enter toggles the screen only", "Enter", "Enter", kAlt, {}, true},
      {"Alt+keypad Enter too", "Enter", "NumpadEnter", kAlt, {}, true},
      {"a held Alt+Enter toggles once", "Enter", "Enter", kAlt | kRepeat, {}, false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed text
  // names the row that failed.
  for (const Case& c : cases) {
    const BrowserKeyResult r = map(c);
    EXPECT_EQ(r.keys, c.expected) << c.what;
    // Needed besides the key check: Alt+Enter and its held repeat both type nothing, and only this
    // flag, true and then false, tells them apart.
    EXPECT_EQ(r.toggleFullscreen, c.fullscreen) << c.what;
  }
}

// Every editing key, and every keypad key with Num Lock off, as the PC's scan code (the function
// keys are the browser's own).
TEST(BrowserKeys, EveryEditingAndKeypadKeyGivesThePcsScanCode) {
  // Each entry is the key's value, its physical code and the scan code. The value names the action
  // and the code the place, so Home and Numpad7 both give 71.
  const std::vector<std::tuple<const char*, const char*, int>> keys{
      {"ArrowUp", "ArrowUp", 72},     {"ArrowDown", "ArrowDown", 80}, {"ArrowLeft", "ArrowLeft", 75},
      {"ArrowRight", "ArrowRight", 77}, {"Home", "Home", 71},         {"End", "End", 79},
      {"PageUp", "PageUp", 73},       {"PageDown", "PageDown", 81},   {"Insert", "Insert", 82},
      {"Delete", "Delete", 83},       {"Home", "Numpad7", 71},        {"ArrowUp", "Numpad8", 72},
      {"PageUp", "Numpad9", 73},      {"ArrowLeft", "Numpad4", 75},   {"Clear", "Numpad5", 76},
      {"ArrowRight", "Numpad6", 77},  {"End", "Numpad1", 79},         {"ArrowDown", "Numpad2", 80},
      {"PageDown", "Numpad3", 81},    {"Insert", "Numpad0", 82},      {"Delete", "NumpadDecimal", 83},
  };
  for (const auto& [key, code, scan] : keys) {
    // The physical code also serves as the case's description. The tuple holds the value first,
    // while Case wants its description, then value, then code.
    const Case c{code, key, code, kNone, {scanKey(scan)}};
    EXPECT_EQ(map(c).keys, c.expected) << key << " at " << code;
  }
}

// The browser acts on a key exactly when the game gets nothing from it: every key the game reads
// is kept from the browser, and the browser's own keys are left to it, untyped.
TEST(BrowserKeys, TheGamesKeysAreKeptAndTheBrowsersLeftToIt) {
  // The same letter or arrow changes sides with its modifiers: a plain ArrowDown is the game's,
  // while ArrowLeft with Alt is the browser's. Ctrl alone leaves a key to the browser, but Ctrl
  // with Alt is AltGr and still types its character.
  const std::vector<Case> cases{
      {"slash, the quick find", "/", "Slash", kNone, {"/"}},
      {"Backspace, going back", "Backspace", "Backspace", kNone, {"\b"}},
      {"Esc, leaving full screen", "Escape", "Escape", kNone, {"\x1b"}},
      {"Space, scrolling", " ", "Space", kNone, {" "}},
      {"a fighter's key", "w", "KeyW", kNone, {"w"}},
      {"fighter 2's keypad key", "0", "Numpad0", kNone, {"0"}},
      {"a menu digit", "5", "Digit5", kNone, {"5"}},
      {"an arrow, scrolling", "ArrowDown", "ArrowDown", kNone, {scanKey(80)}},
      {"a fighter's key from AltGr", "/", "Digit7", kCtrl | kAlt, {"/"}},
      {"Alt+Enter", "Enter", "Enter", kAlt, {}, true},
      {"F5, reload", "F5", "F5", kNone, {}},
      {"Ctrl+R, reload", "r", "KeyR", kCtrl, {}},
      {"Ctrl+Shift+R, reload afresh", "R", "KeyR", kCtrl | kShift, {}},
      {"Ctrl+L, the address bar", "l", "KeyL", kCtrl, {}},
      {"Alt+D, the address bar", "d", "KeyD", kAlt, {}},
      {"Ctrl+F, find", "f", "KeyF", kCtrl, {}},
      {"F3, find again", "F3", "F3", kNone, {}},
      {"Ctrl+D, a bookmark", "d", "KeyD", kCtrl, {}},
      {"Alt+Left, back", "ArrowLeft", "ArrowLeft", kAlt, {}},
      {"Alt+Right, forward", "ArrowRight", "ArrowRight", kAlt, {}},
      {"Tab, the focus", "Tab", "Tab", kNone, {}},
      {"Shift+Tab, the focus back", "Tab", "Tab", kShift, {}},
      {"Ctrl+Tab, the next tab", "Tab", "Tab", kCtrl, {}},
      {"Alt+Tab, the desktop's", "Tab", "Tab", kAlt, {}},
      {"F1, help", "F1", "F1", kNone, {}},
      {"F10", "F10", "F10", kNone, {}},
      {"F11, the browser's full screen", "F11", "F11", kNone, {}},
      {"F12, the developer tools", "F12", "F12", kNone, {}},
      {"Ctrl with a digit, a tab", "1", "Digit1", kCtrl, {}},
      {"Alt with a letter, a menu", "f", "KeyF", kAlt, {}},
      {"a system chord", "l", "KeyL", kMeta, {}},
  };
  for (const Case& c : cases) {
    const BrowserKeyResult r = map(c);
    // Handled must be true when a text is typed or the screen toggles. Alt+Enter has no text but a
    // toggle, so it is kept; F5 has neither, so it is left alone. Testing the texts alone would
    // give Alt+Enter to the browser.
    EXPECT_EQ(r.handled(), !c.expected.empty() || c.fullscreen) << c.what;
    EXPECT_EQ(r.keys, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace ironfury
