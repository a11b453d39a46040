// The English match in the headless host: walking, facing, moves, hits, bars and the result.
#include <gtest/gtest.h>

#include "editions/editions.h"
#include "fight/arena.h"
#include "fight/figure.h"
#include "fight/health_bars.h"
#include "fight/match.h"
#include "tests/support/runs.h"

namespace ironfury {
namespace {

using testing::countColour;
using testing::pixelAt;
using testing::MatchRun;
using testing::Scenario;
using testing::walkTo;

constexpr int kColour1 = 4, kColour2 = 2, kSky = 11;

MatchSettings settings(int delayCount = 25000, int soundFlag = 1) {
  MatchSettings s;
  s.delayCount = delayCount;
  s.soundFlag = soundFlag;
  s.player1Color = kColour1;
  s.player2Color = kColour2;
  return s;
}

// Health read back from the framed bars: fighter 1's first red pixel of row 7
// (the first frame's edge at 256 stays yellow), fighter 2's last yellow one.
int health1(const Screen& s) {
  for (int x = 5; x <= 256; ++x) {
    if (pixelAt(s, x, 7) == 4) return (x - 7) / 5;
  }
  return 50;
}
int health2(const Screen& s) {
  int last = 389;
  for (int x = 390; x <= 639; ++x) {
    if (pixelAt(s, x, 7) == 14) last = x;
  }
  return (last - 391 + 2) / 5;  // at full health the frame's edge lies beyond the screen
}

bool standsAt(const Screen& s, int x, int colour) { return pixelAt(s, x, 115) == colour && pixelAt(s, x, 125) == colour; }

TEST(Match, FirstPassShowsArenaFiguresAndFullBars) {
  MatchRun run(kEnglishMatch, {});
  run.scenario.pictureAt(0.005);
  ASSERT_TRUE(run.play(settings()));
  const Screen& s = run.scenario.picture(0.005);
  EXPECT_TRUE(testing::matchesGolden(s, "match-first-pass"));
  EXPECT_EQ(health1(s), 50);
  EXPECT_EQ(health2(s), 50);
  EXPECT_EQ(countColour(s, 4, 0, 0, 639, 20), 0);  // no red at full health
  EXPECT_EQ(countColour(s, 14, 4, 3, 256, 3), 253);
  EXPECT_TRUE(standsAt(s, 20, kColour1));
  EXPECT_TRUE(standsAt(s, 600, kColour2));
  EXPECT_EQ(pixelAt(s, 0, 160), 2);
  EXPECT_EQ(pixelAt(s, 0, 161), 10);
  EXPECT_EQ(pixelAt(s, 0, 199), 6);
  EXPECT_EQ(pixelAt(s, 300, 60), kSky);
}

TEST(Match, KickAtTwentyFiveTakesThreeWithOneTone) {
  MatchRun run(kEnglishMatch, walkTo(300, 325), {"w"});
  run.scenario.pictureAt(MatchRun::at(0) + 0.05);
  run.scenario.pictureAt(MatchRun::at(0) + 0.3);
  ASSERT_TRUE(run.play(settings()));
  const Screen& hold = run.scenario.picture(MatchRun::at(0) + 0.05);
  EXPECT_EQ(countColour(hold, kColour1, 301, 130, 330, 130), 30);
  EXPECT_EQ(pixelAt(hold, 310, 140), kSky);  // the front leg is gone for the hold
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
  EXPECT_EQ(pixelAt(punch, 299, 120), kSky);
  EXPECT_EQ(pixelAt(punch, 300, 120), kSky);
  EXPECT_EQ(countColour(punch, kColour2, 270, 120, 298, 120), 29);
  const Screen& high = run.scenario.picture(MatchRun::at(1) + 0.05);
  EXPECT_EQ(pixelAt(high, 300, 120), kColour2);
  EXPECT_EQ(pixelAt(high, 270, 110), kColour2);
  EXPECT_EQ(health1(run.scenario.picture(MatchRun::at(1) + 0.3)), 46);  // two hits at 30
}

TEST(Match, DamageByDistance) {
  const std::vector<std::pair<int, int>> cases{{0, 0}, {5, 0}, {10, 0}, {15, 0}, {20, 1},
                                               {25, 3}, {30, 2}, {35, 0}, {100, 0}};
  for (const auto& [distance, damage] : cases) {
    MatchRun run(kEnglishMatch, walkTo(300 - distance, 300), {"q"});
    run.scenario.pictureAt(MatchRun::at(0) + 0.3);
    ASSERT_TRUE(run.play(settings()));
    EXPECT_EQ(health2(run.scenario.picture(MatchRun::at(0) + 0.3)), 50 - damage) << distance;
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
  std::vector<std::string> f2ToZero(121, "4");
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

TEST(Figure, EqualPositionsShowNoArms) {
  Scenario s;
  Display& d = s.display();
  d.setGraphicsMode();
  const Fighter f1{300, 300, 50, kColour1}, f2{300, 300, 50, kColour2};
  drawFighter(d, f1, f2);
  drawFighter(d, f2, f1);
  EXPECT_EQ(countColour(d.screen(), kColour2, 285, 110, 315, 119), 10);  // the body line only
  EXPECT_EQ(countColour(d.screen(), kColour1, 0, 0, 639, 199), 0);
}

TEST(Match, AtEqualPositionsMovesGoRight) {
  MatchRun run(kEnglishMatch, walkTo(300, 300), {"q", "8"});
  run.scenario.pictureAt(MatchRun::at(0) + 0.05);
  run.scenario.pictureAt(MatchRun::at(1) + 0.05);
  ASSERT_TRUE(run.play(settings()));
  EXPECT_EQ(pixelAt(run.scenario.picture(MatchRun::at(0) + 0.05), 320, 120), kColour1);
  EXPECT_EQ(pixelAt(run.scenario.picture(MatchRun::at(1) + 0.05), 320, 120), kColour2);
  EXPECT_EQ(run.hitTones(), 0);
}

TEST(Match, UpperCaseAndOtherScreensKeysDoNothing) {
  MatchRun run(kEnglishMatch, walkTo(300, 325), {"Q", "A", "W", "5", std::string("\0H", 2)});
  run.scenario.pictureAt(0.9);
  run.scenario.pictureAt(MatchRun::at(4) + 0.3);
  ASSERT_TRUE(run.play(settings()));
  EXPECT_EQ(run.scenario.picture(0.9), run.scenario.picture(MatchRun::at(4) + 0.3));
}

TEST(Match, EscLeavesAtOnceWithNoResult) {
  Scenario s({{testing::seconds(0.5), "\x1b"}});
  s.pictureAt(0.4);
  ASSERT_TRUE(s.run([](Display& d) { runMatch(d, settings(), kEnglishMatch); }));
  EXPECT_LT(s.host().now(), testing::seconds(0.51));
  EXPECT_EQ(s.display().screen(), s.picture(0.4));
}

TEST(Hits, HealthHasNoFloor) {
  Scenario s;
  Fighter attacker{300, 300, 50, 4};
  Fighter defender{325, 325, 1, 2};
  applyHits(s.display(), attacker, defender, 0);
  EXPECT_EQ(defender.health, -2);
  Fighter far{570, 570, 50, 4}, edge{600, 600, 50, 2};
  applyHits(s.display(), far, edge, 0);
  EXPECT_EQ(edge.health, 48);
}

TEST(HealthBars, AtOneHealthTheBoxesOverlapAsDrawn) {
  Scenario s;
  Display& d = s.display();
  d.setGraphicsMode();
  drawArena(d, true);
  drawHealthBars(d, Fighter{20, 20, 50, 1}, Fighter{600, 600, 50, 1});
  drawHealthBars(d, Fighter{20, 20, 1, 1}, Fighter{600, 600, 1, 1});
  const Screen& p = d.screen();
  EXPECT_EQ(countColour(p, 14, 5, 7, 11, 7), 7);  // yellow 5-10 and the frame's edge at 11
  EXPECT_EQ(countColour(p, 4, 12, 7, 255, 7), 244);
  EXPECT_EQ(pixelAt(p, 256, 7), 14);              // the first frame's right edge stays
  EXPECT_EQ(countColour(p, 14, 4, 3, 256, 3), 253);
  EXPECT_EQ(countColour(p, 14, 390, 7, 396, 7), 7);
  EXPECT_EQ(countColour(p, 4, 397, 7, 639, 7), 243);
  EXPECT_EQ(countColour(p, 14, 389, 11, 639, 11), 251);
}

TEST(Result, LoserTextShrinkingHeadAndTheRingLeavingSky) {
  std::vector<std::string> kicks(17, "w");  // 17 x 3 takes fighter 2 from 50 to -1
  MatchRun run(kEnglishMatch, walkTo(300, 325), kicks, 0.1);
  const double lastKick = MatchRun::at(16, 0.1);
  run.scenario.pictureAt(lastKick + 0.006);  // first head step (holds of 4 ms)
  run.scenario.pictureAt(lastKick + 0.0435);  // last head step
  ASSERT_TRUE(run.play(settings(1000, 0)));
  const Screen& text = run.scenario.picture(lastKick + 0.006);
  EXPECT_GT(countColour(text, 15, 248, 88, 375, 95), 0);
  EXPECT_EQ(countColour(text, kSky, 248, 88, 375, 95), 0);  // the text stands on black
  EXPECT_EQ(pixelAt(text, 335, 105), kColour2);           // head of radius 10
  const Screen& dot = run.scenario.picture(lastKick + 0.0435);
  EXPECT_EQ(countColour(dot, kColour2, 315, 95, 335, 115) - countColour(text, kColour2, 315, 95, 335, 115) < 0, true);
  EXPECT_EQ(pixelAt(dot, 326, 105), kColour2);  // radius 1 left where the head was
  EXPECT_EQ(pixelAt(dot, 335, 105), kSky);
  const Screen& end = run.scenario.display().screen();
  EXPECT_TRUE(testing::matchesGolden(end, "match-after-ring"));
  EXPECT_EQ(countColour(end, 13, 0, 0, 639, 20) + countColour(end, 14, 0, 0, 639, 20), 0);
  EXPECT_GT(countColour(end, kSky, 0, 0, 639, 199), 640 * 200 * 95 / 100);
  EXPECT_EQ(pixelAt(end, 321, 100), 15);  // the last white ring, radius 1
}

}  // namespace
}  // namespace ironfury
