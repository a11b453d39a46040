// The arena backdrop.
#include "fight/arena.h"

#include "display/display.h"

namespace ironfury {

namespace {

constexpr int kGrassColour = 2, kLightGrassColour = 10, kEarthColour = 6;
constexpr int kTopBarColour = 13;

}  // namespace

void drawArena(Display& display, bool topBarAndSky) {
  // x 640 and y 200 lie one beyond the screen; the primitives clip them.
  display.fillBox(0, 151, 640, 161, kGrassColour);
  display.fillBox(0, 161, 640, 171, kLightGrassColour);
  display.fillBox(0, 171, 640, 200, kEarthColour);
  if (!topBarAndSky) return;
  display.drawBox(0, 0, 640, 20, kTopBarColour);
  display.floodFill(2, 2, kTopBarColour, kTopBarColour);
  display.fillBox(0, 150, 640, 21, kSkyColour);
}

}  // namespace ironfury
