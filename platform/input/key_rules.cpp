// The shared key rules.
#include "platform/input/key_rules.h"

#include "display/scan_codes.h"

namespace ironfury {

EnterPress pressEnter(bool alt, bool repeat) {
  // A held Alt+Enter gives neither a key nor a toggle at its repeats.
  if (alt) return {std::nullopt, !repeat};
  return {KeyText("\r"), false};
}

bool isLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

namespace {

// Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61), index 0. Callers
// check isLetter first, since anything else gives an index outside the letter table.
std::size_t letterIndex(char32_t letter) { return static_cast<std::size_t>((letter | 0x20) - 'a'); }

}  // namespace

KeyText ctrlLetter(char32_t letter) { return KeyText(1, static_cast<char>(letterIndex(letter) + 1)); }

KeyText altLetter(char32_t letter) { return scan::key(scan::kLetters[letterIndex(letter)]); }

std::optional<KeyText> altTopRow(int position) {
  // Counts on the digits' codes running on from kAltDigit1, with 0 last at position 9.
  if (position >= 0 && position < kTopRowDigitKeys) return scan::key(static_cast<unsigned char>(scan::kAltDigit1 + position));
  if (position == kTopRowMinus) return scan::key(scan::kAltMinus);
  if (position == kTopRowEquals) return scan::key(scan::kAltEquals);
  return std::nullopt;
}

}  // namespace ironfury
