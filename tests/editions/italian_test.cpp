// The Italian edition: its front end, its smaller match, and what it shares with the English one.
#include <gtest/gtest.h>

#include <set>

#include "editions/editions.h"
#include "editions/italian_screens.h"
#include "fight/match.h"
#include "game/flow.h"
#include "tests/support/runs.h"

namespace ironfury {
namespace {

using testing::countColour;
using testing::pixelAt;
using testing::afterKey;
using testing::fromMenu;
using testing::GameRun;
using testing::MatchRun;
using testing::Scenario;
using testing::walkTo;
using testing::seconds;
using testing::textAt;

// Integer division gives 904, the divisor the sound log holds for a 1319 hertz tone. The cast-free
// division has to round down just as the output does, or logoRan would find nothing.
constexpr std::uint16_t kLogoE = 1193180 / 1319;
// 412 tones of 6 periods are 2472 periods of 2048 timer counts, about 4.243 s.
constexpr double kColoursAt = 412 * 6 * 2048.0 / 1193180;  // the siren's end, in foreground mode
constexpr double kColourSeconds = 100000 * 4e-6;              // each colour's busy wait
// Fifteen colours of 0.4 s last 6 s, so an undisturbed logo starts at about 10.243 s. The picture
// times below are built on these sums.
constexpr double kLogoAt = kColoursAt + 15 * kColourSeconds;

// Tells from the sound log alone whether the logo was reached, by looking for one of its notes. It
// says nothing about how far the logo got.
bool logoRan(const Scenario& s) {
  for (const TimelineEntry& e : s.sound()) {
    if (e.divisor == kLogoE) return true;
  }
  return false;
}

TEST(ItalianFrontEnd, KeyDuringTheSirenSkipsColourScreenAndLogo) {
  GameRun run(kItalianEdition, fromMenu({"8", "5"}));
  // 0.9 s is well before the siren's own end at about 4.243 s, so a menu on the screen by then
  // means that a key cut the siren short.
  run.scenario.pictureAt(0.9);
  ASSERT_TRUE(run.play());
  EXPECT_EQ(run.status, 0);
  const Screen& m = run.scenario.picture(0.9);
  EXPECT_TRUE(testing::matchesGolden(m, "italian-menu"));
  EXPECT_EQ(textAt(m, 5, 33, 15), "Menu Principale");
  // textAt reads a fixed number of cells, so the blanks after the speed name count too. The name's
  // field is 15 cells from column 24, which ends at column 38 like these 24 cells from column 15.
  EXPECT_EQ(textAt(m, 11, 15, 24), "Vilocita normale        ");
  EXPECT_EQ(textAt(m, 12, 15, 9), "Suani on ");
  EXPECT_EQ(textAt(m, 9, 13, 19), "o Comincia il gioco");
  EXPECT_EQ(textAt(m, 14, 13, 6), "  Esci");
  EXPECT_EQ(countColour(m, 14, 100, 120, 500, 135), 0);  // no colour rows below Esci
  EXPECT_FALSE(logoRan(run.scenario));
}

TEST(ItalianFrontEnd, KeyDuringTheColourScreenEndsTheLogoAtItsFirstStep) {
  // The colour screen runs from about 4.243 s to 10.243 s, so the key at 6.0 s falls inside it.
  // The picture at 19.0 s is taken before the next key at 20 s and must already show the menu.
  GameRun run(kItalianEdition, {{seconds(6.0), "q"}, {seconds(20), "8"}, {seconds(20.1), "5"}});
  run.scenario.pictureAt(5.0);
  run.scenario.pictureAt(19.0);
  ASSERT_TRUE(run.play());
  const Screen& colours = run.scenario.picture(5.0);
  EXPECT_EQ(textAt(colours, 12, 35, 9), "Pixelgate");
  EXPECT_EQ(testing::coloursIn(colours).size(), 2u);  // black and the name's colour of the moment
  // The key does not skip the logo altogether: its note is still in the sound log, unlike after a
  // key during the siren.
  EXPECT_TRUE(logoRan(run.scenario));
  EXPECT_EQ(textAt(run.scenario.picture(19.0), 5, 33, 15), "Menu Principale");
  EXPECT_EQ(run.status, 0);
}

TEST(ItalianFrontEnd, TitleIsDrawnOverTheLogoAfterACompletedWalk) {
  // With no keys nothing ever chooses Esci, so play() has to return false and the pictures are the
  // whole result.
  GameRun run(kItalianEdition, {}, 40);
  run.scenario.pictureAt(2.0);
  run.scenario.pictureAt(kColoursAt + 0.2);
  // 2.2 s into the colour screen is 5.5 waits of 0.4 s, the middle of the sixth colour. The
  // picture at 0.2 s is likewise the middle of the first, so small timing changes do not alter
  // either one.
  run.scenario.pictureAt(kColoursAt + 2.2);
  run.scenario.pictureAt(kLogoAt + 3.0);
  run.scenario.pictureAt(34.0);
  EXPECT_FALSE(run.play());
  // Each screen whole, so a changed letter or stroke anywhere fails.
  EXPECT_TRUE(testing::matchesGolden(run.scenario.picture(2.0), "italian-title"));
  EXPECT_TRUE(testing::matchesGolden(run.scenario.picture(kColoursAt + 0.2), "italian-colours-first"));
  EXPECT_TRUE(testing::matchesGolden(run.scenario.picture(kColoursAt + 2.2), "italian-colours-sixth"));
  EXPECT_TRUE(testing::matchesGolden(run.scenario.picture(kLogoAt + 3.0), "logo-walk"));  // as the English one
  EXPECT_TRUE(testing::matchesGolden(run.scenario.picture(34.0), "italian-title-over-logo"));
  EXPECT_EQ(testing::coloursIn(run.scenario.picture(2.0)), (std::vector<int>{0, 14}));
  const Screen& again = run.scenario.picture(34.0);
  // The first title holds only colours 0 and 14. The 1, 9 and 15 found here are therefore what the
  // logo left behind, which shows that the title does not clear the screen first.
  EXPECT_EQ(testing::coloursIn(again), (std::vector<int>{0, 1, 9, 14, 15}));
  EXPECT_GT(countColour(again, 14, 50, 42, 410, 92), 0);
  // The name, scrolled up a row with the title's line end, partly under the letters.
  EXPECT_GT(countColour(again, 15, 272, 80, 343, 87), 0);
  EXPECT_EQ(countColour(again, 15, 272, 88, 343, 95), 0);
}

TEST(ItalianMenu, SpeedNamesCycleBothWays) {
  // The first two keys go down from the start entry to the speed row, so the key with index 2 is
  // the first that changes a name.
  std::vector<std::string> keys{"2", "2"};
  for (int i = 0; i < 5; ++i) keys.push_back("4");
  for (int i = 0; i < 5; ++i) keys.push_back("6");
  keys.insert(keys.end(), {"5", "2", "5", "6", "2", "4", "6", "2", "5"});
  GameRun run(kItalianEdition, fromMenu(keys));
  for (std::size_t i = 2; i < 22; ++i) run.scenario.pictureAt(afterKey(i));
  ASSERT_TRUE(run.play());
  // Five names form a ring, so five steps either way come back to "normale". The second five are
  // the first five walked backwards.
  const std::vector<std::string> names{"lento", "malto lento", "malto veloce", "veloce", "normale",
                                       "veloce", "malto veloce", "malto lento", "lento", "normale"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string padded = names[i];
    // Padding to the field's 15 cells catches letters left over from a longer name, such as "malto
    // veloce" followed by "veloce".
    padded.resize(15, ' ');
    EXPECT_EQ(textAt(run.scenario.picture(afterKey(2 + i)), 11, 24, 15), padded) << i;
  }
  // Key 12 is "5" on the speed row, key 13 goes down to the sound row and key 14 is "5" there. Key
  // 15, a "6", is the one that turns the sound off.
  const Screen& afterFives = run.scenario.picture(afterKey(14));
  EXPECT_EQ(textAt(afterFives, 11, 24, 7), "normale");
  EXPECT_EQ(textAt(afterFives, 12, 21, 3), "on ");  // "5" on Vilocita and Suani did nothing
  EXPECT_EQ(textAt(run.scenario.picture(afterKey(15)), 12, 21, 3), "off");
  EXPECT_EQ(textAt(run.scenario.picture(afterKey(18)), 11, 24, 7), "normale");  // "4", "6" on Crediti
  EXPECT_EQ(textAt(run.scenario.picture(afterKey(19)), 14, 13, 6), "o Esci");
  EXPECT_EQ(run.status, 0);
}

TEST(ItalianScreens, CreditsAndControlsAsListed) {
  // The menu keeps its place after a screen closes, and this key list depends on it. Four steps
  // down reach the credits, three up from there reach the controls, and two more up pass the first
  // entry and wrap round to Esci.
  GameRun run(kItalianEdition, fromMenu({"2", "2", "2", "2", "5", " ", "8", "8", "8", "5", " ", "8", "8", "5"}));
  run.scenario.pictureAt(afterKey(4));
  run.scenario.pictureAt(afterKey(9));
  ASSERT_TRUE(run.play());
  const Screen& credits = run.scenario.picture(afterKey(4));
  EXPECT_TRUE(testing::matchesGolden(credits, "italian-credits"));
  EXPECT_EQ(textAt(credits, 14, 1, 49), "  Traduzione in italiano..........Lucio Ferrandis");
  EXPECT_EQ(textAt(credits, 16, 1, 28), "             2002  Pixelgate");
  EXPECT_EQ(textAt(credits, 17, 1, 40), "         Premu un tasto percontinuare...");
  const Screen& controls = run.scenario.picture(afterKey(9));
  EXPECT_TRUE(testing::matchesGolden(controls, "italian-controls"));
  EXPECT_EQ(textAt(controls, 13, 1, 63), "Premere Esc in ogni momento per uscire dal combattimeno.....Esc");
  EXPECT_EQ(textAt(controls, 15, 1, 49), "                  Premu un tasto percontinuare...");
  EXPECT_EQ(run.status, 0);
}

MatchSettings italianSettings(int delayCount = 25000) {
  GameSettings s = defaultSettings(kItalianEdition);
  s.speedName = "normale";
  prepareMatch(s, kItalianEdition);
  // This comes after prepareMatch so that the caller's count is the one passed on, whatever the
  // speed name led to. 25000 counts of 4 microseconds make a hold of 100 ms.
  s.delayCount = delayCount;
  return matchSettings(s);
}

TEST(ItalianMatch, FirstPassWhiteOnBlackWithBarsAtTheTop) {
  MatchRun run(kItalianMatch, {});
  run.scenario.pictureAt(0.005);
  ASSERT_TRUE(run.play(italianSettings()));
  const Screen& s = run.scenario.picture(0.005);
  EXPECT_TRUE(testing::matchesGolden(s, "italian-match-first-pass"));
  EXPECT_EQ(countColour(s, 14, 1, 1, 99, 7), 99 * 7);
  EXPECT_EQ(countColour(s, 4, 100, 1, 101, 7), 2 * 7);  // column 101 red at full health
  EXPECT_EQ(countColour(s, 14, 540, 1, 639, 7), 100 * 7);
  EXPECT_EQ(pixelAt(s, 300, 60), 0);
  EXPECT_EQ(pixelAt(s, 20, 115), 15);
  EXPECT_EQ(pixelAt(s, 600, 115), 15);
  EXPECT_EQ(testing::coloursIn(s), (std::vector<int>{0, 2, 4, 6, 10, 14, 15}));
}

TEST(ItalianMatch, BarsAtOneHealth) {
  Scenario s;
  Display& d = s.display();
  d.setGraphicsMode();
  drawItalianHealthBars(d, Fighter{20, 20, 20, 15}, Fighter{600, 600, 20, 15});
  // The second call draws over the full bars of the first, so pixels that it fails to repaint
  // would show. At five pixels a point, one health is yellow from 1 to 5 on the left and from 540
  // to 545 on the right.
  drawItalianHealthBars(d, Fighter{20, 20, 1, 15}, Fighter{600, 600, 1, 15});
  EXPECT_EQ(countColour(d.screen(), 14, 1, 4, 5, 4), 5);
  EXPECT_EQ(countColour(d.screen(), 4, 6, 4, 100, 4), 95);
  EXPECT_EQ(pixelAt(d.screen(), 101, 4), 4);
  EXPECT_EQ(countColour(d.screen(), 14, 540, 4, 545, 4), 6);
  EXPECT_EQ(countColour(d.screen(), 4, 546, 4, 639, 4), 94);
}

TEST(ItalianMatch, PunchTakesThreeAndEnglishOnlyKeysDoNothing) {
  // The keys come 0.5 s apart from 1.0 s, so the four English ones are over by 2.9 s and "q"
  // arrives at 3.0 s. The picture at 3.05 s is inside its 100 ms hold and the one at 3.3 s is
  // after it.
  MatchRun run(kItalianMatch, walkTo(300, 325), {"z", "x", "/", "0", "q"});
  run.scenario.pictureAt(0.9);
  run.scenario.pictureAt(1.0 + 4 * 0.5 - 0.1);
  run.scenario.pictureAt(1.0 + 4 * 0.5 + 0.05);
  run.scenario.pictureAt(1.0 + 4 * 0.5 + 0.3);
  ASSERT_TRUE(run.play(italianSettings()));
  EXPECT_EQ(run.scenario.picture(0.9), run.scenario.picture(2.9));
  const Screen& hold = run.scenario.picture(3.05);
  EXPECT_EQ(countColour(hold, 15, 301, 120, 330, 120), 30);
  EXPECT_EQ(testing::italianHealth(run.scenario.picture(3.3), 2), 17);
}

TEST(ItalianMatch, SevenHitsAtTwentyFiveNameTheWinnerAndTheRingLeavesBlack) {
  // Six kicks take 18 of the 20 health and the match goes on; the seventh, at 1.6 s, brings it to
  // -1. A count of 1000 makes the hold 4 ms, so the text is up at 1.6045 s and stays for the full
  // wait until 1.608 s.
  MatchRun run(kItalianMatch, walkTo(300, 325), std::vector<std::string>(7, "w"), 0.1);
  run.scenario.pictureAt(1.6 + 0.0045);  // the full wait after the text (4 ms at the fastest)
  ASSERT_TRUE(run.play(italianSettings(1000)));
  const Screen& text = run.scenario.picture(1.6045);
  EXPECT_EQ(textAt(text, 15, 30, 13), "Player 1 Wins");
  const Screen& end = run.scenario.display().screen();
  EXPECT_TRUE(testing::matchesGolden(end, "italian-match-after-ring"));
  EXPECT_GT(countColour(end, 0, 0, 0, 639, 199), 640 * 200 * 95 / 100);
  EXPECT_EQ(countColour(end, 14, 0, 0, 639, 10), 0);
}

TEST(ItalianMatch, FighterOneLosingNamesPlayerTwoWithItsLeadingBlank) {
  MatchRun run(kItalianMatch, walkTo(300, 325), std::vector<std::string>(7, "2"), 0.1);
  run.scenario.pictureAt(1.6045);
  ASSERT_TRUE(run.play(italianSettings(1000)));
  // The blank is part of the text, so this reads 14 cells where the other winner's line needs 13.
  EXPECT_EQ(textAt(run.scenario.picture(1.6045), 15, 30, 14), " Player 2 Wins");
}

TEST(ItalianMatch, EscLeavesWithNoResult) {
  MatchRun run(kItalianMatch, walkTo(300, 325), {"q"});
  run.scenario.pictureAt(1.4);
  ASSERT_TRUE(run.play(italianSettings()));
  // The picture at 1.4 s is after the punch's hold, when the figures stand still again. Equality
  // means that leaving draws no text, ring or blank screen.
  EXPECT_EQ(run.scenario.display().screen(), run.scenario.picture(1.4));
}

// Everything in the fighters' rows that is not the background.
std::set<std::pair<int, int>> figurePixels(const Screen& s, int background) {
  std::set<std::pair<int, int>> out;
  // These rows lie below the health bars and above the ground, which differ between the editions.
  for (int y = 22; y <= 150; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      // Only positions are kept, not colours, because the two editions paint the same figures in
      // different colours.
      if (pixelAt(s, x, y) != background) out.insert({x, y});
    }
  }
  return out;
}

TEST(SharedRoutines, BothEditionsDrawTheSameFiguresForTheSameKeys) {
  const std::vector<std::string> walk = walkTo(150, 400);
  MatchRun english(kEnglishMatch, walk, {"w"});
  MatchRun italian(kItalianMatch, walk, {"w"});
  for (MatchRun* run : {&english, &italian}) {
    run->scenario.pictureAt(0.9);
    run->scenario.pictureAt(1.05);
  }
  GameSettings englishSettings = defaultSettings(kEnglishEdition);
  prepareMatch(englishSettings, kEnglishEdition);
  ASSERT_TRUE(english.play(matchSettings(englishSettings)));
  ASSERT_TRUE(italian.play(italianSettings()));
  for (const double t : {0.9, 1.05}) {
    const auto e = figurePixels(english.scenario.picture(t), 11);
    // Two empty sets would compare equal, so this makes sure that there was a figure to compare.
    EXPECT_FALSE(e.empty());
    EXPECT_EQ(e, figurePixels(italian.scenario.picture(t), 0)) << t;
  }
}

}  // namespace
}  // namespace ironfury
