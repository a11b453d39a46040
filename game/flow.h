// The program's spine: which screen runs when, and the one GameSettings record.
#pragma once

#include "fight/match_settings.h"
#include "game/edition.h"
#include "game/settings.h"

namespace ironfury {

class Display;

// The settings as the menu first shows them.
GameSettings defaultSettings(const Edition& edition);
// Sets delayCount and soundFlag from the names, as at every Start Game.
void prepareMatch(GameSettings& settings, const Edition& edition);
// The four fields the match reads, taken after prepareMatch.
MatchSettings matchSettings(const GameSettings& settings);
// Runs the screens until the players choose Quit; returns the exit status.
int runGame(Display& display, const Edition& edition);

}  // namespace ironfury
