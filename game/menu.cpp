// The main menu: its frame and jingle, the values it shows, and its keys.
#include <optional>
#include <string>

#include "display/display.h"
#include "fight/arena.h"
#include "game/screens.h"

namespace ironfury {

namespace {

// Draws the menu once on entry, then repeats a cycle: print the current values and the cursor,
// wait for a key, apply it. A key either changes the settings or the cursor row in place, which
// the next refresh shows, or yields a choice that ends the cycle. Screen rows stand for items
// throughout: row 9 is the edition's first item, and the code finds an item by subtracting that
// row. The settings and cursor belong to the caller, so a later visit resumes where this one left
// off.
constexpr int kMenuColour = 14;
constexpr int kBandColour = 10;
constexpr int kHeadingRow = 5;
constexpr int kHeadingColumn = 33;
constexpr int kFirstItemRow = 9;
constexpr int kItemColumn = 15;
constexpr int kCursorColumn = 13;
constexpr std::string_view kCursorMark = "o";
constexpr std::string_view kJingle = "mb T180 o2 P2 P8 L8 GGG L2 E-";
constexpr std::string_view kJingleEnd = "mb P24 P8 L8 FFF L2 D";

// Eight items, for example, occupy rows 9 to 16, so this gives 16.
int lastItemRow(const Edition& edition) {
  return kFirstItemRow + static_cast<int>(edition.menuItems.size()) - 1;
}

// There is no range check: row must lie between kFirstItemRow and lastItemRow.
const MenuItem& itemAt(const Edition& edition, int row) {
  return edition.menuItems[static_cast<std::size_t>(row - kFirstItemRow)];
}

void printAt(Display& display, int row, int column, std::string_view text) {
  display.placeCursor(row, column);
  display.printText(text, true);
}

void fullDraw(Display& display, const Edition& edition) {
  display.setTextColour(kMenuColour);
  display.clearScreen();
  display.drawBox(50, 45, 550, 150, kMenuColour);
  printAt(display, kHeadingRow, kHeadingColumn, edition.menuHeading);
  display.drawBox(60, 55, 540, 140, kMenuColour);
  // The fill starts one pixel inside the outer box's corner, between the two frames, so it colours
  // only the band between them. Both boxes must be drawn before it, since their colour is what
  // stops it.
  display.floodFill(51, 46, kBandColour, kMenuColour);
  for (int row = kFirstItemRow; row <= lastItemRow(edition); ++row) {
    printAt(display, row, kItemColumn, itemAt(edition, row).text);
  }
  // The two strings joined with nothing between them: "E-" then "mb" is valid.
  display.playMusic(std::string(kJingle) + std::string(kJingleEnd));
}

// Blanking comes first so that a shorter value leaves no tail of a longer one; valueBlanks must
// therefore cover the longest value.
void showValue(Display& display, int row, const MenuItem& item, std::string_view value) {
  printAt(display, row, item.valueColumn, std::string(static_cast<std::size_t>(item.valueBlanks), ' '));
  printAt(display, row, item.valueColumn, value);
}

// The number is printed in the very colour it names. That text colour stays in force afterwards,
// so the caller has to set the menu's colour again.
void showColour(Display& display, int row, const MenuItem& item, int colour) {
  printAt(display, row, item.valueColumn, std::string(static_cast<std::size_t>(item.valueBlanks), ' '));
  display.placeCursor(row, item.valueColumn);
  display.setTextColour(colour);
  display.printNumber(colour);
}

void refresh(Display& display, const Edition& edition, const GameSettings& settings, MenuState& menu) {
  for (int row = kFirstItemRow; row <= lastItemRow(edition); ++row) {
    const MenuItem& item = itemAt(edition, row);
    switch (item.kind) {
      case MenuItemKind::Speed: showValue(display, row, item, settings.speedName); break;
      case MenuItemKind::Sound: showValue(display, row, item, settings.soundName); break;
      case MenuItemKind::Player1Colour: showColour(display, row, item, settings.player1Color); break;
      case MenuItemKind::Player2Colour: showColour(display, row, item, settings.player2Color); break;
      default: break;
    }
  }
  // Undoes the colour showColour may have left, before the cursor mark is printed.
  display.setTextColour(kMenuColour);
  // The cursor column is cleaned only when the cursor moved.
  if (menu.cursorRow != menu.drawnCursorRow) {
    for (int row = kFirstItemRow; row <= lastItemRow(edition); ++row) printAt(display, row, kCursorColumn, " ");
    // Remembering the row lets later refreshes skip the cleaning until the cursor moves again.
    menu.drawnCursorRow = menu.cursorRow;
  }
  printAt(display, menu.cursorRow, kCursorColumn, kCursorMark);
}

KeyText waitForKey(Display& display) {
  for (;;) {
    KeyText key = display.pollKey();
    if (!key.empty()) return key;
  }
}

// A name that matches no speed counts as the edition's default, so stepping always has a starting
// point.
std::size_t speedIndex(const Edition& edition, const GameSettings& settings) {
  for (std::size_t i = 0; i < edition.speeds.size(); ++i) {
    if (edition.speeds[i].name == settings.speedName) return i;
  }
  return edition.defaultSpeed;
}

// "4" steps towards the slowest speed, "6" towards the fastest; both wrap.
void stepSpeed(const Edition& edition, GameSettings& settings, bool slower) {
  const std::size_t n = edition.speeds.size();
  const std::size_t i = speedIndex(edition, settings);
  // Speeds are listed fastest first, so slower means a higher index. With five speeds, slower from
  // index 4 gives 5 % 5 = 0, and faster from 0 gives (0 + 5 - 1) % 5 = 4. Adding n before
  // subtracting keeps the unsigned index from going below zero.
  settings.speedName = std::string(edition.speeds[slower ? (i + 1) % n : (i + n - 1) % n].name);
}

// The sky's colour is never offered: a fighter in it would be invisible.
int nextColour(int colour) { return colour == 15 ? 0 : (colour + 1 == kSkyColour ? colour + 2 : colour + 1); }
// Mirrors nextColour: 0 wraps to 15, and a step that would land on the sky's colour goes one
// further. Both functions rely on that colour lying between 1 and 14, since the wrapped ends are
// not tested against it.
int previousColour(int colour) { return colour == 0 ? 15 : (colour - 1 == kSkyColour ? colour - 2 : colour - 1); }

// The key table: the key and the item under the cursor decide, one action a key.
std::optional<MenuChoice> handleKey(const Edition& edition, const KeyText& key, GameSettings& settings,
                                    MenuState& menu) {
  const int last = lastItemRow(edition);
  if (key == "8") {
    // The cursor wraps at both ends, which keeps cursorRow valid for itemAt below.
    menu.cursorRow = menu.cursorRow == kFirstItemRow ? last : menu.cursorRow - 1;
    return std::nullopt;
  }
  if (key == "2") {
    menu.cursorRow = menu.cursorRow == last ? kFirstItemRow : menu.cursorRow + 1;
    return std::nullopt;
  }
  const MenuItemKind kind = itemAt(edition, menu.cursorRow).kind;
  const bool left = key == "4";
  const bool right = key == "6";
  // On a row that holds a value this key does nothing; only rows that lead somewhere give a
  // choice.
  if (key == "5") {
    switch (kind) {
      case MenuItemKind::StartGame: return MenuChoice::StartGame;
      case MenuItemKind::ViewControls: return MenuChoice::ViewControls;
      case MenuItemKind::Credits: return MenuChoice::Credits;
      case MenuItemKind::Quit: return MenuChoice::Quit;
      default: return std::nullopt;
    }
  }
  if (!left && !right) return std::nullopt;
  switch (kind) {
    case MenuItemKind::Sound:
      // There are just two states, so left and right both toggle.
      settings.soundName = std::string(settings.soundName == edition.soundOn ? edition.soundOff : edition.soundOn);
      break;
    case MenuItemKind::Speed: stepSpeed(edition, settings, left); break;
    case MenuItemKind::Player1Colour:
      settings.player1Color = right ? nextColour(settings.player1Color) : previousColour(settings.player1Color);
      break;
    case MenuItemKind::Player2Colour:
      settings.player2Color = right ? nextColour(settings.player2Color) : previousColour(settings.player2Color);
      break;
    default: break;
  }
  return std::nullopt;
}

}  // namespace

MenuChoice runMainMenu(Display& display, const Edition& edition, GameSettings& settings, MenuState& menu) {
  fullDraw(display, edition);
  for (;;) {
    refresh(display, edition, settings, menu);
    // A choice returns at once, without another refresh; any other key, even one that changed
    // nothing, goes round to refresh.
    if (const std::optional<MenuChoice> choice = handleKey(edition, waitForKey(display), settings, menu)) {
      return *choice;
    }
  }
}

}  // namespace ironfury
