// Text cells: glyph cells, the cursor, end of line, the scroll and the number format.
#include <gtest/gtest.h>

#include "display/errors.h"
#include "display/font.h"
#include "tests/support/scenario.h"

namespace ironfury {
namespace {

using testing::countColour;
using testing::Scenario;

// A text row is eight pixels high, so row 24 covers y 184 to 191 and row 25 starts at y 192. The
// line end on row 24 moves rows 1 to 24 up by one, graphics included: the line at y 50 lands on y
// 42, while row 25 keeps its green box.
TEST(Text, EndOfLineOnRow24ScrollsTheWindowWithItsGraphics) {
  Scenario s;
  Display& d = s.display();
  d.setGraphicsMode();
  d.drawLine(0, 50, 639, 50, 4);
  d.fillBox(0, 192, 639, 199, 2);
  d.setTextColour(14);
  d.placeCursor(24, 32);
  d.printText("Iron Fury V1.1", true);
  EXPECT_EQ(countColour(d.screen(), 4, 0, 42, 639, 42), 640);
  EXPECT_EQ(countColour(d.screen(), 4, 0, 50, 639, 50), 0);
  EXPECT_GT(countColour(d.screen(), 14, 248, 176, 367, 183), 0);  // row 23, columns 32-45
  EXPECT_EQ(countColour(d.screen(), 14, 0, 0, 639, 175), 0);
  // The scroll leaves row 24 blank in colour 0, ready for the next line.
  EXPECT_EQ(countColour(d.screen(), 0, 0, 184, 639, 191), 640 * 8);
  EXPECT_EQ(countColour(d.screen(), 2, 0, 192, 639, 199), 640 * 8);
  EXPECT_EQ(d.cursorRow(), 24);
  EXPECT_EQ(d.cursorColumn(), 1);
}

TEST(Text, WithoutEndOfLineNothingScrolls) {
  Scenario s;
  Display& d = s.display();
  d.setGraphicsMode();
  d.drawLine(0, 50, 639, 50, 4);
  d.placeCursor(24, 32);
  d.printText("Iron Fury V1.1", false);
  EXPECT_EQ(countColour(d.screen(), 4, 0, 50, 639, 50), 640);
  EXPECT_EQ(d.cursorRow(), 24);
  // Fourteen characters from column 32 fill columns 32 to 45, which leaves the cursor at 46.
  EXPECT_EQ(d.cursorColumn(), 46);
  EXPECT_GT(countColour(d.screen(), 15, 248, 184, 367, 191), 0);
}

TEST(Text, AGlyphReplacesItsWholeCell) {
  Scenario s;
  Display& d = s.display();
  d.setGraphicsMode();
  d.drawLine(0, 35, 639, 35, 4);
  d.placeCursor(5, 2);
  d.printText(" ", false);
  // Column 2 of row 5 is x 8 to 15, y 32 to 39. Even a blank must write its 64 pixels in colour 0,
  // so it cuts the red line at y 35.
  EXPECT_EQ(countColour(d.screen(), 0, 8, 32, 15, 39), 64);
  d.placeCursor(5, 33);
  d.printText("Main Menu", true);
  // Cells x 256-327, y 32-39: no red left in them, ink in them, red either side.
  EXPECT_EQ(countColour(d.screen(), 4, 256, 32, 327, 39), 0);
  EXPECT_GT(countColour(d.screen(), 15, 256, 32, 327, 39), 0);
  EXPECT_EQ(d.pixel(255, 35), 4);
  EXPECT_EQ(d.pixel(328, 35), 4);
}

TEST(Text, NumbersHaveASignPlaceAndATrailingBlank) {
  // A minus sign takes the place that is blank for zero and above. The number also ends its line,
  // so the same text printed with a line end must give an identical screen.
  const std::vector<std::pair<long, std::string>> cases{{4, " 4 "}, {15, " 15 "}, {0, " 0 "}, {-3, "-3 "}};
  for (const auto& [number, text] : cases) {
    Scenario a, b;
    a.display().setGraphicsMode();
    b.display().setGraphicsMode();
    a.display().printNumber(number);
    b.display().printText(text, true);
    EXPECT_EQ(a.display().screen(), b.display().screen()) << number;
    EXPECT_EQ(a.display().cursorRow(), 2);
  }
}

TEST(Text, NumberInTheTextColour) {
  Scenario s;
  Display& d = s.display();
  d.setGraphicsMode();
  d.setTextColour(1);
  d.printNumber(1);
  EXPECT_EQ(countColour(d.screen(), 1, 0, 0, 7, 7), 0);
  EXPECT_GT(countColour(d.screen(), 1, 8, 0, 15, 7), 0);
  EXPECT_EQ(countColour(d.screen(), 1, 16, 0, 23, 7), 0);
  EXPECT_EQ(d.cursorRow(), 2);
}

TEST(Text, ArgumentsOutOfRange) {
  Scenario s;
  Display& d = s.display();
  // Each pair breaks a single limit by one and keeps the other value valid, so the four limits are
  // tried separately.
  for (const auto& [row, column] : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 81}}) {
    EXPECT_THROW(d.placeCursor(row, column), IllegalFunctionCall) << row << "," << column;
  }
  EXPECT_THROW(d.setTextColour(16), IllegalFunctionCall);
  EXPECT_THROW(d.setTextColour(-1), IllegalFunctionCall);
}

TEST(Font, EveryPrintableCharacterButTheBlankHasInk) {
  for (int c = 0x21; c < 0x7f; ++c) {
    int ink = 0;
    // Adds one for a row with at least one bit set, so a glyph passes with a single inked row.
    for (const auto row : kFont[static_cast<std::size_t>(c)]) ink += row != 0;
    EXPECT_GT(ink, 0) << "character " << c;
  }
  for (const auto row : kFont[' ']) EXPECT_EQ(row, 0);
  EXPECT_NE(kFont['A'], kFont['B']);
}

}  // namespace
}  // namespace ironfury
