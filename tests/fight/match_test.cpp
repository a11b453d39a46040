// The match in the headless host: walking, facing, moves, hits, bars and the result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "editions/editions.h"
#include "fight/arena.h"
#include "fight/figure.h"
#include "fight/health_bars.h"
#include "fight/match.h"
#include "tests/support/runs.h"

namespace ironfury {
namespace {

using testing::counts;
using testing::countColour;
using testing::pixelAt;
using testing::textAt;
using testing::MatchRun;
using testing::Scenario;
using testing::walkTo;

// The figures' colours differ from each other and from the sky, so a single pixel tells who is
// drawn at a place.
constexpr int kColour1 = 4, kColour2 = 2, kSky = 11;

// The count sets how long a move is held: 25000 counts of 4 microseconds are 100 ms, and the tests
// that need a fast finish pass 1000 for 4 ms. A sound flag of 0 mutes the hit tones.
MatchSettings settings(int delayCount = 25000, int soundFlag = 1) {
  MatchSettings s;
  s.delayCount = delayCount;
  s.soundFlag = soundFlag;
  s.player1Color = kColour1;
  s.player2Color = kColour2;
  return s;
}

int health1(const Screen& s) { return testing::englishHealth(s, 1); }
int health2(const Screen& s) { return testing::englishHealth(s, 2); }

// Samples the body line at two heights, so that one stray pixel is not taken for a figure. Where
// both fighters share a place, only the one drawn last is found.
bool standsAt(const Screen& s, int x, int colour) { return pixelAt(s, x, 115) == colour && pixelAt(s, x, 125) == colour; }

// One edition's match as the tests below see it: its colours and how its bars read.
struct Arena {
  const char* name;
  const MatchStyle& style;
  // The cases copy this before they change the count or the sound flag, so the shared arena keeps
  // its 100 ms hold.
  MatchSettings settings;
  int background;  // the sky, or the black of the Italian match
  int colour1, colour2;
  // The bars differ in place and in width per point, so each edition brings its own way to read
  // health back from the pixels.
  int (*health)(const Screen&, int fighter);
};

// The players' colours stay at their defaults here; the tests expect both Italian figures in
// colour 15.
MatchSettings italianSettings(int delayCount = 25000, int soundFlag = 1) {
  MatchSettings s;
  s.delayCount = delayCount;
  s.soundFlag = soundFlag;
  return s;
}

// One static object for the whole run: the case tables keep references to it, and some tests
// compare its address to tell which edition a case belongs to. Returning a copy would break both.
const Arena& english() {
  static const Arena a{"English", kEnglishMatch, settings(), kSky, kColour1, kColour2, testing::englishHealth};
  return a;
}
const Arena& italian() {
  static const Arena a{"Italian", kItalianMatch, italianSettings(), 0, 15, 15, testing::italianHealth};
  return a;
}

TEST(Match, FirstPassShowsArenaFiguresAndFullBars) {
  MatchRun run(kEnglishMatch, {});
  run.scenario.pictureAt(0.005);
  ASSERT_TRUE(run.play(settings()));
  const Screen& s = run.scenario.picture(0.005);
  EXPECT_TRUE(testing::matchesGolden(s, "match-first-pass"));
  EXPECT_EQ(health1(s), 50);
  EXPECT_EQ(health2(s), 50);
  EXPECT_EQ(countColour(s, 4, 0, 0, 639, 20), 0);  // no red at full health
  // The frame runs from x 4 to x 256, which is 253 pixels.
  EXPECT_EQ(countColour(s, 14, 4, 3, 256, 3), 253);
  EXPECT_TRUE(standsAt(s, 20, kColour1));
  EXPECT_TRUE(standsAt(s, 600, kColour2));
  EXPECT_EQ(pixelAt(s, 0, 160), 2);
  EXPECT_EQ(pixelAt(s, 0, 161), 10);
  EXPECT_EQ(pixelAt(s, 0, 199), 6);
  EXPECT_EQ(pixelAt(s, 300, 60), kSky);
}

TEST(Match, KickAtTwentyFiveTakesThreeWithOneTone) {
  // At 300 and 325 the kick lands. 0.05 s after the key is inside the 100 ms hold, and 0.3 s after
  // it the pose is over and the damage is drawn.
  MatchRun run(kEnglishMatch, walkTo(300, 325), {"w"});
  run.scenario.pictureAt(MatchRun::at(0) + 0.05);
  run.scenario.pictureAt(MatchRun::at(0) + 0.3);
  ASSERT_TRUE(run.play(settings()));
  const Screen& hold = run.scenario.picture(MatchRun::at(0) + 0.05);
  EXPECT_EQ(countColour(hold, kColour1, 301, 130, 330, 130), 30);
  EXPECT_EQ(pixelAt(hold, 310, 140), kSky);  // the front leg is gone for the hold
  // The bar still reads 50 during the hold, since it only changes after the pose has ended.
  EXPECT_EQ(health2(hold), 50);
  const Screen& after = run.scenario.picture(MatchRun::at(0) + 0.3);
  EXPECT_EQ(health2(after), 47);
  EXPECT_EQ(health1(after), 50);
  EXPECT_EQ(pixelAt(after, 310, 140), kColour1);
  EXPECT_EQ(countColour(after, kColour1, 321, 130, 330, 130), 0);
  EXPECT_EQ(run.hitTones(), 1);
}

TEST(Match, HighPunchFacingLeftFromTheSamePlaces) {
  MatchRun run(kEnglishMatch, walkTo(300, 325), {"/"});
  run.scenario.pictureAt(MatchRun::at(0) + 0.05);
  run.scenario.pictureAt(MatchRun::at(0) + 0.3);
  ASSERT_TRUE(run.play(settings()));
  const Screen& hold = run.scenario.picture(MatchRun::at(0) + 0.05);
  // Fighter 2 stands at 325 and faces left, so the hand of the high punch ends 30 pixels away at
  // 295. The arm starts from the body at y 120.
  EXPECT_EQ(pixelAt(hold, 295, 110), kColour2);
  EXPECT_EQ(pixelAt(hold, 325, 120), kColour2);
  EXPECT_EQ(health1(run.scenario.picture(MatchRun::at(0) + 0.3)), 47);
}

TEST(Match, LeftPunchLeavesItsTwoPixelGapForTheHold) {
  MatchRun run(kEnglishMatch, walkTo(270, 300), {"8", "/"});
  run.scenario.pictureAt(MatchRun::at(0) + 0.05);
  run.scenario.pictureAt(MatchRun::at(1) + 0.05);
  run.scenario.pictureAt(MatchRun::at(1) + 0.3);
  ASSERT_TRUE(run.play(settings()));
  const Screen& punch = run.scenario.picture(MatchRun::at(0) + 0.05);
  // The gap is x 299 and 300 at y 120, so it includes a pixel of the fighter's own body line. The
  // arm covers the 29 pixels from 270 to 298.
  EXPECT_EQ(pixelAt(punch, 299, 120), kSky);
  EXPECT_EQ(pixelAt(punch, 300, 120), kSky);
  EXPECT_EQ(countColour(punch, kColour2, 270, 120, 298, 120), 29);
  const Screen& high = run.scenario.picture(MatchRun::at(1) + 0.05);
  // The next move draws the body again, so the gap does not last beyond its own hold.
  EXPECT_EQ(pixelAt(high, 300, 120), kColour2);
  EXPECT_EQ(pixelAt(high, 270, 110), kColour2);
  EXPECT_EQ(health1(run.scenario.picture(MatchRun::at(1) + 0.3)), 46);  // two hits at 30
}

TEST(Match, DamageByDistance) {
  // Damage does not grow or fall evenly with distance: only 20, 25 and 30 hurt, and 25 hurts most.
  // Walking goes in steps of five, so the table needs no distances in between.
  const std::vector<std::pair<int, int>> cases{{0, 0}, {5, 0}, {10, 0}, {15, 0}, {20, 1},
                                               {25, 3}, {30, 2}, {35, 0}, {100, 0}};
  for (const auto& [distance, damage] : cases) {
    MatchRun run(kEnglishMatch, walkTo(300 - distance, 300), {"q"});
    run.scenario.pictureAt(MatchRun::at(0) + 0.3);
    ASSERT_TRUE(run.play(settings()));
    EXPECT_EQ(health2(run.scenario.picture(MatchRun::at(0) + 0.3)), 50 - damage) << distance;
    // The tone goes with a hit and not with the move, so a punch that misses is silent.
    EXPECT_EQ(run.hitTones(), damage > 0 ? 1 : 0) << distance;
  }
}

TEST(Match, SoundOffDealsTheSameDamageInSilence) {
  MatchRun run(kEnglishMatch, walkTo(300, 325), {"w"});
  run.scenario.pictureAt(MatchRun::at(0) + 0.3);
  ASSERT_TRUE(run.play(settings(25000, 0)));
  EXPECT_EQ(health2(run.scenario.picture(MatchRun::at(0) + 0.3)), 47);
  EXPECT_EQ(run.hitTones(), 0);
}

TEST(Match, WalkingBounds) {
  struct Case {
    std::vector<std::string> keys;
    int x1, x2;
  };
  // 120 steps of five take fighter 2 from 600 to 0, and the extra key must be refused.
  std::vector<std::string> f2ToZero(121, "4");
  // Fighter 1 needs 116 steps from 20 to 600, so the last four keys must be refused. The two
  // fighters' left ends differ: fighter 1 stops at 5, fighter 2 at 0.
  std::vector<std::string> f1ToRight(120, "s");
  const std::vector<Case> cases{
      {{"a", "a", "a", "a", "a"}, 5, 600},  // 15, 10, 5, then refused
      {{"6", "6"}, 20, 600},                // 600 is above 595
      {f2ToZero, 20, 0},
      {f1ToRight, 600, 600},
  };
  for (const Case& c : cases) {
    MatchRun run(kEnglishMatch, c.keys);
    run.scenario.pictureAt(0.9);
    ASSERT_TRUE(run.play(settings()));
    const Screen& s = run.scenario.picture(0.9);
    EXPECT_TRUE(standsAt(s, c.x1, c.x1 == c.x2 ? kColour2 : kColour1)) << c.x1;  // fighter 2 is drawn last
    EXPECT_TRUE(standsAt(s, c.x2, kColour2)) << c.x2;
  }
}

// Every pixel of the fighters' rows that is not the background belongs to a standing figure at
// x1 or x2 (x - 20 to x + 20, from row 95 down), and both figures stand there.
::testing::AssertionResult onlyTheTwoFigures(const Screen& s, const Arena& a, int x1, int x2) {
  // The scan starts below the health bars and stops above the ground, where other colours are
  // normal.
  for (int y = 21; y <= 150; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const int p = pixelAt(s, x, y);
      // A standing figure reaches 20 pixels to either side, so a remnant closer than that to a
      // fighter is not noticed here. Walking 50 pixels puts the starting places well outside this
      // band.
      const bool inAFigure = y >= 95 && (std::abs(x - x1) <= 20 || std::abs(x - x2) <= 20);
      if (p != a.background && !inAFigure) {
        return ::testing::AssertionFailure() << "walking left a trail: colour " << p << " at (" << x << ", " << y
                                             << "), away from the figures at " << x1 << " and " << x2;
      }
    }
  }
  // Without this check an empty field would pass, because a scan that finds no trail says nothing
  // about the figures.
  if (!standsAt(s, x1, a.colour1) || !standsAt(s, x2, a.colour2)) {
    return ::testing::AssertionFailure() << "the fighters do not stand at " << x1 << " and " << x2;
  }
  return ::testing::AssertionSuccess();
}

TEST(Walking, ErasesTheFigureWhereItWasLastDrawnSoNoTrailIsLeft) {
  std::vector<std::string> out(10, "s");  // fighter 1 to 70
  out.insert(out.end(), 10, "4");        // fighter 2 to 550
  const std::vector<std::string> back{"a", "a", "a", "a", "6", "6", "6", "6"};  // to 50 and 570
  for (const Arena* a : {&english(), &italian()}) {
    // The walk out is finished by 0.9 s. The walk back is passed as later keys, so its result is
    // read from the final screen. Turning round matters, because the figure to erase then lies on
    // the other side of the new one.
    MatchRun run(a->style, out, back);
    run.scenario.pictureAt(0.9);
    ASSERT_TRUE(run.play(a->settings));
    EXPECT_TRUE(onlyTheTwoFigures(run.scenario.picture(0.9), *a, 70, 550)) << a->name << ", walking inwards";
    EXPECT_TRUE(onlyTheTwoFigures(run.scenario.display().screen(), *a, 50, 570)) << a->name << ", walking back";
  }
}

// Where each move's extended limb ends, for a fighter at x facing s; and its replaced limb's.
int tipY(MoveKind kind) {
  switch (kind) {
    case MoveKind::Punch: return 120;
    case MoveKind::HighPunch: return 110;
    case MoveKind::Kick: return 130;
    case MoveKind::LowKick: return 140;
  }
  // Not reached for the four moves; it gives the function a value after the switch.
  return 0;
}
constexpr MoveKind kAllMoves[] = {MoveKind::Punch, MoveKind::HighPunch, MoveKind::Kick, MoveKind::LowKick};
const char* moveName(MoveKind kind) {
  // Indexed by the enum's value, so the names must stay in the order of MoveKind. A wrong order
  // would not change a result, only the move named in a failure message.
  constexpr const char* kNames[] = {"punch", "high punch", "kick", "low kick"};
  return kNames[static_cast<int>(kind)];
}

// With fighter 1 at 300 and fighter 2 at 325, the pose held by `attacker`: its own extended
// limb only, and the limb it replaces gone (the raised arm's hand, or the front foot).
::testing::AssertionResult holdsPose(const Screen& s, const Arena& a, int attacker, MoveKind kind) {
  // Fighter 1 faces right and fighter 2 left, so one signed offset serves both: the limbs end at
  // 330 for fighter 1 and at 295 for fighter 2.
  const int x = attacker == 1 ? 300 : 325, sign = attacker == 1 ? 1 : -1;
  const int colour = attacker == 1 ? a.colour1 : a.colour2;
  for (const MoveKind other : kAllMoves) {
    // Looks at the ends of all four limbs, not just the expected one, so a key that shows another
    // move or two moves at once fails as well.
    const bool shown = pixelAt(s, x + 30 * sign, tipY(other)) == colour;
    if (shown != (other == kind)) {
      return ::testing::AssertionFailure() << "fighter " << attacker << "'s " << moveName(kind) << " key "
                                           << (shown ? "shows the " : "does not show the ") << moveName(other);
    }
  }
  const bool armMove = kind == MoveKind::Punch || kind == MoveKind::HighPunch;
  const int hand = pixelAt(s, x + 15 * sign, 110), foot = pixelAt(s, x + 20 * sign, 150);
  // An arm move must hide the raised hand and leave the front foot; a leg move must do the
  // reverse. For fighter 1 the hand is at (315, 110) and the foot at (320, 150).
  if ((hand == colour) == armMove || (foot == colour) != armMove) {
    return ::testing::AssertionFailure() << "fighter " << attacker << "'s " << moveName(kind)
                                         << " does not replace its " << (armMove ? "raised arm" : "front leg");
  }
  return ::testing::AssertionSuccess();
}

TEST(Moves, EveryMoveKeyDoesItsOwnMoveWithItsOwnPoseAndTheOtherEditionsKeysNothing) {
  struct Case {
    const Arena& arena;
    const char* key;
    int attacker;
    std::optional<MoveKind> move;  // none: the key means nothing in this edition
  };
  const std::vector<Case> cases{
      {english(), "q", 1, MoveKind::Punch},   {english(), "z", 1, MoveKind::HighPunch},
      {english(), "w", 1, MoveKind::Kick},    {english(), "x", 1, MoveKind::LowKick},
      {english(), "8", 2, MoveKind::Punch},   {english(), "/", 2, MoveKind::HighPunch},
      {english(), "2", 2, MoveKind::Kick},    {english(), "0", 2, MoveKind::LowKick},
      {italian(), "q", 1, MoveKind::Punch},   {italian(), "w", 1, MoveKind::Kick},
      {italian(), "8", 2, MoveKind::Punch},   {italian(), "2", 2, MoveKind::Kick},
      {italian(), "z", 1, std::nullopt},      {italian(), "x", 1, std::nullopt},
      {italian(), "/", 2, std::nullopt},      {italian(), "0", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    const Arena& a = c.arena;
    // Each key gets a match of its own, so an earlier move cannot leave damage or pixels behind.
    MatchRun run(a.style, walkTo(300, 325), {c.key});
    run.scenario.pictureAt(0.9);
    run.scenario.pictureAt(MatchRun::at(0) + 0.05);  // within the hold of 100 ms
    run.scenario.pictureAt(MatchRun::at(0) + 0.3);
    ASSERT_TRUE(run.play(a.settings));
    const Screen& before = run.scenario.picture(0.9);
    const Screen& hold = run.scenario.picture(MatchRun::at(0) + 0.05);
    const Screen& after = run.scenario.picture(MatchRun::at(0) + 0.3);
    // Turns 1 into 2 and 2 into 1.
    const int defender = 3 - c.attacker;
    const int full = static_cast<int>(a.style.startingHealth);
    // A key without a move must change no pixel, either during the time a hold would take or after
    // it. The checks further down read the move's value, so this branch has to leave first.
    if (!c.move) {
      EXPECT_EQ(hold, before) << a.name << " key " << c.key << " belongs to the other edition but shows something";
      EXPECT_EQ(after, before) << a.name << " key " << c.key << " belongs to the other edition but did something";
      continue;
    }
    EXPECT_TRUE(holdsPose(hold, a, c.attacker, *c.move)) << a.name << " key " << c.key;
    EXPECT_EQ(a.health(after, defender), full - 3) << a.name << " key " << c.key << ": a blow at 25 takes 3";
    EXPECT_EQ(a.health(after, c.attacker), full) << a.name << " key " << c.key << " hurt its own fighter";
    // The end of the limb, 30 pixels in front of the attacker, must be background again.
    EXPECT_EQ(pixelAt(after, c.attacker == 1 ? 330 : 295, tipY(*c.move)), a.background)
        << a.name << " key " << c.key << ": the extended limb stays after the hold";
  }
}

// The last of `hits` blows (every 0.5 s from 1 s) lands at 25 with the fastest speed.
struct Finish {
  const Arena& arena;
  const char* key;
  // Enough blows of 3 to bring the loser below zero. After 16 kicks an English fighter still has 2
  // points, and after 6 an Italian one has 2 as well.
  int hits;
  int loser;
  int textRow, textColumn;
  std::string text;
};

TEST(Result, TheTextNamesTheRightPlayerForEachLoser) {
  const std::vector<Finish> cases{
      {english(), "w", 17, 2, 12, 32, "Player 2 Losses!"},  // 17 x 3 takes 50 to -1
      {english(), "2", 17, 1, 12, 32, "Player 1 Losses!"},
      {italian(), "w", 7, 2, 15, 30, "Player 1 Wins"},  // 7 x 3 takes 20 to -1
      {italian(), "2", 7, 1, 15, 30, " Player 2 Wins"},
  };
  for (const Finish& c : cases) {
    MatchRun run(c.arena.style, walkTo(300, 325), std::vector<std::string>(static_cast<std::size_t>(c.hits), c.key));
    // Blows are numbered from 0, so the last of 17 is number 16.
    const double lastBlow = MatchRun::at(static_cast<std::size_t>(c.hits - 1));
    run.scenario.pictureAt(lastBlow + 0.0045);  // after the 4 ms hold, within the first 4 ms wait
    // The hold ends 4 ms after the blow and ten head steps of 4 ms follow, so the tenth lasts from
    // 40 to 44 ms. 43.5 ms is inside it.
    run.scenario.pictureAt(lastBlow + 0.0435);  // the English head's last step
    // A copy, so that the shorter count does not reach the other tests through the shared arena.
    MatchSettings s = c.arena.settings;
    s.delayCount = 1000;
    ASSERT_TRUE(run.play(s));
    const Screen& shown = run.scenario.picture(lastBlow + 0.0045);
    EXPECT_EQ(textAt(shown, c.textRow, c.textColumn, static_cast<int>(c.text.size())), c.text)
        << c.arena.name << ": fighter " << c.loser << " lost, so the text must say so";
    // Comparing addresses works because english() returns the same object on each call. Only the
    // English result has a shrinking head.
    if (&c.arena != &english()) continue;
    // The loser's own head shrinks, in its own colour, to a dot where it stood.
    const int x = c.loser == 1 ? 300 : 325, colour = c.loser == 1 ? kColour1 : kColour2;
    const Screen& dot = run.scenario.picture(lastBlow + 0.0435);
    EXPECT_EQ(pixelAt(dot, x + 1, 105), colour) << "fighter " << c.loser << "'s head did not shrink to a dot";
    // The head starts with radius 10, so its edge at x + 10 must have become sky by the last step.
    // The same spot on the winner's head must still be coloured.
    EXPECT_EQ(pixelAt(dot, x + 10, 105), kSky) << "fighter " << c.loser << "'s head did not shrink";
    const int other = c.loser == 1 ? 325 : 300;
    EXPECT_EQ(pixelAt(dot, other + 10, 105), c.loser == 1 ? kColour2 : kColour1) << "the winner's head shrank";
  }
}

TEST(Result, WaitsAFullCountPerHeadStepATenthPerRingStepAndNothingElse) {
  struct Case {
    const Arena& arena;
    int delayCount;
    int fullWaits;   // the English head's ten steps, or the Italian edition's one wait
    long lastsCounts;  // from the end of the last blow's hold to the return
  };
  // The lengths are sums of waits. English: 10 full counts and 400 tenths make 50 counts' worth,
  // so 1000 gives 10000 + 40000 = 50000. Italian: 1 full count and 400 tenths make 41, so 1000
  // gives 41000.
  const std::vector<Case> cases{
      {english(), 1000, 10, 50 * 1000L},   {english(), 100000, 10, 50 * 100000L},
      {italian(), 1000, 1, 41 * 1000L},    {italian(), 100000, 1, 41 * 100000L},
  };
  for (const Case& c : cases) {
    const int hits = &c.arena == &english() ? 17 : 7;
    // At 100000 counts a hold lasts 0.4 s, still less than the 0.5 s between keys, so one blow is
    // over before the next key comes.
    MatchRun run(c.arena.style, walkTo(300, 325), std::vector<std::string>(static_cast<std::size_t>(hits), "w"));
    MatchSettings s = c.arena.settings;
    s.delayCount = c.delayCount;
    s.soundFlag = 0;  // no hit tone waits for its turn
    ASSERT_TRUE(run.play(s));
    const std::vector<std::pair<int, double>> expected{
        {hits + c.fullWaits, c.delayCount}, {400, c.delayCount / 10}};  // the holds first
    EXPECT_EQ(testing::countRuns(run.scenario.waits()), expected)
        << c.arena.name << " at " << c.delayCount
        << ": the holds, then each head step's full count or the one full wait, then each of the 400 ring steps "
           "a tenth (runs of: how many, counts each)";
    ASSERT_GE(run.scenario.waits().size(), static_cast<std::size_t>(hits));
    // There is one hold for each blow and they come first, so the last hold has index hits - 1.
    const testing::Wait& lastHold = run.scenario.waits()[static_cast<std::size_t>(hits - 1)];
    const Time lasted = run.returnedAt - (lastHold.start + lastHold.length);
    // An exact comparison: drawing takes no time on the virtual clock, so any extra wait outside
    // the list would show up as a longer result.
    EXPECT_EQ(static_cast<double>(lasted) / static_cast<double>(counts(1)), static_cast<double>(c.lastsCounts))
        << c.arena.name << " at " << c.delayCount << ": the whole result sequence's length, in counts";
  }
}

TEST(Figure, EqualPositionsShowNoArms) {
  Scenario s;
  Display& d = s.display();
  d.setGraphicsMode();
  const Fighter f1{300, 300, 50, kColour1}, f2{300, 300, 50, kColour2};
  drawFighter(d, f1, f2);
  // The second figure is drawn on the same place and covers the first completely, so no pixel of
  // fighter 1's colour is left.
  drawFighter(d, f2, f1);
  // Ten rows with one pixel each make the body line; a raised arm on either side would add to the
  // count.
  EXPECT_EQ(countColour(d.screen(), kColour2, 285, 110, 315, 119), 10);  // the body line only
  EXPECT_EQ(countColour(d.screen(), kColour1, 0, 0, 639, 199), 0);
}

TEST(Match, AtEqualPositionsMovesGoRight) {
  MatchRun run(kEnglishMatch, walkTo(300, 300), {"q", "8"});
  run.scenario.pictureAt(MatchRun::at(0) + 0.05);
  run.scenario.pictureAt(MatchRun::at(1) + 0.05);
  ASSERT_TRUE(run.play(settings()));
  // Neither fighter is to the left of the other here, so fighter 2 does not turn left as it does
  // at 325. Both arms pass x 320, and at distance 0 neither does damage.
  EXPECT_EQ(pixelAt(run.scenario.picture(MatchRun::at(0) + 0.05), 320, 120), kColour1);
  EXPECT_EQ(pixelAt(run.scenario.picture(MatchRun::at(1) + 0.05), 320, 120), kColour2);
  EXPECT_EQ(run.hitTones(), 0);
}

TEST(Match, UpperCaseAndOtherScreensKeysDoNothing) {
  // The last key is two characters long and starts with a null. The explicit length keeps it
  // whole, since a plain literal would end at the null and give an empty string.
  MatchRun run(kEnglishMatch, walkTo(300, 325), {"Q", "A", "W", "5", std::string("\0H", 2)});
  run.scenario.pictureAt(0.9);
  run.scenario.pictureAt(MatchRun::at(4) + 0.3);
  ASSERT_TRUE(run.play(settings()));
  // The later picture is taken after the fifth key would have finished its move, so it covers all
  // five keys.
  EXPECT_EQ(run.scenario.picture(0.9), run.scenario.picture(MatchRun::at(4) + 0.3));
}

TEST(Match, EscLeavesAtOnceWithNoResult) {
  Scenario s({{testing::seconds(0.5), "\x1b"}});
  s.pictureAt(0.4);
  ASSERT_TRUE(s.run([](Display& d) { runMatch(d, settings(), kEnglishMatch); }));
  // The match has to return within 10 ms of the key; a text, a head step or a ring would take
  // longer or change the screen.
  EXPECT_LT(s.host().now(), testing::seconds(0.51));
  EXPECT_EQ(s.display().screen(), s.picture(0.4));
}

TEST(Hits, HealthHasNoFloor) {
  Scenario s;
  Fighter attacker{300, 300, 50, 4};
  Fighter defender{325, 325, 1, 2};
  applyHits(s.display(), attacker, defender, 0);
  // At distance 25 a blow takes 3, so 1 goes to -2 and does not stop at 0. The result sequence
  // relies on values below zero being possible, as 17 blows take 50 to -1.
  EXPECT_EQ(defender.health, -2);
  Fighter far{570, 570, 50, 4}, edge{600, 600, 50, 2};
  applyHits(s.display(), far, edge, 0);
  // Distance 30 takes 2 near the right-hand end of the field too, from 50 to 48.
  EXPECT_EQ(edge.health, 48);
}

TEST(HealthBars, AtOneHealthTheBoxesOverlapAsDrawn) {
  Scenario s;
  Display& d = s.display();
  d.setGraphicsMode();
  drawArena(d, true);
  // The full bars are drawn first and the low ones over them, as in a match, so the checks see
  // what the second drawing leaves of the first.
  drawHealthBars(d, Fighter{20, 20, 50, 1}, Fighter{600, 600, 50, 1});
  drawHealthBars(d, Fighter{20, 20, 1, 1}, Fighter{600, 600, 1, 1});
  const Screen& p = d.screen();
  EXPECT_EQ(countColour(p, 14, 5, 7, 11, 7), 7);  // yellow 5-10 and the frame's edge at 11
  EXPECT_EQ(countColour(p, 4, 12, 7, 255, 7), 244);
  EXPECT_EQ(pixelAt(p, 256, 7), 14);              // the first frame's right edge stays
  EXPECT_EQ(countColour(p, 14, 4, 3, 256, 3), 253);
  EXPECT_EQ(countColour(p, 14, 390, 7, 396, 7), 7);
  EXPECT_EQ(countColour(p, 4, 397, 7, 639, 7), 243);
  // The frame's lower edge on the right runs from 389 to 639, which is 251 pixels, and the inner
  // boxes must not cut into it.
  EXPECT_EQ(countColour(p, 14, 389, 11, 639, 11), 251);
}

TEST(Result, LoserTextShrinkingHeadAndTheRingLeavingSky) {
  std::vector<std::string> kicks(17, "w");  // 17 x 3 takes fighter 2 from 50 to -1
  MatchRun run(kEnglishMatch, walkTo(300, 325), kicks, 0.1);
  // With keys 0.1 s apart from 1 s, the kick with index 16 comes at 2.6 s.
  const double lastKick = MatchRun::at(16, 0.1);
  run.scenario.pictureAt(lastKick + 0.006);  // first head step (holds of 4 ms)
  run.scenario.pictureAt(lastKick + 0.0435);  // last head step
  ASSERT_TRUE(run.play(settings(1000, 0)));
  const Screen& text = run.scenario.picture(lastKick + 0.006);
  EXPECT_GT(countColour(text, 15, 248, 88, 375, 95), 0);
  // The 16 letters from column 32 on row 12 cover x 248 to 375 and y 88 to 95. Glyphs replace
  // whole cells, so no sky can remain between the strokes.
  EXPECT_EQ(countColour(text, kSky, 248, 88, 375, 95), 0);  // the text stands on black
  EXPECT_EQ(pixelAt(text, 335, 105), kColour2);           // head of radius 10
  const Screen& dot = run.scenario.picture(lastKick + 0.0435);
  // Counts fighter 2's colour in the square around the head, 10 pixels to each side of (325, 105).
  // The count has to fall from the first step to the last.
  EXPECT_EQ(countColour(dot, kColour2, 315, 95, 335, 115) - countColour(text, kColour2, 315, 95, 335, 115) < 0, true);
  EXPECT_EQ(pixelAt(dot, 326, 105), kColour2);  // radius 1 left where the head was
  EXPECT_EQ(pixelAt(dot, 335, 105), kSky);
  const Screen& end = run.scenario.display().screen();
  EXPECT_TRUE(testing::matchesGolden(end, "match-after-ring"));
  EXPECT_EQ(countColour(end, 13, 0, 0, 639, 20) + countColour(end, 14, 0, 0, 639, 20), 0);
  // The rings need not reach every pixel, so the test asks for more than 95 of each 100 to be sky
  // and leaves the exact picture to the golden image.
  EXPECT_GT(countColour(end, kSky, 0, 0, 639, 199), 640 * 200 * 95 / 100);
  EXPECT_EQ(pixelAt(end, 321, 100), 15);  // the last white ring, radius 1
}

}  // namespace
}  // namespace ironfury
