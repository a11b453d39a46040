// The Edition record: everything that differs between the two programs, read by the screens.
#pragma once

#include <span>
#include <string_view>

#include "fight/match_settings.h"
#include "game/settings.h"

namespace ironfury {

class Display;

enum class MenuItemKind { StartGame, ViewControls, Speed, Sound, Credits, Player1Colour, Player2Colour, Quit };

// One menu row; a row with a value shows it at valueColumn after blanking valueBlanks cells.
struct MenuItem {
  std::string_view text;
  MenuItemKind kind = MenuItemKind::StartGame;
  int valueColumn = 0;
  int valueBlanks = 0;
};

// One constant record per program, chosen by its entry.
struct Edition {
  std::string_view titleLine;
  bool titleClearsScreen = true;
  // A screen between the title and the logo, or none.
  void (*runColourScreen)(Display&, const Edition&) = nullptr;
  std::string_view studioName;
  // The logo's text colour, or kCurrentColour to print in the colour in force.
  int logoTextColour = 15;
  std::string_view menuHeading;
  std::span<const MenuItem> menuItems;  // from row 9 down, one a row
  std::span<const SpeedEntry> speeds;   // fastest first
  std::size_t defaultSpeed = 2;
  std::string_view soundOn;
  std::string_view soundOff;
  std::span<const std::string_view> creditsLines;
  std::span<const std::string_view> controlsLines;
  // Plays one match with the settings the flow derived at its start.
  void (*runMatch)(Display&, const MatchSettings&) = nullptr;
};

}  // namespace ironfury
