// Test tool: maps a screenshot of the game's window (XWD) back to 640 x 200 colour
// numbers and compares it with a picture of the headless host.
//
// Usage: window_check WINDOW.xwd EXPECTED.png [ACTUAL.png]
// Exits 0 when at least 99 % of the pixels match.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/png/png.h"

namespace {

using namespace ironfury;

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

int shiftOf(std::uint32_t mask) {
  int s = 0;
  while (mask && !(mask & 1u)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

struct Image {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  const Rgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

bool readXwd(const char* path, Image& image) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> d((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (d.size() < 100) return false;
  const std::uint32_t headerSize = be32(&d[0]);
  const std::uint32_t format = be32(&d[8]);
  image.width = static_cast<int>(be32(&d[16]));
  image.height = static_cast<int>(be32(&d[20]));
  const std::uint32_t byteOrder = be32(&d[28]);
  const std::uint32_t bitsPerPixel = be32(&d[44]);
  const std::uint32_t bytesPerLine = be32(&d[48]);
  const std::uint32_t masks[3] = {be32(&d[56]), be32(&d[60]), be32(&d[64])};
  const std::uint32_t colours = be32(&d[76]);
  const std::size_t start = headerSize + colours * 12;
  if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24)) return false;
  if (d.size() < start + static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(image.height)) return false;
  const std::size_t bytes = bitsPerPixel / 8;
  image.pixels.resize(static_cast<std::size_t>(image.width * image.height));
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const unsigned char* p = &d[start + static_cast<std::size_t>(y) * bytesPerLine + static_cast<std::size_t>(x) * bytes];
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < bytes; ++i) {
        v |= std::uint32_t{p[i]} << (byteOrder == 0 ? 8 * i : 8 * (bytes - 1 - i));
      }
      Rgb& c = image.pixels[static_cast<std::size_t>(y * image.width + x)];
      c.r = static_cast<std::uint8_t>((v & masks[0]) >> shiftOf(masks[0]));
      c.g = static_cast<std::uint8_t>((v & masks[1]) >> shiftOf(masks[1]));
      c.b = static_cast<std::uint8_t>((v & masks[2]) >> shiftOf(masks[2]));
    }
  }
  return true;
}

int nearestColour(const Rgb& c) {
  int best = 0, bestDistance = 1 << 30;
  for (int i = 0; i < kColourCount; ++i) {
    const Rgb& p = kPalette[static_cast<std::size_t>(i)];
    const int dr = c.r - p.r, dg = c.g - p.g, db = c.b - p.b;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) best = i, bestDistance = distance;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_check WINDOW.xwd EXPECTED.png [ACTUAL.png]\n");
    return 2;
  }
  Image window;
  if (!readXwd(argv[1], window)) {
    std::fprintf(stderr, "window_check: %s is not a 24- or 32-bit XWD picture\n", argv[1]);
    return 2;
  }
  const std::optional<Screen> expected = readScreenPng(argv[2]);
  if (!expected) {
    std::fprintf(stderr, "window_check: cannot read %s\n", argv[2]);
    return 2;
  }
  // The picture fills the largest centred 4:3 area of the window.
  int areaW = window.width, areaH = window.height, areaX = 0, areaY = 0;
  if (areaW * 3 > areaH * 4) {
    areaW = areaH * 4 / 3;
    areaX = (window.width - areaW) / 2;
  } else {
    areaH = areaW * 3 / 4;
    areaY = (window.height - areaH) / 2;
  }
  Screen actual{};
  int matching = 0;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const int wx = areaX + (2 * x + 1) * areaW / (2 * kScreenWidth);
      const int wy = areaY + (2 * y + 1) * areaH / (2 * kScreenHeight);
      const int colour = nearestColour(window.at(wx, wy));
      actual[static_cast<std::size_t>(y * kScreenWidth + x)] = static_cast<std::uint8_t>(colour);
      matching += colour == (*expected)[static_cast<std::size_t>(y * kScreenWidth + x)];
    }
  }
  if (argc > 3) writeScreenPng(argv[3], actual);
  const double share = 100.0 * matching / (kScreenWidth * kScreenHeight);
  std::printf("window %dx%d, picture %dx%d at %d,%d: %.2f %% of pixels match\n", window.width, window.height, areaW,
              areaH, areaX, areaY, share);
  return share >= 99.0 ? 0 : 1;
}
