// The program flow: title, logo, menu and what the menu chooses.
#include "game/flow.h"

#include "display/display.h"
#include "game/screens.h"

namespace ironfury {

// Drives the whole run: the opening repeats until a key ends it, then a loop shows the menu and
// carries out each choice until Quit. The settings and the menu's cursor live in runGame, outside
// that loop, so both survive every return to the menu. The menu edits names; prepareMatch turns
// them into numbers, which matchSettings then copies for the match. The host is told the kind of
// screen before that screen runs.
GameSettings defaultSettings(const Edition& edition) {
  GameSettings settings;
  // defaultSpeed is used unchecked, so it must be below the number of speeds.
  settings.speedName = std::string(edition.speeds[edition.defaultSpeed].name);
  settings.soundName = std::string(edition.soundOn);
  return settings;
}

void prepareMatch(GameSettings& settings, const Edition& edition) {
  for (const SpeedEntry& speed : edition.speeds) {
    // A name that matches no speed leaves delayCount as it was, 0 in a fresh record.
    if (speed.name == settings.speedName) settings.delayCount = speed.delayCount;
  }
  settings.soundFlag = settings.soundName == edition.soundOn ? 1 : 0;
}

MatchSettings matchSettings(const GameSettings& settings) {
  return {.delayCount = settings.delayCount,
          .soundFlag = settings.soundFlag,
          .player1Color = settings.player1Color,
          .player2Color = settings.player2Color};
}

namespace {

// Title and logo alternate until a key ends one of them.
void runOpening(Display& display, const Edition& edition) {
  display.host().screenStarts(ScreenKind::AnyKey);
  for (;;) {
    if (runTitleScreen(display, edition)) return;
    if (edition.runColourScreen) edition.runColourScreen(display, edition);
    if (runLogoScreen(display, edition) == LogoResult::Interrupted) return;
  }
}

}  // namespace

int runGame(Display& display, const Edition& edition) {
  runOpening(display, edition);
  GameSettings settings = defaultSettings(edition);
  MenuState menu;
  for (;;) {
    display.host().screenStarts(ScreenKind::Menu);
    switch (runMainMenu(display, edition, settings, menu)) {
      case MenuChoice::StartGame:
        prepareMatch(settings, edition);
        display.host().screenStarts(ScreenKind::Match);
        edition.runMatch(display, matchSettings(settings));
        break;
      case MenuChoice::ViewControls:
        display.host().screenStarts(ScreenKind::AnyKey);
        runControlsScreen(display, edition);
        break;
      case MenuChoice::Credits:
        display.host().screenStarts(ScreenKind::AnyKey);
        runCreditsScreen(display, edition);
        break;
      case MenuChoice::Quit:
        return 0;
    }
  }
}

}  // namespace ironfury
