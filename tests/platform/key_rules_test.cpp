// The key rules both keyboards share, with the PC's own codes.
#include <gtest/gtest.h>

#include <string>

#include "platform/input/key_rules.h"

namespace ironfury {
namespace {

// Codes here go up to 131, past what a signed char holds. The cast keeps the low byte, so 128
// becomes the byte 80 hex whether char is signed or not.
KeyText scan(int code) { return KeyText{'\0', static_cast<char>(code)}; }

TEST(KeyRules, EnterTypesAReturnAndAltEnterTogglesOncePerPress) {
  struct Case {
    bool alt, repeat;
    std::optional<KeyText> typed;
    bool toggle;
  };
  // Repeat matters only together with Alt: a held Enter goes on typing returns, while a held
  // Alt+Enter neither types nor toggles again.
  const Case cases[] = {
      {false, false, "\r", false},
      {false, true, "\r", false},
      {true, false, std::nullopt, true},
      {true, true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "alt " << c.alt << ", repeat " << c.repeat);
    const EnterPress press = pressEnter(c.alt, c.repeat);
    EXPECT_EQ(press.typed, c.typed);
    EXPECT_EQ(press.toggleFullscreen, c.toggle);
  }
}

TEST(KeyRules, CtrlAndAltWithALetter) {
  struct Case {
    char32_t letter;
    KeyText ctrl, alt;
  };
  // Ctrl gives the letter's place in the alphabet, in either case: a is 1, m is 13 and z is 26.
  // Alt gives the key's scan code, which follows the keyboard's rows instead: q is 16, a is 30 and
  // z is 44.
  const Case cases[] = {
      {'a', "\x01", scan(30)}, {'A', "\x01", scan(30)}, {'m', "\x0d", scan(50)},
      {'q', "\x11", scan(16)}, {'Z', "\x1a", scan(44)}, {'z', "\x1a", scan(44)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.letter)));
    EXPECT_TRUE(isLetter(c.letter));
    EXPECT_EQ(ctrlLetter(c.letter), c.ctrl);
    EXPECT_EQ(altLetter(c.letter), c.alt);
  }
  // The first four sit just outside A to Z and a to z, where a range check off by one would show.
  for (const char32_t c : {U'@', U'[', U'`', U'{', U'0', U'\u00e0'}) EXPECT_FALSE(isLetter(c)) << int(c);
}

TEST(KeyRules, AltWithTheTopRow) {
  struct Case {
    int position;
    std::optional<KeyText> typed;
  };
  // Codes run on from 120 in keyboard order, so 0 follows 9 with 129, then minus and equals. The
  // last two rows lie just outside the row on either side and type nothing.
  const Case cases[] = {
      {topRowOfDigit(1), scan(120)}, {topRowOfDigit(2), scan(121)}, {topRowOfDigit(9), scan(128)},
      {topRowOfDigit(0), scan(129)}, {kTopRowMinus, scan(130)},      {kTopRowEquals, scan(131)},
      {-1, std::nullopt},            {kTopRowEquals + 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(altTopRow(c.position), c.typed);
  }
}

}  // namespace
}  // namespace ironfury
