// Text cells: the cursor, glyphs that replace their whole cell, end of line and the scroll.
#include <cstring>
#include <string>

#include "display/display.h"
#include "display/errors.h"
#include "display/font.h"

namespace ironfury {

void Display::placeCursor(int row, int column) {
  if (row < 1 || row > kTextRows || column < 1 || column > kTextColumns) throw IllegalFunctionCall();
  cursorRow_ = row;
  cursorColumn_ = column;
}

void Display::setTextColour(int colour) {
  if (colour < 0 || colour > 15) throw IllegalFunctionCall();
  currentColour_ = colour;
}

void Display::drawGlyph(unsigned char c) {
  const Glyph& glyph = kFont[c];
  const auto ink = static_cast<std::uint8_t>(currentColour_);
  const int x0 = (cursorColumn_ - 1) * kCellSize;
  const int y0 = (cursorRow_ - 1) * kCellSize;
  for (int dy = 0; dy < kCellSize; ++dy) {
    std::uint8_t* row = &screen_[static_cast<std::size_t>((y0 + dy) * kScreenWidth + x0)];
    for (int dx = 0; dx < kCellSize; ++dx) row[dx] = (glyph[dy] & (0x80u >> dx)) ? ink : 0;
  }
}

// Moves to the next row; on the last row of the text window, scrolls it.
void Display::endLine() {
  cursorColumn_ = 1;
  if (cursorRow_ < kTextWindowRows) {
    ++cursorRow_;
    return;
  }
  constexpr std::size_t kRowBytes = kCellSize * kScreenWidth;
  std::memmove(&screen_[0], &screen_[kRowBytes], (kTextWindowRows - 1) * kRowBytes);
  std::memset(&screen_[(kTextWindowRows - 1) * kRowBytes], 0, kRowBytes);
  cursorRow_ = kTextWindowRows;
}

void Display::printText(std::string_view text, bool endOfLine) {
  touch();
  for (const char c : text) {
    if (cursorColumn_ > kTextColumns) endLine();
    drawGlyph(static_cast<unsigned char>(c));
    ++cursorColumn_;
  }
  if (endOfLine) endLine();
}

void Display::printNumber(long number) {
  // A sign place (blank or "-"), the digits, one trailing blank.
  std::string text = number < 0 ? "-" : " ";
  text += std::to_string(number < 0 ? -static_cast<long long>(number) : static_cast<long long>(number));
  text += ' ';
  printText(text, true);
}

}  // namespace ironfury
