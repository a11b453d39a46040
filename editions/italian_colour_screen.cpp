// The Italian edition's colour screen before the logo.
#include "display/display.h"
#include "editions/italian_screens.h"

namespace ironfury {

namespace {

// Prints the studio name fifteen times at one fixed spot, in colours 1 to 15, with a busy wait
// after each, so each print lands on the last and the name appears to change colour.
constexpr int kNameRow = 12, kNameColumn = 35;
constexpr int kFirstColour = 1, kLastColour = 15;
constexpr float kColourHoldCounts = 100000;

}  // namespace

void runItalianColourScreen(Display& display, const Edition& edition) {
  display.clearScreen();
  for (int colour = kFirstColour; colour <= kLastColour; ++colour) {
    display.setTextColour(colour);
    display.placeCursor(kNameRow, kNameColumn);
    display.printText(edition.studioName, true);
    display.busyWait(kColourHoldCounts);
  }
}

}  // namespace ironfury
