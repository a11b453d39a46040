// The result sequence: the loser's text, the shrinking head and the closing ring.
#include "display/display.h"
#include "fight/figure.h"
#include "fight/match.h"

namespace ironfury {

namespace {

constexpr int kTextRow = 12, kTextColumn = 32;
constexpr int kTextRepeats = 8000;  // the pause before the head shrinks
constexpr int kHeadSteps = 10;
constexpr float kRingX = 320, kRingY = 100;
constexpr int kFirstRing = 400;
constexpr float kRingWaitDivisor = 10;

}  // namespace

void shrinkHead(Display& display, const Fighter& loser, int delayCount, int eraseColour) {
  for (int r = kHeadSteps; r >= 1; --r) {
    display.drawCircle(loser.x, kHeadY, static_cast<float>(r + 1), eraseColour);
    display.drawCircle(loser.x, kHeadY, static_cast<float>(r), loser.color);
    display.busyWait(static_cast<float>(delayCount));
  }
}

void circleWipe(Display& display, int delayCount, int wipeColour) {
  for (int r = kFirstRing; r >= 1; --r) {
    display.drawCircle(kRingX, kRingY, static_cast<float>(r), kCurrentColour);
    // Paints only while (1, 1) has not yet turned the wipe colour: meant.
    display.floodFill(1, 1, wipeColour, wipeColour);
    display.drawCircle(kRingX, kRingY, static_cast<float>(r + 1), wipeColour);
    display.busyWait(static_cast<float>(delayCount) / kRingWaitDivisor);
  }
}

void showResult(Display& display, const Fighter& loser, int loserNumber, int delayCount, const MatchStyle& style) {
  const std::string_view text = style.resultTexts[static_cast<std::size_t>(loserNumber - 1)];
  for (int i = 0; i < kTextRepeats; ++i) {
    display.placeCursor(kTextRow, kTextColumn);
    display.printText(text, true);
  }
  shrinkHead(display, loser, delayCount, style.eraseColour);
  circleWipe(display, delayCount, style.eraseColour);
}

}  // namespace ironfury
