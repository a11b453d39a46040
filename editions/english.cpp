// The English edition, version 1.1: four moves, 50 health, colour choice.
#include <array>

#include "display/display.h"
#include "editions/editions.h"
#include "fight/arena.h"
#include "fight/health_bars.h"
#include "fight/match.h"

namespace ironfury {

namespace {

// Holds the English edition as constant data: menu, speeds, text screens and match keys, gathered
// into one match style and one edition record. The edition reaches its match through a small
// function that passes the style to the shared runMatch. The tables live for the whole run, so the
// records may refer to them. Behaviour that differs between editions is chosen by the values here.
constexpr std::array<MenuItem, 8> kMenuItems{{
    {"Start Game", MenuItemKind::StartGame},
    {"Veiw Controls", MenuItemKind::ViewControls},  // misspelt: meant
    {"Speed", MenuItemKind::Speed, 21, 9},
    {"Sound", MenuItemKind::Sound, 21, 6},
    {"Credits", MenuItemKind::Credits},
    // The game's texts spell it "Color"; our own names spell it "colour".
    {"Color of player 1", MenuItemKind::Player1Colour, 33, 6},
    {"Color of player 2", MenuItemKind::Player2Colour, 33, 7},
    {"Quit", MenuItemKind::Quit},
}};

constexpr std::array<SpeedEntry, 5> kSpeeds{{
    {"fastest", 1000}, {"mid-fast", 10000}, {"normal", 25000}, {"mid-slow", 50000}, {"slow", 100000},
}};

// The size is part of the type: a line beyond 16 does not compile, while a missing one leaves an
// empty text at the end, so change the number with the lines.
constexpr std::array<std::string_view, 16> kCredits{
    "Graphics Director...........Tomas Verlin",
    "  Title Screen Picture......Kevin Dorsey",
    "  Main Menu.................Kevin Dorsey",
    "  Fighting Section..........Kevin Dorsey",
    "  Ending (Circle)...........Kevin Dorsey",
    "Programming Director........Kevin Dorsey",
    "  Engine....................Kevin Dorsey",
    "  Menu System...............Kevin Dorsey",
    "  Other.....................Kevin Dorsey",
    "Sound Director..............Oliver Verlin",
    "  Title Screen..............Kevin Dorsey",
    "  Pixelgate Screen..........Kevin Dorsey",
    "  Fighting..................Kevin Dorsey",
    "",
    "             2002  Pixelgate",
    "          Any key to continue...",
};

// Only text: the keys that act are in kMatchKeys, so a changed key has to be changed in both
// tables.
constexpr std::array<std::string_view, 19> kControls{
    "Player One",
    "Move left.....a",
    "Move right....s",
    "Punch.........q",
    "High Punch....z",
    "Kick..........w",
    "Low Kick.....x",
    "",
    "Player Two",
    "Move Left.....4",
    "Move Right....6",
    "Punch.........8",
    "High Punch..../",
    "Kick..........2",
    "Low Kick......0",
    "",
    "To quit.....Esc",
    "",
    "Any key to continue...",
};

// Player 0 marks a key that belongs to neither player, here Esc, the character 0x1b. The letters
// are listed in lower case, as the controls screen shows them.
constexpr std::array<MatchKey, 13> kMatchKeys{{
    {"q", 1, MatchAction::Punch},
    {"z", 1, MatchAction::HighPunch},
    {"w", 1, MatchAction::Kick},
    {"x", 1, MatchAction::LowKick},
    {"a", 1, MatchAction::StepLeft},
    {"s", 1, MatchAction::StepRight},
    {"4", 2, MatchAction::StepLeft},
    {"6", 2, MatchAction::StepRight},
    {"8", 2, MatchAction::Punch},
    {"/", 2, MatchAction::HighPunch},
    {"2", 2, MatchAction::Kick},
    {"0", 2, MatchAction::LowKick},
    {"\x1b", 0, MatchAction::Leave},
}};

// Fits the match to the edition's `runMatch` slot, which has no place for a style. The header's
// extern declaration lets it name kEnglishMatch before the definition below.
void runEnglishMatch(Display& display, const MatchSettings& settings) { runMatch(display, settings, kEnglishMatch); }

}  // namespace

// No fighter colour is fixed, as this edition's menu has a colour item for each player. The erase
// colour is the sky's because this style has the sky switched on. The first result text is the one
// for player 1 losing.
const MatchStyle kEnglishMatch{
    .startingHealth = kFullHealth,
    .fighterColour = std::nullopt,
    .eraseColour = kSkyColour,
    .topBarAndSky = true,
    .keys = kMatchKeys,
    .drawHealthBars = drawHealthBars,
    .showResult = showResult,
    .resultTexts = {"Player 1 Losses!", "Player 2 Losses!"},
};

// The null colour screen means this edition has none, so the pointer needs a test before a call.
// Counted from 0, speed 2 is "normal", 25000.
const Edition kEnglishEdition{
    .titleLine = "Iron Fury V1.1",
    .titleClearsScreen = true,
    .runColourScreen = nullptr,
    .studioName = "Pixelgate",
    .logoTextColour = 15,
    .menuHeading = "Main Menu",
    .menuItems = kMenuItems,
    .speeds = kSpeeds,
    .defaultSpeed = 2,
    .soundOn = "on",
    .soundOff = "off",
    .creditsLines = kCredits,
    .controlsLines = kControls,
    .runMatch = runEnglishMatch,
};

}  // namespace ironfury
