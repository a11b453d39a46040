// The players' settings and the small results that pass between the screens and the flow.
#pragma once

#include <string>
#include <string_view>

namespace ironfury {

// One record for the whole run, edited in place by the main menu. At every
// Start Game the flow hands the match a MatchSettings copy of four fields.
struct GameSettings {
  std::string speedName;
  std::string soundName;
  int player1Color = 1;
  int player2Color = 1;
  int delayCount = 0;  // busy-wait count of the match, set at every Start Game
  int soundFlag = 0;   // 1: the match's hit tones sound
};

// A speed and the busy-wait count the match uses for it.
struct SpeedEntry {
  std::string_view name;
  int delayCount = 0;
};

enum class LogoResult { Interrupted = 0, Completed = 1 };

enum class MenuChoice { StartGame, ViewControls, Credits, Quit };

// The menu's cursor, kept by the flow for the whole run.
struct MenuState {
  int cursorRow = 9;
  int drawnCursorRow = 9;  // the cursor row for which the cursor column was last cleaned
};

}  // namespace ironfury
