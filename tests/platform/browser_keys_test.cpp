// The browser key mapping, key-down in and key texts out.
#include <gtest/gtest.h>

#include "platform/web/browser_keys.h"

namespace ironfury {
namespace {

KeyText scanKey(int code) { return KeyText{'\0', static_cast<char>(code)}; }

enum Mods : unsigned { kNone = 0, kShift = 1, kCtrl = 2, kAlt = 4, kMeta = 8, kRepeat = 16 };

struct Case {
  const char* what;
  const char* key;
  const char* code;
  unsigned mods;
  std::vector<KeyText> expected;
  bool fullscreen = false;
};

BrowserKeyResult map(const Case& c) {
  return mapBrowserKey({c.key, c.code, (c.mods & kShift) != 0, (c.mods & kCtrl) != 0, (c.mods & kAlt) != 0,
                        (c.mods & kMeta) != 0, (c.mods & kRepeat) != 0});
}

TEST(BrowserKeys, EachKeyDownGivesTheDesktopsKeyText) {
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
      {"Tab", "Tab", "Tab", kNone, {"\t"}},
      {"Ctrl+A", "a", "KeyA", kCtrl, {"\x01"}},
      {"Ctrl+Shift+Z", "Z", "KeyZ", kCtrl | kShift, {"\x1a"}},
      {"Ctrl with a digit", "1", "Digit1", kCtrl, {}},
      {"Alt+Q", "q", "KeyQ", kAlt, {scanKey(16)}},
      {"Alt+X", "x", "KeyX", kAlt, {scanKey(45)}},
      {"Alt+letter as the layout names it", "a", "KeyQ", kAlt, {scanKey(30)}},
      {"Alt+1", "1", "Digit1", kAlt, {scanKey(120)}},
      {"Alt+0", "0", "Digit0", kAlt, {scanKey(129)}},
      {"Alt+minus", "-", "Minus", kAlt, {scanKey(130)}},
      {"Alt+equals", "=", "Equal", kAlt, {scanKey(131)}},
      {"Alt+comma", ",", "Comma", kAlt, {}},
      {"AltGr as Ctrl+Alt types its character", "@", "KeyQ", kCtrl | kAlt, {"@"}},
      {"Up", "ArrowUp", "ArrowUp", kNone, {scanKey(72)}},
      {"Down", "ArrowDown", "ArrowDown", kNone, {scanKey(80)}},
      {"Left", "ArrowLeft", "ArrowLeft", kNone, {scanKey(75)}},
      {"Right", "ArrowRight", "ArrowRight", kNone, {scanKey(77)}},
      {"Home", "Home", "Home", kNone, {scanKey(71)}},
      {"Page Down", "PageDown", "PageDown", kNone, {scanKey(81)}},
      {"Delete", "Delete", "Delete", kNone, {scanKey(83)}},
      {"F1", "F1", "F1", kNone, {scanKey(59)}},
      {"F5", "F5", "F5", kNone, {scanKey(63)}},
      {"F10", "F10", "F10", kNone, {scanKey(68)}},
      {"F11", "F11", "F11", kNone, {scanKey(133)}},
      {"F12", "F12", "F12", kNone, {scanKey(134)}},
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
  for (const Case& c : cases) {
    const BrowserKeyResult r = map(c);
    EXPECT_EQ(r.keys, c.expected) << c.what;
    EXPECT_EQ(r.toggleFullscreen, c.fullscreen) << c.what;
  }
}

// The browser keeps a key for itself exactly when the game gets nothing from it.
TEST(BrowserKeys, OnlyGameKeysAreKeptFromTheBrowser) {
  const std::vector<Case> cases{
      {"slash, the quick find", "/", "Slash", kNone, {"/"}},
      {"Backspace, going back", "Backspace", "Backspace", kNone, {"\b"}},
      {"F3, find again", "F3", "F3", kNone, {scanKey(61)}},
      {"Tab, the focus", "Tab", "Tab", kNone, {"\t"}},
      {"Alt+Enter", "Enter", "Enter", kAlt, {}, true},
      {"a system chord", "l", "KeyL", kMeta, {}},
      {"Ctrl+Tab, the next tab", "Tab", "Tab", kCtrl, {"\t"}},
      {"Alt+Tab, the desktop's", "Tab", "Tab", kAlt, {}},
  };
  for (const Case& c : cases) {
    const BrowserKeyResult r = map(c);
    EXPECT_EQ(r.handled(), !c.expected.empty() || c.fullscreen) << c.what;
    EXPECT_EQ(r.keys, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace ironfury
