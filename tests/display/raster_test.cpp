// The drawing primitives, against hand-computed pixel sets.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>
#include <set>
#include <utility>

#include "display/errors.h"
#include "tests/support/scenario.h"

namespace ironfury {
namespace {

using testing::Scenario;
using Pixels = std::set<std::pair<int, int>>;

Pixels pixelsOf(const Display& d, int colour) {
  Pixels out;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      if (d.pixel(x, y) == colour) out.insert({x, y});
    }
  }
  return out;
}

struct LineCase {
  const char* what;
  int x1, y1, x2, y2;
  Pixels expected;
};

void expectLines(const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    Scenario s;
    s.display().setGraphicsMode();
    s.display().drawLine(static_cast<float>(c.x1), static_cast<float>(c.y1), static_cast<float>(c.x2),
                         static_cast<float>(c.y2), 14);
    EXPECT_EQ(pixelsOf(s.display(), 14), c.expected)
        << c.what << ": (" << c.x1 << ", " << c.y1 << ") to (" << c.x2 << ", " << c.y2 << ")";
  }
}

// Drawn from the end with the smaller x, so a line given the other way round sets the same pixels.
TEST(Line, FollowsTheFixedRasterUpDownAndEitherWayRound) {
  const Pixels shallow{{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}};
  const Pixels third{{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 2}, {8, 3}, {9, 3}, {10, 3}};
  const Pixels steep{{0, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}, {2, 6}, {2, 7}, {3, 8}, {3, 9}, {3, 10}};
  // The same rows climbing: the row step is -1 and the error terms are those of the line down.
  const Pixels steepUp{{0, 10}, {1, 9}, {1, 8}, {1, 7}, {1, 6}, {2, 5}, {2, 4}, {2, 3}, {3, 2}, {3, 1}, {3, 0}};
  const Pixels thirdUp{{0, 3}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 1}, {6, 1}, {7, 1}, {8, 0}, {9, 0}, {10, 0}};
  expectLines({
      {"shallow", 0, 0, 10, 1, shallow},
      {"shallow, reversed", 10, 1, 0, 0, shallow},
      {"shallow", 0, 0, 10, 3, third},
      {"shallow, reversed", 10, 3, 0, 0, third},
      {"steep", 0, 0, 3, 10, steep},
      {"steep, reversed", 3, 10, 0, 0, steep},
      {"steep upward", 0, 10, 3, 0, steepUp},
      {"steep upward, reversed", 3, 0, 0, 10, steepUp},
      {"shallow upward", 0, 3, 10, 0, thirdUp},
      {"shallow upward, reversed", 10, 0, 0, 3, thirdUp},
  });
}

// An end beyond an edge moves onto it along the ideal line, rounded; the cut line is then drawn
// with its own error terms, which need not match the pixels of the whole line.
TEST(Line, IsCutAtEachEdgeAndAtACornerAlongItsIdealLine) {
  expectLines({
      // At x 0 the ideal line is at y 50.3: (0, 50) to (9, 53), where the whole line has (0, 51).
      {"cut at the left edge", -1, 50, 9, 53,
       {{0, 50}, {1, 51}, {2, 51}, {3, 51}, {4, 52}, {5, 52}, {6, 52}, {7, 53}, {8, 53}, {9, 53}}},
      // Given from the end beyond the edge: at x 639 the ideal line is at y 55.4, where the whole line has 56.
      {"cut at the right edge", 640, 56, 630, 50,
       {{630, 50}, {631, 51}, {632, 51}, {633, 52}, {634, 52}, {635, 53}, {636, 54}, {637, 54}, {638, 55}, {639, 55}}},
      {"cut at the top edge", 50, -1, 53, 9,
       {{50, 0}, {51, 1}, {51, 2}, {51, 3}, {52, 4}, {52, 5}, {52, 6}, {53, 7}, {53, 8}, {53, 9}}},
      {"cut at the bottom edge", 50, 190, 53, 200,
       {{50, 190}, {51, 191}, {51, 192}, {51, 193}, {52, 194}, {52, 195}, {52, 196}, {53, 197}, {53, 198}, {53, 199}}},
      // Moved onto the left edge at (0, -3), still above the top, then onto the top at (6, 0).
      {"cut at the top left corner", -10, -8, 10, 2, {{6, 0}, {7, 1}, {8, 1}, {9, 2}, {10, 2}}},
      // Left edge first: at x 0 the ideal line is at y -0.3, which rounds onto the screen at (0, 0);
      // the top edge first would have given (3, 0).
      {"cut at the top left corner, left edge first", -7, -1, 23, 2,
       {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1},
        {13, 1}, {14, 1}, {15, 2}, {16, 2}, {17, 2}, {18, 2}, {19, 2}, {20, 2}, {21, 2}, {22, 2}, {23, 2}}},
      // Onto the right edge at (639, 202.75), then onto the bottom at (634, 199).
      {"cut at the bottom right corner", 630, 196, 642, 205, {{630, 196}, {631, 197}, {632, 198}, {633, 199}, {634, 199}}},
  });
}

TEST(Line, IsCutAtTheEdgeAlongItsIdealLine) {
  // The back leg of a fighter at x 5 shows as (0, 135) to (5, 130).
  Scenario clipped, direct;
  clipped.display().setGraphicsMode();
  direct.display().setGraphicsMode();
  clipped.display().drawLine(5, 130, -15, 150, 15);
  direct.display().drawLine(0, 135, 5, 130, 15);
  EXPECT_EQ(pixelsOf(clipped.display(), 15), pixelsOf(direct.display(), 15));
  EXPECT_EQ(pixelsOf(clipped.display(), 15).size(), 6u);
}

TEST(Line, WhollyOffTheScreenDrawsNothing) {
  Scenario s;
  s.display().setGraphicsMode();
  s.display().drawLine(-10, 5, -1, 100, 15);
  s.display().drawLine(640, 0, 700, 199, 15);
  s.display().drawLine(0, 200, 639, 250, 15);
  EXPECT_TRUE(pixelsOf(s.display(), 15).empty());
}

TEST(Circle, RadiusTenIsAspectCorrected) {
  Scenario s;
  s.display().setGraphicsMode();
  s.display().drawCircle(100, 100, 10, 15);
  Pixels expected;
  const auto row = [&](int dy, std::initializer_list<std::pair<int, int>> spans) {
    for (const auto& [from, to] : spans) {
      for (int x = from; x <= to; ++x) expected.insert({100 + x, 100 + dy});
    }
  };
  for (const int sign : {-1, 1}) {
    row(4 * sign, {{-5, 5}});
    row(3 * sign, {{-8, -6}, {6, 8}});
    row(2 * sign, {{-9, -9}, {9, 9}});
  }
  for (const int dy : {-1, 0, 1}) row(dy, {{-10, -10}, {10, 10}});
  EXPECT_EQ(pixelsOf(s.display(), 15), expected);
}

TEST(Circle, SmallRadiiAndClipping) {
  Scenario s;
  s.display().setGraphicsMode();
  s.display().drawCircle(50, 50, 0, 4);
  EXPECT_EQ(pixelsOf(s.display(), 4), (Pixels{{50, 50}}));
  s.display().drawCircle(80, 50, 1, 5);
  EXPECT_EQ(pixelsOf(s.display(), 5), (Pixels{{79, 50}, {80, 50}, {81, 50}}));
  // Half off the left edge: the rest is still drawn.
  s.display().drawCircle(0, 100, 10, 6);
  const Pixels left = pixelsOf(s.display(), 6);
  EXPECT_FALSE(left.empty());
  for (const auto& [x, y] : left) EXPECT_GE(x, 0);
  EXPECT_TRUE(left.count({10, 100}));
}

TEST(Circle, AtTheArenaCentreStaysInItsBox) {
  Scenario s;
  s.display().setGraphicsMode();
  s.display().drawCircle(320, 105, 10, 15);
  const Pixels p = pixelsOf(s.display(), 15);
  int minX = 999, maxX = -1, minY = 999, maxY = -1;
  for (const auto& [x, y] : p) {
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  EXPECT_EQ(std::vector<int>({minX, maxX, minY, maxY}), std::vector<int>({310, 330, 101, 109}));
}

TEST(Boxes, ClipAtTheScreenEdges) {
  Scenario s;
  Display& d = s.display();
  d.setGraphicsMode();
  d.fillBox(0, 171, 640, 200, 6);
  EXPECT_EQ(testing::countColour(d.screen(), 6, 0, 0, 639, 199), 640 * 29);
  EXPECT_EQ(testing::countColour(d.screen(), 6, 0, 171, 639, 199), 640 * 29);
  d.clearScreen();
  d.drawBox(0, 0, 640, 20, 13);
  EXPECT_EQ(testing::countColour(d.screen(), 13, 0, 0, 639, 0), 640);
  EXPECT_EQ(testing::countColour(d.screen(), 13, 0, 20, 639, 20), 640);
  EXPECT_EQ(testing::countColour(d.screen(), 13, 0, 0, 0, 20), 21);
  EXPECT_EQ(testing::countColour(d.screen(), 13, 639, 1, 639, 19), 0);
  d.floodFill(2, 2, 13, kSameAsFill);
  EXPECT_EQ(testing::countColour(d.screen(), 13, 1, 1, 639, 19), 639 * 19);
  EXPECT_EQ(testing::countColour(d.screen(), 13, 0, 21, 639, 199), 0);
}

TEST(Boxes, FillInEitherCornerOrder) {
  Scenario s;
  Display& d = s.display();
  d.setGraphicsMode();
  d.fillBox(101, 1, 100, 7, 4);
  EXPECT_EQ(testing::countColour(d.screen(), 4, 0, 0, 639, 199), 2 * 7);
  EXPECT_EQ(d.pixel(100, 1), 4);
  EXPECT_EQ(d.pixel(101, 7), 4);
}

TEST(Colours, RoundingCurrentAndRange) {
  Scenario s;
  Display& d = s.display();
  d.setGraphicsMode();
  EXPECT_EQ(d.currentColour(), 15);
  d.drawLine(137.5f, 10, 137.5f, 10, 20);  // above 15 draws as 15; ties go to even
  d.drawLine(152.5f, 12, 152.5f, 12, 15);
  EXPECT_EQ(d.pixel(138, 10), 15);
  EXPECT_EQ(d.pixel(152, 12), 15);
  d.setTextColour(3);
  d.drawLine(5, 5, 5, 5, kCurrentColour);
  EXPECT_EQ(d.pixel(5, 5), 3);
  EXPECT_THROW(d.drawLine(0, 0, 1, 1, -3), IllegalFunctionCall);
  EXPECT_THROW(d.drawCircle(10, 10, -1, 1), IllegalFunctionCall);
}

TEST(Modes, SecondGraphicsModeAndClearScreenKeepWhatTheyShould) {
  Scenario s;
  Display& d = s.display();
  d.setGraphicsMode();
  d.drawLine(0, 0, 10, 0, 4);
  d.setTextColour(2);
  d.setGraphicsMode();
  EXPECT_EQ(d.pixel(5, 0), 4);
  EXPECT_EQ(d.currentColour(), 2);
  d.placeCursor(10, 10);
  d.clearScreen();
  EXPECT_EQ(d.pixel(5, 0), 0);
  EXPECT_EQ(d.currentColour(), 2);
  EXPECT_EQ(std::make_pair(d.cursorRow(), d.cursorColumn()), std::make_pair(1, 1));
}

TEST(FloodFill, StopsOnlyAtTheBorderColour) {
  Scenario s;
  Display& d = s.display();
  d.setGraphicsMode();
  d.drawBox(100, 50, 200, 100, 1);
  d.drawLine(0, 150, 639, 150, 7);  // another colour is painted over
  d.floodFill(99, 49, 9, 1);
  EXPECT_EQ(testing::countColour(d.screen(), 9, 0, 0, 639, 199), 640 * 200 - 101 * 51);
  EXPECT_EQ(testing::countColour(d.screen(), 0, 101, 51, 199, 99), 99 * 49);
  // Starting on the border colour changes nothing.
  const Screen before = d.screen();
  d.floodFill(100, 50, 4, 1);
  EXPECT_EQ(d.screen(), before);
  // Off the screen, nothing either.
  d.floodFill(-1, 5, 4, 4);
  EXPECT_EQ(d.screen(), before);
}

TEST(FloodFill, RunThatChangedNothingStartsNoFurtherRuns) {
  Scenario s;
  Display& d = s.display();
  d.setGraphicsMode();
  d.drawLine(0, 100, 639, 100, 5);
  d.floodFill(10, 50, 5, 1);
  EXPECT_EQ(testing::countColour(d.screen(), 5, 0, 0, 639, 100), 640 * 101);
  EXPECT_EQ(testing::countColour(d.screen(), 0, 0, 101, 639, 199), 640 * 99);
}

// An independent 4-connected breadth-first fill.
Screen oracleFill(Screen s, int x0, int y0, std::uint8_t colour) {
  if (s[static_cast<std::size_t>(y0 * kScreenWidth + x0)] == colour) return s;
  std::deque<std::pair<int, int>> work{{x0, y0}};
  s[static_cast<std::size_t>(y0 * kScreenWidth + x0)] = colour;
  while (!work.empty()) {
    const auto [x, y] = work.front();
    work.pop_front();
    for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
      const int nx = x + dx, ny = y + dy;
      if (nx < 0 || ny < 0 || nx >= kScreenWidth || ny >= kScreenHeight) continue;
      auto& p = s[static_cast<std::size_t>(ny * kScreenWidth + nx)];
      if (p == colour) continue;
      p = colour;
      work.push_back({nx, ny});
    }
  }
  return s;
}

// The circle loop as written, every point plotted and clipped one by one.
Screen referenceCircle(long cx, long cy, long r) {
  Screen s{};
  const auto scale = [](long v) { return (107 * v + 128) / 256; };
  const auto plot = [&](long x, long y) {
    if (x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight) s[static_cast<std::size_t>(y * kScreenWidth + x)] = 12;
  };
  for (long x = 0, y = r, e = 1 - r;; ++x) {
    for (const long sx : {x, -x}) {
      plot(cx + sx, cy + scale(y));
      plot(cx + sx, cy - scale(y));
      plot(cx + (sx < 0 ? -y : y), cy + scale(x));
      plot(cx + (sx < 0 ? -y : y), cy - scale(x));
    }
    if (x >= y) break;
    if (e >= 0) {
      e += 2 * (x - y) + 5;
      --y;
    } else {
      e += 2 * x + 3;
    }
  }
  return s;
}

// Large circles, whose points the display may skip when none can reach the screen, set exactly
// the pixels of the loop; a huge one returns at once.
TEST(Circle, LargeRadiiSetExactlyTheLoopsPixels) {
  for (const auto& [cx, cy] : {std::pair{320L, 100L}, {0L, 0L}, {639L, 199L}, {-500L, 100L}, {320L, 900L}}) {
    for (long r = 380; r <= 1400; r += 7) {
      Scenario s;
      s.display().setGraphicsMode();
      s.display().drawCircle(static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(r), 12);
      ASSERT_EQ(s.display().screen(), referenceCircle(cx, cy, r)) << cx << ", " << cy << " r " << r;
    }
  }
  Scenario s;
  s.display().setGraphicsMode();
  s.display().drawCircle(320, 100, 3e9f, 12);
  EXPECT_EQ(testing::countColour(s.display().screen(), 12, 0, 0, 639, 199), 0);
}

TEST(FloodFill, MatchesABreadthFirstFillOnRandomShapes) {
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> x(-20, 660), y(-20, 220), r(0, 150), colour(0, 3);
  for (int round = 0; round < 40; ++round) {
    Scenario s;
    Display& d = s.display();
    d.setGraphicsMode();
    for (int i = 0; i < 12; ++i) {
      d.drawLine(static_cast<float>(x(random)), static_cast<float>(y(random)), static_cast<float>(x(random)),
                 static_cast<float>(y(random)), colour(random) == 0 ? 12 : 2);
      d.drawCircle(static_cast<float>(x(random)), static_cast<float>(y(random)), static_cast<float>(r(random)), 12);
    }
    const int sx = std::uniform_int_distribution<int>(0, 639)(random);
    const int sy = std::uniform_int_distribution<int>(0, 199)(random);
    const Screen expected = oracleFill(d.screen(), sx, sy, 12);
    d.floodFill(static_cast<float>(sx), static_cast<float>(sy), 12);
    ASSERT_EQ(d.screen(), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace ironfury

namespace ironfury {
namespace {

// A figure redrawn at every poll is drawn once; whatever changes the screen between two redraws,
// the next redraw paints it again.
TEST(Redraws, AfterAnythingElseDrewTheSameCallPaintsAgain) {
  struct Case {
    const char* name;
    std::function<void(Display&)> between;
    std::function<void(Display&)> figure;  // the call made before and after
    int x, y;                              // a pixel of the figure
    int colour;
  };
  const auto line = [](Display& d) { d.drawLine(100, 50, 200, 90, 4); };
  const auto box = [](Display& d) { d.fillBox(300, 20, 340, 60, 12); };
  const auto circle = [](Display& d) { d.drawCircle(500, 100, 10, 9); };
  const Case cases[] = {
      {"a box over the line", [](Display& d) { d.fillBox(90, 40, 210, 100, 2); }, line, 100, 50, 4},
      {"a line over the line", [](Display& d) { d.drawLine(100, 50, 200, 90, 3); }, line, 150, 70, 4},
      {"text over the line", [](Display& d) { d.placeCursor(7, 13); d.printText("XXXXXXXX", false); }, line, 100, 50, 4},
      {"a clear", [](Display& d) { d.clearScreen(); }, line, 200, 90, 4},
      {"a flood fill", [](Display& d) { d.floodFill(5, 5, 6); }, line, 100, 50, 4},
      {"a circle over the line", [](Display& d) { d.drawCircle(97, 50, 3, 5); }, line, 100, 50, 4},
      {"a line over the box", [](Display& d) { d.drawLine(300, 40, 340, 40, 1); }, box, 320, 40, 12},
      {"a box over the circle", [](Display& d) { d.fillBox(480, 80, 520, 120, 7); }, circle, 510, 100, 9},
      {"the same call in another colour", [](Display& d) { d.drawCircle(500, 100, 10, 8); }, circle, 510, 100, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    Display& d = s.display();
    d.setGraphicsMode();
    for (int i = 0; i < 3; ++i) c.figure(d);  // the later ones find it drawn
    ASSERT_EQ(d.pixel(c.x, c.y), c.colour);
    c.between(d);
    ASSERT_NE(d.pixel(c.x, c.y), c.colour) << "the case changes no pixel of the figure";
    c.figure(d);
    EXPECT_EQ(d.pixel(c.x, c.y), c.colour);
    c.figure(d);
    EXPECT_EQ(d.pixel(c.x, c.y), c.colour);
  }
}

}  // namespace
}  // namespace ironfury
