// The Italian edition, version 1: Italian texts, a punch and a kick, 20 health, white on black.
#include <array>

#include "display/display.h"
#include "editions/editions.h"
#include "editions/italian_screens.h"
#include "fight/match.h"

namespace ironfury {

namespace {

// Holds the Italian edition as constant data in the same shape as the English one, so the shared
// menu and match code can run either. It differs by its values: no colour items in the menu, two
// attacks for each player, less health and its own functions for the colour screen, health bars
// and result. The edition record leads to the match style through runItalianMatch.
constexpr std::array<MenuItem, 6> kMenuItems{{
    {"Comincia il gioco", MenuItemKind::StartGame},
    {"Veiw Controls", MenuItemKind::ViewControls},  // misspelt, and left in English: meant
    {"Vilocita", MenuItemKind::Speed, 24, 15},       // misspelt: meant
    {"Suani", MenuItemKind::Sound, 21, 6},           // misspelt: meant
    {"Crediti", MenuItemKind::Credits},
    {"Esci", MenuItemKind::Quit},
}};

// "malto" is misspelt in both: meant.
constexpr std::array<SpeedEntry, 5> kSpeeds{{
    {"malto veloce", 1000}, {"veloce", 10000}, {"normale", 25000}, {"lento", 50000}, {"malto lento", 100000},
}};

// One line longer than the English credits because of the translation entry. The array size has to
// follow the number of lines, or the end is padded with empty texts.
constexpr std::array<std::string_view, 17> kCredits{
    "Direttore della grafica...........Tomas Verlin",
    "  Titoli..........................Tomas Verlin",
    "  Menu Principale.................Kevin Dorsey",
    "  Sezione combattimento...........Kevin Dorsey",
    "  Ending..........................Kevin Dorsey",
    "Direttore della programmazione....Kevin Dorsey",
    "  Motore..........................Kevin Dorsey",
    "  Menu di systema.................Kevin Dorsey",  // misspelt: meant
    "  Altro...........................Kevin Dorsey",
    "Direttore del suono...............Oliver Verlin",
    "  Immagine della schermata........Kevin Dorsey",
    "  Combattere......................Kevin Dorsey",
    "Traduzione",
    "  Traduzione in italiano..........Lucio Ferrandis",
    "",
    "             2002  Pixelgate",
    "         Premu un tasto percontinuare...",  // misspelt and run together: meant
};

// The dots and leading blanks are part of each text and set its layout, so a reworded line needs
// its dots counted again. The keys named here must be kept equal to those in kMatchKeys.
constexpr std::array<std::string_view, 15> kControls{
    "Giocatore 1",
    "Sposta a Sinistra...........................................a",
    "Sposta a Destra.............................................s",
    "Pugno.......................................................q",
    "Calcio......................................................w",
    "",
    "Giocatore 2",
    "Sposta a Sinistra...........................................4",
    "Sposta a Destra.............................................6",
    "Pugno.......................................................8",
    "Calcio......................................................2",
    "",
    "Premere Esc in ogni momento per uscire dal combattimeno.....Esc",  // misspelt: meant
    "",
    "                  Premu un tasto percontinuare...",  // misspelt and run together: meant
};

// The English keys without z, x, / and 0: leaving out their entries is what leaves this table with
// no high punch or low kick.
constexpr std::array<MatchKey, 9> kMatchKeys{{
    {"q", 1, MatchAction::Punch},
    {"w", 1, MatchAction::Kick},
    {"a", 1, MatchAction::StepLeft},
    {"s", 1, MatchAction::StepRight},
    {"4", 2, MatchAction::StepLeft},
    {"6", 2, MatchAction::StepRight},
    {"8", 2, MatchAction::Punch},
    {"2", 2, MatchAction::Kick},
    {"\x1b", 0, MatchAction::Leave},
}};

// Ties the Italian style to the shared match, since the edition's `runMatch` takes only the
// display and the settings.
void runItalianMatch(Display& display, const MatchSettings& settings) { runMatch(display, settings, kItalianMatch); }

}  // namespace

// Colour 15 is white and 0 is black in the palette, so erasing in 0 matches a field without sky.
// The result texts keep the English order of outcomes though they name the winner: the first is
// again for player 1 losing, hence "Player 2 Wins". Swapping them would announce the wrong
// fighter.
const MatchStyle kItalianMatch{
    .startingHealth = 20,
    .fighterColour = 15,
    .eraseColour = 0,
    .topBarAndSky = false,
    .keys = kMatchKeys,
    .drawHealthBars = drawItalianHealthBars,
    .showResult = showItalianResult,
    .resultTexts = {" Player 2 Wins", "Player 1 Wins"},
};

// Unlike the English edition, this one supplies a colour screen, does not clear the screen for the
// title and gives kCurrentColour for the logo text instead of a fixed 15. Counted from 0, speed 2
// is "normale", with the same 25000 as the English "normal".
const Edition kItalianEdition{
    .titleLine = "Iron Fury V1T",
    .titleClearsScreen = false,
    .runColourScreen = runItalianColourScreen,
    .studioName = "Pixelgate",
    .logoTextColour = kCurrentColour,
    .menuHeading = "Menu Principale",
    .menuItems = kMenuItems,
    .speeds = kSpeeds,
    .defaultSpeed = 2,
    .soundOn = "on",
    .soundOff = "off",
    .creditsLines = kCredits,
    .controlsLines = kControls,
    .runMatch = runItalianMatch,
};

}  // namespace ironfury
