// Turns browser keyboard events into the game's key texts. Pure: compiled into the page and into the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "display/keyboard.h"

namespace ironfury {

// A key-down as the browser reports it: `key` the typed character or the key's name
// ("ArrowUp", "F5", "Clear"), `code` the physical key ("KeyQ", "Numpad8").
struct BrowserKeyDown {
  std::string_view key;
  std::string_view code;
  bool shift = false, ctrl = false, alt = false, meta = false;
  bool repeat = false;
};

struct BrowserKeyResult {
  std::vector<KeyText> keys;      // in the order typed
  bool toggleFullscreen = false;  // Alt+Enter: never handed to the game
  // The browser must not act on the key itself (quick find, going back, focus moves).
  bool handled() const { return toggleFullscreen || !keys.empty(); }
};

// The same key texts as the desktop's keyboard gives: printable characters as typed (code page
// 437 outside ASCII, nothing where it has none), Esc, Enter and Backspace as their control
// characters, and character 0 with the PC scan code for the editing keys. A keypad key's `key`
// tells Num Lock: a digit when on, a key name when off. The browser's own keys, which the game
// never reads, are left to it: Tab, the function keys, and chords with Ctrl, Alt or the system key
// (but AltGr's characters and Alt+Enter).
BrowserKeyResult mapBrowserKey(const BrowserKeyDown& event);

}  // namespace ironfury
