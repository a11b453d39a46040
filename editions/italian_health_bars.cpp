// The Italian edition's health bars: no frame, at the top edge.
#include "display/display.h"
#include "editions/italian_screens.h"
#include "fight/health_bars.h"

namespace ironfury {

void drawItalianHealthBars(Display& display, const Fighter& fighter1, const Fighter& fighter2) {
  const float h1 = fighter1.health * kPixelsPerPoint;
  display.fillBox(1, 1, h1, 7, kBarColour);
  // At full health this box runs from 101 back to 100: column 101 stays red. Meant.
  display.fillBox(h1 + 1, 1, 100, 7, kLostColour);
  const float h2 = fighter2.health * kPixelsPerPoint;
  display.fillBox(540, 1, h2 + 540, 7, kBarColour);
  display.fillBox(h2 + 541, 1, 640, 7, kLostColour);
}

}  // namespace ironfury
