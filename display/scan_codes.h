// The PC keyboard's scan codes: what a key text carries after character 0 for a key without a character.
#pragma once

#include <array>

#include "display/keyboard.h"

namespace ironfury::scan {

inline constexpr unsigned char kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kKeypadCentre = 76, kRight = 77,
                               kEnd = 79, kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83;
// F1 to F10 follow one another; F11 and F12 came later and stand apart.
inline constexpr unsigned char kF1 = 59, kF11 = 133, kF12 = 134;
// The letters a to z, for Alt+letter.
inline constexpr std::array<unsigned char, 26> kLetters{30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                        49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
// Alt with the top row: 1 to 9 and 0 follow one another, then minus and equals.
inline constexpr unsigned char kAltDigit1 = 120, kAltMinus = 130, kAltEquals = 131;

// The key text of a key without a character.
inline KeyText key(unsigned char code) { return KeyText{'\0', static_cast<char>(code)}; }

}  // namespace ironfury::scan
