// The screens of the game flow, each a routine that runs to its end and returns a small result.
#pragma once

#include "game/edition.h"
#include "game/settings.h"

namespace ironfury {

class Display;

// Draws the title and plays the siren; true when a key cut the siren short.
bool runTitleScreen(Display& display, const Edition& edition);
// The studio logo and its walking figure.
LogoResult runLogoScreen(Display& display, const Edition& edition);
// Draws the menu and handles keys until an item is chosen.
MenuChoice runMainMenu(Display& display, const Edition& edition, GameSettings& settings, MenuState& menu);
void runCreditsScreen(Display& display, const Edition& edition);
void runControlsScreen(Display& display, const Edition& edition);

}  // namespace ironfury
