// The key rules both keyboards share: Enter and Alt+Enter, and Ctrl or Alt with a letter or the top row.
#pragma once

#include <optional>

#include "display/keyboard.h"

namespace ironfury {

// What Enter does: with Alt it toggles full screen, once a press (not at its repeats), and the
// game never sees it; else it types a carriage return.
struct EnterPress {
  std::optional<KeyText> typed;
  bool toggleFullscreen = false;
};
EnterPress pressEnter(bool alt, bool repeat);

// A to Z in either case.
bool isLetter(char32_t c);
// Ctrl with a letter types its control character: Ctrl+A is 1, Ctrl+Z is 26.
KeyText ctrlLetter(char32_t letter);
// Alt with a letter types character 0 and the letter key's scan code.
KeyText altLetter(char32_t letter);

// The top row's keys that Alt chords use, counted from the left: 1 to 9, 0, minus, equals.
inline constexpr int kTopRowDigitKeys = 10, kTopRowMinus = 10, kTopRowEquals = 11;
// The top row's key `position` (0 for 1, 9 for 0) with a digit: `digit` 1 to 9, or 0.
constexpr int topRowOfDigit(int digit) { return digit == 0 ? kTopRowDigitKeys - 1 : digit - 1; }
// Alt with the top row's key at `position` types character 0 and its scan code; nothing past equals.
std::optional<KeyText> altTopRow(int position);

}  // namespace ironfury
