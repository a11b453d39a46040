// The changed area: the one rectangle the window, the page and the network redraw or send.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/media/changed_area.h"

namespace ironfury {
namespace {

TEST(ChangedArea, BoundsEveryDifference) {
  const Screen blank{};
  EXPECT_TRUE(changedArea(blank, blank).empty());
  struct Case {
    std::vector<std::pair<int, int>> pixels;
    PixelRect expected;
  };
  const Case cases[] = {
      {{{0, 0}}, {0, 0, 1, 1}},
      {{{639, 199}}, {639, 199, 1, 1}},
      {{{7, 3}, {8, 3}}, {7, 3, 2, 1}},  // across a word boundary
      {{{600, 10}, {5, 150}}, {5, 10, 596, 141}},
  };
  for (const Case& c : cases) {
    Screen changed{};
    for (auto [x, y] : c.pixels) changed[static_cast<std::size_t>(y * kScreenWidth + x)] = 9;
    const PixelRect r = changedArea(blank, changed);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.w, c.expected.w);
    EXPECT_EQ(r.h, c.expected.h);
  }
}

}  // namespace
}  // namespace ironfury
