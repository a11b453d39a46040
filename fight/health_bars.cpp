// The framed health bars in the top bar.
#include "fight/health_bars.h"

#include "display/display.h"

namespace ironfury {

void drawHealthBars(Display& display, const Fighter& fighter1, const Fighter& fighter2) {
  const float h1 = fighter1.health * kPixelsPerPoint;
  display.fillBox(5, 4, h1 + 5, 10, kBarColour);
  if (fighter1.health != kFullHealth) display.fillBox(h1 + 6, 4, 255, 10, kLostColour);
  // The frame is drawn over the old one, never cleared: its full-length edges stay. Meant.
  display.drawBox(4, 3, h1 + 6, 11, kBarColour);
  const float h2 = fighter2.health * kPixelsPerPoint;
  display.fillBox(390, 4, h2 + 390, 10, kBarColour);
  display.fillBox(h2 + 391, 4, 640, 10, kLostColour);
  display.drawBox(389, 3, h2 + 391, 11, kBarColour);
}

}  // namespace ironfury
