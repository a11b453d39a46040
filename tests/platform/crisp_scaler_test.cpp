// The crisp scaler: where each picture pixel lands, and partial redraws that
// leave the window exactly as a whole redraw would.
#include <gtest/gtest.h>

#include <random>

#include "platform/media/crisp_scaler.h"

namespace ironfury {
namespace {

OutputPalette testPalette() {
  OutputPalette p{};
  for (int i = 0; i < kColourCount; ++i) {
    const Rgb& c = kPalette[static_cast<std::size_t>(i)];
    p[static_cast<std::size_t>(i)] = 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
  }
  return p;
}

struct Output {
  int width, height;
  std::vector<std::uint32_t> pixels;
  Output(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w * h), 0x12345678u) {}
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

void set(Screen& s, int x, int y, int colour) {
  s[static_cast<std::size_t>(y * kScreenWidth + x)] = static_cast<std::uint8_t>(colour);
}

// Every picture pixel's centre shows its own colour wherever a pixel is two or more output pixels
// wide (below that, blending neighbours is the scale), letterboxed in black.
TEST(CrispScaler, PixelCentresKeepTheirColourAndBordersAreBlack) {
  Screen picture{};
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) set(picture, x, y, (x * 7 + y * 3) % kColourCount);
  }
  const OutputPalette palette = testPalette();
  for (auto [w, h] : {std::pair{1280, 960}, {1600, 960}, {1400, 1200}, {1281, 1500}, {3840, 2160}}) {
    CrispScaler scaler;
    scaler.resize(w, h);
    Output out(w, h);
    const PixelRect drawn = scaler.draw(picture, {}, palette, out.pixels.data(), w);
    EXPECT_EQ(drawn.w, w);
    EXPECT_EQ(drawn.h, h);
    const PixelRect& a = scaler.area();
    EXPECT_LE(std::abs(a.w * 3 - a.h * 4), 4) << "4:3 within rounding";
    int wrong = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        const int ox = a.x + (2 * x + 1) * a.w / (2 * kScreenWidth);
        const int oy = a.y + (2 * y + 1) * a.h / (2 * kScreenHeight);
        wrong += out.at(ox, oy) != palette[picture[static_cast<std::size_t>(y * kScreenWidth + x)]];
      }
    }
    EXPECT_EQ(wrong, 0) << w << " x " << h;
    if (a.x > 0) {
      EXPECT_EQ(out.at(a.x - 1, h / 2), palette[0]);
    }
    if (a.y > 0) {
      EXPECT_EQ(out.at(w / 2, a.y - 1), palette[0]);
    }
  }
}

// Rows stay even: down a column of alternating two-row bands, each boundary blends one output row at most.
TEST(CrispScaler, EdgesBlendAtMostOneOutputPixel) {
  Screen picture{};
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) set(picture, x, y, ((x / 2) + (y / 2)) % 2 ? 15 : 0);
  }
  const OutputPalette palette = testPalette();
  CrispScaler scaler;
  scaler.resize(1280, 960);
  Output out(1280, 960);
  scaler.draw(picture, {}, palette, out.pixels.data(), 1280);
  int blendedRows = 0;
  for (int y = 0; y < 960; ++y) {
    const std::uint32_t p = out.at(1, y);
    blendedRows += p != palette[0] && p != palette[15];
  }
  EXPECT_LE(blendedRows, kScreenHeight / 2);  // one per boundary, 100 boundaries
  int blendedColumns = 0;
  for (int x = 0; x < 1280; ++x) {
    const std::uint32_t p = out.at(x, 2);
    blendedColumns += p != palette[0] && p != palette[15];
  }
  EXPECT_EQ(blendedColumns, 0);  // exactly twice as wide: no blend at all
}

// Redrawing only what changed leaves the same output as a whole redraw, after any edits.
TEST(CrispScaler, PartialRedrawsMatchAWholeRedraw) {
  const OutputPalette palette = testPalette();
  std::mt19937 random(7);
  for (auto [w, h] : {std::pair{1228, 921}, {800, 600}, {2000, 1000}}) {
    CrispScaler scaler;
    scaler.resize(w, h);
    Output out(w, h);
    Screen picture{};
    scaler.draw(picture, {}, palette, out.pixels.data(), w);
    for (int round = 0; round < 40; ++round) {
      Screen next = picture;
      const int x0 = static_cast<int>(random() % kScreenWidth), y0 = static_cast<int>(random() % kScreenHeight);
      const int bw = 1 + static_cast<int>(random() % 40), bh = 1 + static_cast<int>(random() % 30);
      for (int y = y0; y < std::min(kScreenHeight, y0 + bh); ++y) {
        for (int x = x0; x < std::min(kScreenWidth, x0 + bw); ++x) set(next, x, y, static_cast<int>(random() % 16));
      }
      const PixelRect changed = changedArea(picture, next);
      const PixelRect drawn = scaler.draw(next, changed, palette, out.pixels.data(), w);
      picture = next;
      CrispScaler fresh;
      fresh.resize(w, h);
      Output whole(w, h);
      fresh.draw(picture, {}, palette, whole.pixels.data(), w);
      ASSERT_EQ(out.pixels, whole.pixels) << w << " x " << h << ", round " << round;
      if (!changed.empty()) {
        EXPECT_FALSE(drawn.empty());
        EXPECT_LE(drawn.w * drawn.h, w * h / 4) << "a small change redraws a small part";
      }
    }
  }
}

}  // namespace
}  // namespace ironfury
