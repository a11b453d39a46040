// The Italian edition's result: the winner named once, then the closing ring.
#include "display/display.h"
#include "editions/italian_screens.h"
#include "fight/match.h"

namespace ironfury {

namespace {

constexpr int kTextRow = 15, kTextColumn = 30;

}  // namespace

void showItalianResult(Display& display, const Fighter& /*loser*/, int loserNumber, int delayCount,
                       const MatchStyle& style) {
  display.placeCursor(kTextRow, kTextColumn);
  display.printText(style.resultTexts[static_cast<std::size_t>(loserNumber - 1)], true);
  display.busyWait(static_cast<float>(delayCount));
  circleWipe(display, delayCount, style.eraseColour);
}

}  // namespace ironfury
