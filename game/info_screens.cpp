// The credits and controls screens: lines from the top, in the colour in force, until a key.
#include "display/display.h"
#include "game/screens.h"

namespace ironfury {

namespace {

void showLines(Display& display, std::span<const std::string_view> lines) {
  display.clearScreen();
  for (const std::string_view line : lines) display.printText(line, true);
  while (display.pollKey().empty()) {
  }
}

}  // namespace

void runCreditsScreen(Display& display, const Edition& edition) { showLines(display, edition.creditsLines); }

void runControlsScreen(Display& display, const Edition& edition) { showLines(display, edition.controlsLines); }

}  // namespace ironfury
