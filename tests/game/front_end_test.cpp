// The English front end in the headless host: title, siren, logo, menu and the information screens.
#include <gtest/gtest.h>

#include <tuple>

#include "editions/editions.h"
#include "game/flow.h"
#include "game/screens.h"
#include "tests/support/runs.h"

namespace ironfury {
namespace {

using testing::counts;
using testing::countColour;
using testing::afterKey;
using testing::fromMenu;
using testing::GameRun;
using testing::Scenario;
using testing::seconds;
using testing::textAt;

// One period here lasts 2048/1193180 s, about 1.7 ms, so the siren's 412 tones of 6 periods take
// about 4.24 s. The tests below use this both as the expected return time of the title and as the
// moment the logo begins.
constexpr double kSirenSeconds = 412 * 6 * 2048.0 / 1193180;  // in foreground mode
constexpr std::uint16_t kJingleG = 1193180 / 392;             // the menu jingle's G, octave 2

// Builds the expected frequencies in play order. Each pass falls from 555 to 45 Hz in 103 tones (s
// stops at 40, the last value not below 37) and then rises from 42 to 552 Hz in another 103. The
// two sweeps use different frequencies because they start from 550 and from 37. Two passes give
// 412 tones.
std::vector<int> sirenHertz() {
  std::vector<int> out;
  for (int pass = 0; pass < 2; ++pass) {
    for (int s = 550; s >= 37; s -= 5) out.push_back(s + 5);
    for (int s = 37; s <= 550; s += 5) out.push_back(s + 5);
  }
  return out;
}

// Tells how often the menu was drawn by counting its jingle in the sound timeline, so the sound
// must have been recorded before this is called. Three matching G entries stand for one draw, so
// nine entries mean three draws.
int menuDraws(const Scenario& s) {
  int gs = 0;
  // The length test is needed beside the pitch: the rising siren also passes 392 Hz (s = 387) and
  // gives the same divisor, but with 6 periods instead of 85.
  for (const TimelineEntry& e : s.sound()) gs += e.divisor == kJingleG && e.periods == 85;
  return gs / 3;  // GGG
}

TEST(Title, FinishedTitleHasScrolledLettersAndTheVersionLine) {
  Scenario s;
  // A picture has to be requested before run(), which is when the scenario's clock moves;
  // picture() then reads it back under the same time.
  s.pictureAt(1.0);
  s.run([](Display& d) { runTitleScreen(d, kEnglishEdition); });
  const Screen& p = s.picture(1.0);
  EXPECT_TRUE(testing::matchesGolden(p, "title"));
  EXPECT_EQ(testing::coloursIn(p), (std::vector<int>{0, 14}));
  EXPECT_GT(countColour(p, 14, 50, 42, 410, 42), 0);
  EXPECT_GT(countColour(p, 14, 50, 92, 410, 92), 0);
  // Text rows are 8 pixels high, so row 23 covers y 176 to 183. The two areas counted here, with
  // the ranges taken as inclusive, are everything above the letters and everything between them
  // and the version line.
  EXPECT_EQ(countColour(p, 14, 0, 0, 639, 41) + countColour(p, 14, 0, 93, 639, 175), 0);
  EXPECT_EQ(textAt(p, 23, 32, 14), "Iron Fury V1.1");
  EXPECT_EQ(countColour(p, 0, 0, 184, 639, 199), 640 * 16);
}

TEST(Title, SirenPlaysAllTonesBackToBackInForeground) {
  Scenario s;
  bool interrupted = true;
  Time returned = 0;
  s.run([&](Display& d) {
    interrupted = runTitleScreen(d, kEnglishEdition);
    // The return time is taken before drainSound(), since draining lets the clock run on until the
    // queue is empty and would hide when the title itself finished.
    returned = s.host().now();
    d.drainSound();
  });
  EXPECT_FALSE(interrupted);
  const std::vector<int> hertz = sirenHertz();
  ASSERT_EQ(s.sound().size(), hertz.size());
  for (std::size_t i = 0; i < hertz.size(); ++i) {
    // The integer division must match the one that produced the divisor: 555 Hz gives 2149, with
    // the remainder dropped.
    ASSERT_EQ(s.sound()[i].divisor, 1193180 / hertz[i]) << i;
    ASSERT_EQ(s.sound()[i].periods, 6);
    // Each tone has to begin exactly 6 periods after the one before it, so neither a gap nor an
    // overlap passes. The first tone has no predecessor to compare with.
    if (i > 0) {
      ASSERT_EQ(s.sound()[i].startPeriod, s.sound()[i - 1].startPeriod + 6);
    }
  }
  EXPECT_NEAR(toSeconds(returned), kSirenSeconds, 0.03);
}

// With "mb" played first, the title returns while its last 38 tones are still waiting, after 374
// tones or about 3.85 s instead of 4.24 s. Draining afterwards must still bring the timeline to
// the full 412.
TEST(Title, InBackgroundModeTheSirenRunsAheadOfItsSound) {
  Scenario s;
  Time returned = 0;
  s.run([&](Display& d) {
    d.playMusic("mb");
    runTitleScreen(d, kEnglishEdition);
    returned = s.host().now();
    d.drainSound();
  });
  EXPECT_NEAR(toSeconds(returned), (412 - 38) * 6 * 2048.0 / 1193180, 0.02);
  EXPECT_EQ(s.sound().size(), 412u);  // the queued tones still play
}

// The cursor starts on Start Game, so a leftover "5" would open a match. The menu must instead be
// visible at 2 s, and the later "8" wraps the cursor up to Quit, where "5" ends the game at 3.1 s.
// One counted jingle shows that the menu was drawn only once.
TEST(Flow, KeyDuringTheSirenGoesStraightToTheMenuAndIsConsumed) {
  // "5" would start a match if the menu saw it.
  GameRun run(kEnglishEdition, {{seconds(1.0), "5"}, {seconds(3.0), "8"}, {seconds(3.1), "5"}});
  run.scenario.pictureAt(2.0);
  ASSERT_TRUE(run.play());
  EXPECT_EQ(run.status, 0);
  EXPECT_NEAR(toSeconds(run.quitAt), 3.1, 0.001);
  const Screen& menu = run.scenario.picture(2.0);
  EXPECT_EQ(textAt(menu, 5, 33, 9), "Main Menu");
  EXPECT_EQ(menuDraws(run.scenario), 1);
}

// A key that is already waiting does not suppress the siren completely: its first tone, 555 Hz, is
// still played. The next entry must already belong to the menu jingle.
TEST(Flow, AKeyWaitingBeforeTheTitleEndsTheSirenAfterOneTone) {
  GameRun run(kEnglishEdition, {{0, "x"}, {seconds(1.0), "8"}, {seconds(1.1), "5"}});
  ASSERT_TRUE(run.play());
  EXPECT_EQ(run.status, 0);
  ASSERT_GE(run.scenario.sound().size(), 1u);
  EXPECT_EQ(run.scenario.sound()[0].divisor, 1193180 / 555);
  EXPECT_EQ(run.scenario.sound()[1].divisor, kSilenceDivisor);  // the jingle's opening pause
}

// Remembers what the flow tells the host of each screen.
class ScreenKindLog : public HeadlessHost {
 public:
  using HeadlessHost::HeadlessHost;
  // Records the kinds in the order they are announced, so the test can compare the whole route
  // through the program and not just the set of screens visited.
  void screenStarts(ScreenKind kind) override { kinds.push_back(kind); }
  std::vector<ScreenKind> kinds;
};

// The script contains no Quit, so the game keeps waiting in the menu until the 20 s limit stops it
// with RunStopped. The cursor keeps its place between screens: after the controls it is on the
// second row, and three more "2" keys bring it to the fifth.
TEST(Flow, TellsTheHostWhichKindOfScreenEachOneIs) {
  using enum ScreenKind;
  // A match left with Esc, the controls, the credits (the fifth row in both), each left with a key.
  const std::vector<ScriptedKey> keys = fromMenu({"5", "\x1b", "2", "5", " ", "2", "2", "2", "5", " "}, 1.0);
  for (const Edition* edition : {&kEnglishEdition, &kItalianEdition}) {
    ScreenKindLog host(keys, seconds(20));
    Display display(host);
    EXPECT_THROW(runGame(display, *edition), RunStopped);
    display.endProgram();
    EXPECT_EQ(host.kinds, (std::vector<ScreenKind>{AnyKey, Menu, Match, Menu, AnyKey, Menu, AnyKey, Menu}))
        << edition->titleLine;
  }
}

// The siren takes 4.24 s and the walk about 21.24 s, and the logo test allows 1.5 s more, so the
// second title begins by about 27 s and is still sounding at 28 s. Finding only colours 0 and 14
// there proves that the logo's blue and white were cleared. With no key the game cannot quit, so
// play() returns false.
TEST(Flow, WithNoKeyTitleAndLogoAlternate) {
  GameRun run(kEnglishEdition, {}, 60);
  run.scenario.pictureAt(kSirenSeconds + 3);  // the logo's walk
  run.scenario.pictureAt(28);                 // the title again, drawn from a cleared screen
  EXPECT_FALSE(run.play());
  EXPECT_EQ(testing::coloursIn(run.scenario.picture(kSirenSeconds + 3)), (std::vector<int>{0, 1, 9, 15}));
  EXPECT_EQ(testing::coloursIn(run.scenario.picture(28)), (std::vector<int>{0, 14}));
  EXPECT_EQ(menuDraws(run.scenario), 0);
}

TEST(Logo, FieldBoxNameAndTheWalkingFigure) {
  Scenario s;
  s.pictureAt(3.0);
  LogoResult result = LogoResult::Interrupted;
  s.run([&](Display& d) {
    d.setGraphicsMode();
    result = runLogoScreen(d, kEnglishEdition);
  });
  EXPECT_EQ(result, LogoResult::Completed);
  const Screen& walk = s.picture(3.0);
  EXPECT_TRUE(testing::matchesGolden(walk, "logo-walk"));
  EXPECT_EQ(textAt(walk, 12, 35, 9), "Pixelgate");
  // The box's horizontal line lies just above the name, whose text row 12 starts at y 88. From x
  // 260 to 350 inclusive there are 91 pixels, so the line must be unbroken.
  EXPECT_EQ(countColour(walk, 1, 260, 85, 350, 85), 91);
  EXPECT_GT(countColour(walk, 15, 0, 98, 639, 199), 0);  // the figure
  // The last figure is erased: only the field, the box and the name remain.
  const Screen& end = s.display().screen();
  EXPECT_EQ(countColour(end, 15, 0, 98, 639, 199), 0);
  // The field runs from y 98 to 199, which is 102 rows of 640 pixels. An exact count means that no
  // remnant of any figure is left in it, so the white still found on the whole screen lies above
  // it.
  EXPECT_EQ(countColour(end, 9, 0, 98, 639, 199), 640 * 102);
  EXPECT_EQ(testing::coloursIn(end), (std::vector<int>{0, 1, 9, 15}));
  // 590 steps of 36 ms after the jingle has gone into the queue.
  EXPECT_NEAR(toSeconds(s.host().now()), 590 * 0.036, 1.5);
}

TEST(Logo, AWaitingKeyEndsTheWalkOnlyAfterItsFirstFigureWasDrawnAndHeld) {
  Scenario s({{0, "q"}});
  std::vector<Screen> held;  // the picture during each step's wait of 9000 counts
  // Filtering by length picks out the walk's own holds from other waits. A count is worth 4
  // microseconds here, so 9000 counts are the 36 ms of one step. The screen is copied, because the
  // figure is erased once the wait is over.
  s.watchWaits([&](const testing::Wait& w, const Screen& p) {
    if (w.length == counts(9000)) held.push_back(p);
  });
  LogoResult result = LogoResult::Completed;
  s.run([&](Display& d) {
    d.setGraphicsMode();
    result = runLogoScreen(d, kEnglishEdition);
  });
  EXPECT_EQ(result, LogoResult::Interrupted);
  ASSERT_EQ(held.size(), 1u) << "a key waiting at the start ends the walk after exactly one step";
  // The figure at x 5 in white: body, both legs (the left one cut at the edge), the arm to the right, the head.
  for (const auto& [x, y] : {std::pair{5, 110}, {5, 130}, {0, 135}, {25, 150}, {20, 110}, {15, 105}, {5, 101}}) {
    EXPECT_EQ(testing::pixelAt(held[0], x, y), 15) << "the first figure is drawn before the key ends the walk: (" << x
                                                   << ", " << y << ")";
  }
  EXPECT_EQ(countColour(s.display().screen(), 15, 0, 98, 639, 199), 0) << "and erased after its wait";
}

// The logo jingle's two strings as the output plays them at the start-up tempo 120 and octave 4:
// L16 notes 50 units (43 sounding: 64 periods; 6 gap: 9), the second string's L17 notes 47 units
// (41: 61 periods; 5: 7), L4 200 (175: 262; 25: 37), L32 25 (21: 31; 3: 4), P64 12 (18), P8 100
// (150), P4 200 (300).
std::vector<std::tuple<std::uint16_t, int, bool>> logoJingle(int feSounding, int feGap) {
  constexpr std::uint16_t e = 1193180 / 1319, d = 1193180 / 1175, f = 1193180 / 1397, a = 1193180 / 880;
  constexpr std::uint16_t rest = kSilenceDivisor;
  return {{e, 64, true},          {rest, 9, false},    {d, 64, true},      {rest, 9, false},
          {e, 262, true},         {rest, 37, false},   {rest, 18, true},   {a, 262, true},
          {rest, 37, false},      {rest, 300, true},   {f, feSounding, true}, {rest, feGap, false},
          {e, feSounding, true},  {rest, feGap, false}, {f, 31, true},     {rest, 4, false},
          {rest, 150, true},      {e, 31, true},       {rest, 4, false},   {rest, 150, true},
          {d, 262, true},         {rest, 37, false},   {rest, 300, true}};
}

// The waiting key cuts the walk short to keep the run brief, yet both strings must be heard in
// full, because they are queued before the walk and drainSound() plays out what is left.
TEST(Logo, JinglePlaysBothStringsTheSecondWithItsOwnLengths) {
  Scenario s({{0, "q"}});
  s.run([&](Display& d) {
    d.setGraphicsMode();
    runLogoScreen(d, kEnglishEdition);
    d.drainSound();
  });
  std::vector<std::tuple<std::uint16_t, int, bool>> played;
  for (const TimelineEntry& e : s.sound()) played.emplace_back(e.divisor, e.periods, e.counted);
  const auto first = logoJingle(64, 9), second = logoJingle(61, 7);
  // This has to be an ASSERT: with fewer than 23 records, the iterator `half` below would be
  // formed past the end of the vector.
  ASSERT_EQ(played.size(), first.size() + second.size()) << "both strings, one record after another";
  const auto half = played.begin() + static_cast<std::ptrdiff_t>(first.size());
  EXPECT_EQ(decltype(played)(played.begin(), half), first) << "the first string, fe at L16 (divisor, periods, counted)";
  EXPECT_EQ(decltype(played)(half, played.end()), second) << "the second string, fe at L17 (divisor, periods, counted)";
}

TEST(Menu, FirstMenuShowsTheDefaults) {
  GameRun run(kEnglishEdition, fromMenu({"8", "5"}));
  // The first menu key comes at 1.0 s, so at 0.9 s the menu is complete and still untouched.
  run.scenario.pictureAt(0.9);
  ASSERT_TRUE(run.play());
  const Screen& m = run.scenario.picture(0.9);
  EXPECT_TRUE(testing::matchesGolden(m, "menu"));
  EXPECT_EQ(textAt(m, 11, 15, 15), "Speed normal   ");
  EXPECT_EQ(textAt(m, 12, 15, 9), "Sound on ");
  // The value starts after a blank sign place at column 33, so its digit is at column 34, where
  // the ink is read as well. The number is shown in the colour it names.
  EXPECT_EQ(textAt(m, 14, 15, 21), "Color of player 1  1 ");
  EXPECT_EQ(textAt(m, 15, 15, 21), "Color of player 2  1 ");
  EXPECT_EQ(testing::inkAt(m, 14, 34), 1);
  EXPECT_EQ(textAt(m, 9, 13, 12), "o Start Game");
  EXPECT_EQ(textAt(m, 10, 13, 15), "  Veiw Controls");
  EXPECT_EQ(textAt(m, 16, 13, 6), "  Quit");
  EXPECT_EQ(run.status, 0);
}

TEST(Menu, CursorWrapsBothWays) {
  GameRun run(kEnglishEdition, fromMenu({"8", "2", "2", "8", "8", "5"}));
  for (std::size_t i = 0; i < 5; ++i) run.scenario.pictureAt(afterKey(i));
  ASSERT_TRUE(run.play());
  const std::vector<int> rows{16, 9, 10, 9, 16};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Screen& m = run.scenario.picture(afterKey(i));
    // All eight rows are examined after every key, so a cursor that was drawn in its new row but
    // not erased from the old one fails as well.
    for (int row = 9; row <= 16; ++row) {
      EXPECT_EQ(textAt(m, row, 13, 1), row == rows[i] ? "o" : " ") << "after key " << i << ", row " << row;
    }
  }
  EXPECT_EQ(run.status, 0);
}

// A colour value as the menu prints it from column 33: a blank sign place, then the digits.
std::string shownColour(int colour) {
  if (colour == 0) return "   ";  // black on black
  std::string digits = std::to_string(colour);
  digits.resize(2, ' ');
  return " " + digits;
}

// Both players start at colour 1. Stepping down from there gives 0, then wraps to 15, and 12 is
// followed by 10; stepping up, 10 is followed by 12. The cases cover the skip in both directions
// and the wrap between 0 and 15 in both directions.
TEST(Menu, ColourRowsSkipElevenSteppingUpAndDownAndWrap) {
  struct Case {
    int row;  // 14: player 1, 15: player 2
    std::vector<std::string> keys;
    std::vector<int> colours;  // shown after each key
  };
  const std::vector<Case> cases{
      {14, {"4", "4", "4", "4", "4", "4", "6", "6", "6"}, {0, 15, 14, 13, 12, 10, 12, 13, 14}},
      {15, {"6", "6", "6", "6", "6", "6", "6", "6", "6", "6", "4", "4"}, {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 10, 9}},
      {15, {"4", "6", "6"}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    // The cursor starts in row 9, so row minus 9 presses reach the colour row: five for row 14.
    // That number is also the index of the first colour key, which `first` uses to find the
    // matching pictures.
    std::vector<std::string> keys(static_cast<std::size_t>(c.row - 9), "2");
    keys.insert(keys.end(), c.keys.begin(), c.keys.end());
    keys.insert(keys.end(), static_cast<std::size_t>(16 - c.row), "2");  // down to Quit
    keys.push_back("5");
    const std::size_t first = static_cast<std::size_t>(c.row - 9);
    GameRun run(kEnglishEdition, fromMenu(keys));
    for (std::size_t i = 0; i < c.keys.size(); ++i) run.scenario.pictureAt(afterKey(first + i));
    ASSERT_TRUE(run.play());
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      const Screen& m = run.scenario.picture(afterKey(first + i));
      const int colour = c.colours[i];
      EXPECT_EQ(textAt(m, c.row, 33, 3), shownColour(colour))
          << "row " << c.row << ", key " << i << " (" << c.keys[i]
          << "): the colours step through 0-10 and 12-15 and wrap, never offering 11";
      EXPECT_EQ(testing::inkAt(m, c.row, 34), colour) << "row " << c.row << ", key " << i << ": shown in its colour";
      // 29 minus the row turns 14 into 15 and 15 into 14, which is the other player's row; it must
      // keep its starting colour 1.
      EXPECT_EQ(testing::inkAt(m, 29 - c.row, 34), 1) << "row " << c.row << ": the other player's colour changed";
    }
    EXPECT_EQ(run.status, 0);
  }
}

// Five steps in one direction visit every speed and come back to normal, so ten keys check the
// full cycle both ways. Keys 0 and 1 only move the cursor to the speed row, which is why the names
// are matched from key 2 on.
TEST(Menu, SpeedCyclesBothWaysWithNoRemnant) {
  std::vector<std::string> keys{"2", "2"};
  for (int i = 0; i < 5; ++i) keys.push_back("4");
  for (int i = 0; i < 5; ++i) keys.push_back("6");
  keys.insert(keys.end(), {"5", "2", "5", "8", "8", "8", "8", "5"});  // "5" on Speed and Sound does nothing
  GameRun run(kEnglishEdition, fromMenu(keys));
  for (std::size_t i = 2; i < 15; ++i) run.scenario.pictureAt(afterKey(i));
  ASSERT_TRUE(run.play());
  const std::vector<std::string> names{"mid-slow", "slow", "fastest", "mid-fast", "normal",
                                       "mid-fast", "fastest", "slow", "mid-slow", "normal"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string padded = names[i];
    // The field is nine columns wide, so comparing the padded name also catches letters left over
    // from a longer one, as when "slow" follows "mid-slow".
    padded.resize(9, ' ');
    EXPECT_EQ(textAt(run.scenario.picture(afterKey(2 + i)), 11, 21, 9), padded) << i;
  }
  EXPECT_EQ(textAt(run.scenario.picture(afterKey(14)), 12, 21, 3), "on ");
  EXPECT_EQ(run.status, 0);
}

TEST(Menu, CreditsAndControlsReturnWithTheCursorWhereItWas) {
  constexpr double kGap = 3;
  // The length must be given for the last any-key press, because a plain "\0H" literal would end
  // at its leading zero and become an empty string. This two-character key has to close the
  // controls without also moving the menu cursor, which is still on row 10 afterwards. The same
  // gap must go to fromMenu and afterKey, or the pictures would be taken after the wrong keys.
  GameRun run(kEnglishEdition, fromMenu({"2", "2", "2", "2", "5", " ", "8", "8", "8", "5", std::string("\0H", 2), "8", "8", "5"}, kGap));
  for (const std::size_t n : {4, 5, 9, 10}) run.scenario.pictureAt(afterKey(n, kGap));
  ASSERT_TRUE(run.play());
  const Screen& credits = run.scenario.picture(afterKey(4, kGap));
  EXPECT_TRUE(testing::matchesGolden(credits, "credits"));
  EXPECT_EQ(textAt(credits, 1, 1, 40), "Graphics Director...........Tomas Verlin");
  EXPECT_EQ(textAt(credits, 10, 1, 41), "Sound Director..............Oliver Verlin");
  EXPECT_EQ(textAt(credits, 15, 1, 28), "             2002  Pixelgate");
  EXPECT_EQ(textAt(credits, 16, 1, 32), "          Any key to continue...");
  EXPECT_EQ(testing::inkAt(credits, 1, 1), 14);
  EXPECT_EQ(textAt(run.scenario.picture(afterKey(5, kGap)), 13, 13, 9), "o Credits");
  const Screen& controls = run.scenario.picture(afterKey(9, kGap));
  EXPECT_TRUE(testing::matchesGolden(controls, "controls"));
  EXPECT_EQ(textAt(controls, 7, 1, 15), "Low Kick.....x ");
  EXPECT_EQ(textAt(controls, 13, 1, 15), "High Punch..../");
  EXPECT_EQ(textAt(controls, 19, 1, 22), "Any key to continue...");
  EXPECT_EQ(textAt(run.scenario.picture(afterKey(10, kGap)), 10, 13, 15), "o Veiw Controls");
  // The menu is drawn once at first and again after each of the two information screens.
  EXPECT_EQ(menuDraws(run.scenario), 3);
  EXPECT_EQ(run.status, 0);
}

// Key 9 starts the match and key 10 leaves it, so the two pictures show the match and the menu
// that follows. The changed speed and sound must survive the match, while the cursor is back on
// Start Game.
TEST(Menu, StartGameUsesTheSettingsAndReturnsToTheMenu) {
  // fastest speed, sound off, then a match left with Esc, then Quit.
  GameRun run(kEnglishEdition, fromMenu({"2", "2", "6", "6", "2", "4", "8", "8", "8", "5", "\x1b", "8", "5"}));
  run.scenario.pictureAt(afterKey(9));
  run.scenario.pictureAt(afterKey(10));
  ASSERT_TRUE(run.play());
  const Screen& match = run.scenario.picture(afterKey(9));
  EXPECT_EQ(testing::pixelAt(match, 300, 60), 11);
  const Screen& back = run.scenario.picture(afterKey(10));
  EXPECT_EQ(textAt(back, 11, 21, 9), "fastest  ");
  EXPECT_EQ(textAt(back, 12, 21, 3), "off");
  EXPECT_EQ(textAt(back, 9, 13, 1), "o");
  EXPECT_EQ(menuDraws(run.scenario), 2);
  EXPECT_EQ(run.status, 0);
}

// Three steps up from 1 give player 1 colour 4, and one step gives player 2 colour 2. Different
// values are chosen so that swapped players would be noticed. Key 16 is the "5" that starts the
// match, and x 20 and 600 are where the fighters stand before anybody moves.
TEST(Menu, ChosenColoursReachTheirFighters) {
  std::vector<std::string> keys{"2", "2", "2", "2", "2", "6", "6", "6", "2", "6"};  // player 1: 4, player 2: 2
  for (int i = 0; i < 6; ++i) keys.push_back("8");                               // back to Start Game
  keys.insert(keys.end(), {"5", "\x1b", "8", "5"});
  GameRun run(kEnglishEdition, fromMenu(keys));
  run.scenario.pictureAt(afterKey(16));
  ASSERT_TRUE(run.play());
  const Screen& match = run.scenario.picture(afterKey(16));
  for (const int y : {115, 125}) {
    EXPECT_EQ(testing::pixelAt(match, 20, y), 4) << y;
    EXPECT_EQ(testing::pixelAt(match, 600, y), 2) << y;
  }
  EXPECT_EQ(run.status, 0);
}

// Checks the conversion without the menu. prepareMatch() has to run before matchSettings(), since
// it turns the names into the delay and the sound flag; the colours pass through unchanged,
// including 0.
TEST(Settings, TheMatchGetsTheFourFieldsItReads) {
  struct Case {
    const char* speed;
    const char* sound;
    int colour1, colour2;
    int delayCount, soundFlag;
  };
  for (const Case& c : {Case{"fastest", "off", 4, 2, 1000, 0}, Case{"slow", "on", 15, 0, 100000, 1},
                        Case{"mid-fast", "on", 9, 12, 10000, 1}}) {
    GameSettings s = defaultSettings(kEnglishEdition);
    s.speedName = c.speed;
    s.soundName = c.sound;
    s.player1Color = c.colour1;
    s.player2Color = c.colour2;
    prepareMatch(s, kEnglishEdition);
    const MatchSettings m = matchSettings(s);
    EXPECT_EQ(m.delayCount, c.delayCount) << c.speed;
    EXPECT_EQ(m.soundFlag, c.soundFlag) << c.sound;
    EXPECT_EQ(m.player1Color, c.colour1);
    EXPECT_EQ(m.player2Color, c.colour2);
  }
}

// Keys from the menu to a match and back: `menu` from 1 s, 0.1 s apart (the last starts the
// match), fighter 1 walked to 300 and fighter 2 to 325, a kick, then Esc and Quit.
struct MenuToMatch {
  static constexpr double kMenuGap = 0.1, kWalkGap = 0.0001;
  explicit MenuToMatch(const std::vector<std::string>& menu) {
    keys = fromMenu(menu, kMenuGap);
    startAt = 1.0 + kMenuGap * static_cast<double>(menu.size() - 1);
    const std::vector<std::string> walk = testing::walkTo(300, 325);
    const auto walking = testing::keysEvery(startAt + kMenuGap, kWalkGap, walk);
    keys.insert(keys.end(), walking.begin(), walking.end());
    kickAt = startAt + kMenuGap + kWalkGap * static_cast<double>(walk.size()) + kMenuGap;
    keys.push_back({seconds(kickAt), "w"});
    keys.push_back({seconds(kickAt + 1.0), "\x1b"});  // after the slowest hold of 0.4 s
    keys.push_back({seconds(kickAt + 1.1), "8"});
    keys.push_back({seconds(kickAt + 1.2), "5"});
  }
  std::vector<ScriptedKey> keys;
  double startAt = 0, kickAt = 0;
};

TEST(Flow, AMatchStartedFromTheMenuUsesTheSpeedSoundAndColoursChosenThere) {
  struct Case {
    // Kept as a reference so that comparing its address with &kEnglishEdition below can tell the
    // editions apart; a copied edition would have an address of its own.
    const Edition& edition;
    std::vector<std::string> speedKeys;
    std::string speedName;
    int delayCount;
    bool soundOff;
    std::vector<std::string> colour1Keys, colour2Keys;  // English only
    int colour1, colour2;
  };
  // Each edition runs through all five speeds. The English colours also cross the edges of the
  // range: nine steps up from 1 give 10 and ten give 12, while six steps down give 10 by way of 0
  // and 15. The Italian rows have no colour keys and expect 15 for both fighters.
  const std::vector<Case> cases{
      {kEnglishEdition, {}, "normal", 25000, false, {}, {}, 1, 1},
      {kEnglishEdition, {"6"}, "mid-fast", 10000, true, {"6"}, {"6", "6", "6"}, 2, 4},
      {kEnglishEdition, {"6", "6"}, "fastest", 1000, false, {"4"}, {"4", "4"}, 0, 15},
      {kEnglishEdition, {"4"}, "mid-slow", 50000, true, std::vector<std::string>(9, "6"),
       std::vector<std::string>(10, "6"), 10, 12},
      {kEnglishEdition, {"4", "4"}, "slow", 100000, false, {"4", "4", "4"}, std::vector<std::string>(6, "4"), 14, 10},
      {kItalianEdition, {}, "normale", 25000, false, {}, {}, 15, 15},
      {kItalianEdition, {"6"}, "veloce", 10000, true, {}, {}, 15, 15},
      {kItalianEdition, {"6", "6"}, "malto veloce", 1000, false, {}, {}, 15, 15},
      {kItalianEdition, {"4"}, "lento", 50000, true, {}, {}, 15, 15},
      {kItalianEdition, {"4", "4"}, "malto lento", 100000, false, {}, {}, 15, 15},
  };
  for (const Case& c : cases) {
    const bool english = &c.edition == &kEnglishEdition;
    std::vector<std::string> menu{"2", "2"};  // to the speed row
    menu.insert(menu.end(), c.speedKeys.begin(), c.speedKeys.end());
    menu.push_back("2");  // the sound row
    if (c.soundOff) menu.push_back("4");
    if (english) {
      menu.insert(menu.end(), {"2", "2"});
      menu.insert(menu.end(), c.colour1Keys.begin(), c.colour1Keys.end());
      menu.push_back("2");
      menu.insert(menu.end(), c.colour2Keys.begin(), c.colour2Keys.end());
      menu.insert(menu.end(), {"2", "2"});  // past Quit, back to Start Game
    } else {
      // From the sound row, three steps up reach Start Game, so the Italian route does not depend
      // on what lies further down the menu.
      menu.insert(menu.end(), {"8", "8", "8"});
    }
    menu.push_back("5");
    const MenuToMatch script(menu);
    GameRun run(c.edition, script.keys);
    // Half a gap before the start key, the menu still shows the final settings; half a gap before
    // the kick, the fighters have arrived and stand still.
    run.scenario.pictureAt(script.startAt - 0.05);
    run.scenario.pictureAt(script.kickAt - 0.05);
    ASSERT_TRUE(run.play());
    const std::string what = std::string(c.edition.titleLine) + ", speed " + c.speedName;
    std::string shown = c.speedName;
    shown.resize(english ? 9 : 15, ' ');
    EXPECT_EQ(textAt(run.scenario.picture(script.startAt - 0.05), 11, english ? 21 : 24, english ? 9 : 15), shown)
        << what;
    // The kick's hold is the one wait between the kick and Esc.
    const std::vector<std::pair<int, double>> hold{{1, c.delayCount}};
    EXPECT_EQ(testing::countRuns(run.scenario.waitsBetween(seconds(script.kickAt), seconds(script.kickAt + 1.0))), hold)
        << what << ": the match's hold must last the chosen speed's count";
    int hitTones = 0;
    // The falling siren also passes 50 Hz, first on its 102nd tone about 1.05 s in. The count
    // holds because the title is cut off before then, leaving only the blow with this divisor.
    for (const TimelineEntry& e : run.scenario.sound()) hitTones += e.divisor == 1193180 / 50;
    EXPECT_EQ(hitTones, c.soundOff ? 0 : 1)
        << what << ": with sound " << (c.soundOff ? "off the blow must be silent" : "on the blow must sound once");
    const Screen& match = run.scenario.picture(script.kickAt - 0.05);
    for (const auto& [x, colour] : {std::pair{300, c.colour1}, {325, c.colour2}}) {
      EXPECT_TRUE(testing::pixelAt(match, x, 115) == colour && testing::pixelAt(match, x, 125) == colour)
          << what << ": the fighter at " << x << " must stand in the chosen colour " << colour;
    }
    EXPECT_EQ(run.status, 0) << what;
  }
}

// The delay is 0 until prepareMatch() runs, and a second call must replace the earlier results.
// Values kept from the first start would leave 25000 and sound on after the names were changed.
TEST(Settings, DerivedAtEveryStart) {
  GameSettings s = defaultSettings(kEnglishEdition);
  EXPECT_EQ(s.speedName, "normal");
  EXPECT_EQ(s.soundName, "on");
  EXPECT_EQ(s.delayCount, 0);
  prepareMatch(s, kEnglishEdition);
  EXPECT_EQ(s.delayCount, 25000);
  EXPECT_EQ(s.soundFlag, 1);
  s.speedName = "slow";
  s.soundName = "off";
  prepareMatch(s, kEnglishEdition);
  EXPECT_EQ(s.delayCount, 100000);
  EXPECT_EQ(s.soundFlag, 0);
}

}  // namespace
}  // namespace ironfury
