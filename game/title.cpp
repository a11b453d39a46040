// The title screen: the name in straight yellow strokes, the version line and the siren.
#include <array>
#include <span>

#include "display/display.h"
#include "game/screens.h"

namespace ironfury {

namespace {

constexpr int kLetterColour = 14;
constexpr int kTitleRow = 24;
constexpr int kTitleColumn = 32;
constexpr float kSirenToneTicks = 0.2f;
constexpr int kSirenPasses = 2;
constexpr int kSirenTop = 550;    // Hz, the stepping value's start and turning point
constexpr int kSirenBottom = 37;
constexpr int kSirenStep = 5;
constexpr int kSirenOffset = 5;   // Hz above the stepping value

// A stroke relative to the letter cell's left edge L; y is absolute (50 top, 100 bottom).
struct Stroke {
  int x1, y1, x2, y2;
};

constexpr std::array<Stroke, 3> kI{{{0, 50, 30, 50}, {15, 50, 15, 100}, {0, 100, 30, 100}}};
constexpr std::array<Stroke, 7> kR{{{0, 50, 0, 100},
                                    {0, 50, 20, 50},
                                    {20, 50, 30, 55},
                                    {30, 55, 30, 70},
                                    {30, 70, 25, 75},
                                    {0, 75, 25, 75},
                                    {15, 75, 30, 100}}};
constexpr std::array<Stroke, 8> kO{{{0, 55, 0, 95},
                                    {30, 55, 30, 95},
                                    {10, 50, 20, 50},
                                    {10, 100, 20, 100},
                                    {0, 55, 10, 50},
                                    {0, 95, 10, 100},
                                    {20, 50, 30, 55},
                                    {20, 100, 30, 95}}};
constexpr std::array<Stroke, 3> kN{{{0, 50, 0, 100}, {30, 50, 30, 100}, {0, 50, 30, 100}}};
constexpr std::array<Stroke, 3> kF{{{0, 50, 0, 100}, {0, 50, 30, 50}, {0, 75, 20, 75}}};
constexpr std::array<Stroke, 5> kU{{{0, 50, 0, 95}, {30, 50, 30, 95}, {10, 100, 20, 100}, {0, 95, 10, 100}, {20, 100, 30, 95}}};
constexpr std::array<Stroke, 3> kY{{{0, 50, 15, 75}, {30, 50, 15, 75}, {15, 75, 15, 100}}};

struct Letter {
  int left;
  std::span<const Stroke> strokes;
};

constexpr std::array<Letter, 8> kLetters{{
    {50, kI}, {90, kR}, {130, kO}, {170, kN}, {260, kF}, {300, kU}, {340, kR}, {380, kY},
}};

void drawLetters(Display& display) {
  for (const Letter& letter : kLetters) {
    for (const Stroke& s : letter.strokes) {
      display.drawLine(static_cast<float>(letter.left + s.x1), static_cast<float>(s.y1),
                       static_cast<float>(letter.left + s.x2), static_cast<float>(s.y2), kLetterColour);
    }
  }
}

// One tone of the siren and its poll; true when the poll found a key.
bool sirenTone(Display& display, int steppingValue) {
  display.playTone(static_cast<float>(steppingValue + kSirenOffset), kSirenToneTicks);
  return !display.pollKey().empty();
}

// Falls, then rises, twice; paced only by the music mode.
bool playSiren(Display& display) {
  for (int pass = 0; pass < kSirenPasses; ++pass) {
    for (int s = kSirenTop; s >= kSirenBottom; s -= kSirenStep) {
      if (sirenTone(display, s)) return true;
    }
    for (int s = kSirenBottom; s <= kSirenTop; s += kSirenStep) {
      if (sirenTone(display, s)) return true;
    }
  }
  return false;
}

}  // namespace

bool runTitleScreen(Display& display, const Edition& edition) {
  display.setGraphicsMode();
  if (edition.titleClearsScreen) display.clearScreen();
  drawLetters(display);
  display.setTextColour(kLetterColour);
  display.placeCursor(kTitleRow, kTitleColumn);
  // The end of line on row 24 scrolls the letters up by one text row: meant.
  display.printText(edition.titleLine, true);
  return playSiren(display);
}

}  // namespace ironfury
