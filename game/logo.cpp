// The logo screen: the studio name in its box, the jingle and the walking figure.
#include "display/display.h"
#include "fight/figure.h"
#include "game/screens.h"

namespace ironfury {

namespace {

// Draws the studio name in a box on a filled field, plays the jingle strings, then walks a figure
// rightwards. Each step draws the figure, waits, and erases it by drawing it again in the field's
// colour, so the fill must come first. The result tells the caller whether a key cut the walk
// short.
constexpr int kNameRow = 12;
constexpr int kNameColumn = 35;
constexpr int kBoxColour = 1;
constexpr int kFieldColour = 9;
constexpr float kBoxLeft = 260, kBoxTop = 85, kBoxRight = 350, kBoxBottom = 97;
constexpr std::string_view kJingle1 = "mb L16 ed L4 e P64 L4 <a P4 > L16 fe L32 f P8 e P8 L4 d P4";
constexpr std::string_view kJingle2 = "mb L16 ed L4 e P64 L4 <a P4 > L17 fe L32 f P8 e P8 L4 d P4";
constexpr int kWalkStart = 5;
constexpr int kWalkEnd = 595;          // the walk ends once the figure would stand here
constexpr float kWalkStepCounts = 9000;

}  // namespace

LogoResult runLogoScreen(Display& display, const Edition& edition) {
  display.clearScreen();
  display.setGraphicsMode();
  if (edition.logoTextColour != kCurrentColour) display.setTextColour(edition.logoTextColour);
  display.placeCursor(kNameRow, kNameColumn);
  display.printText(edition.studioName, true);
  display.drawBox(kBoxLeft, kBoxTop, kBoxRight, kBoxBottom, kBoxColour);
  // Starts at (259, 84), just outside the box's corner, and is bounded by the box's colour, so the
  // box must be drawn first.
  display.floodFill(kBoxLeft - 1, kBoxTop - 1, kFieldColour, kBoxColour);
  display.playMusic(kJingle1);
  display.playMusic(kJingle2);
  for (int walkerX = kWalkStart;;) {
    drawStandingFigure(display, static_cast<float>(walkerX), kCurrentColour, Facing::Right);
    display.busyWait(kWalkStepCounts);
    drawStandingFigure(display, static_cast<float>(walkerX), kFieldColour, Facing::Right);
    ++walkerX;
    // Polled before the end test, so a key on the last step, at x 594, still gives Interrupted.
    if (!display.pollKey().empty()) return LogoResult::Interrupted;
    if (walkerX >= kWalkEnd) return LogoResult::Completed;
  }
}

}  // namespace ironfury
