// Test tool: maps a screenshot of the game's window (XWD) back to 640 x 200 colour
// numbers and compares it with a picture of the headless host.
//
// Usage: window_check WINDOW.xwd EXPECTED.png [ACTUAL.png]
//        window_check WINDOW.xwd --count X0 Y0 X1 Y1 COLOUR...   prints how many game pixels of the
//        box have one of the colours (the window tests wait for a screen with it)
// Where the picture's width is a whole multiple of 640, every game pixel covers whole window
// columns and at least two rows, so every pixel must match. At other sizes the linear scaling
// blends a pixel's edges into its neighbour's, and 99 % must match. Exits 0 when they do; says
// how many pixels differ, and where the first do.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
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

constexpr int kListedDifferences = 5;
constexpr double kBlendedShare = 99.0;  // per cent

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

// The picture fills the largest centred 4:3 area of the window.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

Area pictureArea(const Image& window) {
  Area a{0, 0, window.width, window.height};
  if (a.width * 3 > a.height * 4) {
    a.width = a.height * 4 / 3;
    a.x = (window.width - a.width) / 2;
  } else {
    a.height = a.width * 3 / 4;
    a.y = (window.height - a.height) / 2;
  }
  return a;
}

// Each game pixel's colour, read at the centre of the window pixels it covers.
Screen gamePixels(const Image& window, const Area& a) {
  Screen screen{};
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const int wx = a.x + (2 * x + 1) * a.width / (2 * kScreenWidth);
      const int wy = a.y + (2 * y + 1) * a.height / (2 * kScreenHeight);
      screen[static_cast<std::size_t>(y * kScreenWidth + x)] = static_cast<std::uint8_t>(nearestColour(window.at(wx, wy)));
    }
  }
  return screen;
}

int compare(const Image& window, const char* expectedPath, const char* actualPath) {
  const std::optional<Screen> expected = readScreenPng(expectedPath);
  if (!expected) {
    std::fprintf(stderr, "window_check: cannot read %s\n", expectedPath);
    return 2;
  }
  const Area area = pictureArea(window);
  const Screen actual = gamePixels(window, area);
  if (actualPath && !writeScreenPng(actualPath, actual)) {
    std::fprintf(stderr, "window_check: cannot write %s\n", actualPath);
    return 2;
  }
  int matching = 0, listed = 0;
  std::string firstDiffering;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const int got = actual[static_cast<std::size_t>(y * kScreenWidth + x)];
      const int want = (*expected)[static_cast<std::size_t>(y * kScreenWidth + x)];
      if (got == want) {
        ++matching;
      } else if (listed < kListedDifferences) {
        ++listed;
        firstDiffering += " (" + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got) + " for " +
                          std::to_string(want) + ")";
      }
    }
  }
  constexpr int kPixels = kScreenWidth * kScreenHeight;
  const bool whole = area.width % kScreenWidth == 0;
  const double share = 100.0 * matching / kPixels;
  std::printf("window %dx%d, picture %dx%d at %d,%d (%s): %d of %d pixels differ, %.2f %% match%s%s\n", window.width,
              window.height, area.width, area.height, area.x, area.y,
              whole ? "whole columns, all must match" : "99 % must match", kPixels - matching, kPixels, share,
              listed ? "; first:" : "", firstDiffering.c_str());
  return (whole ? matching == kPixels : share >= kBlendedShare) ? 0 : 1;
}

// Prints how many game pixels in the box (x0, y0)-(x1, y1), corners included, have one of the colours.
int count(const Image& window, char** args, int argc) {
  int box[4] = {};
  for (int i = 0; i < 4; ++i) box[i] = std::atoi(args[i]);
  std::array<bool, kColourCount> wanted{};
  for (int i = 4; i < argc; ++i) {
    const int c = std::atoi(args[i]);
    if (c < 0 || c >= kColourCount) {
      std::fprintf(stderr, "window_check: %s is not a colour\n", args[i]);
      return 2;
    }
    wanted[static_cast<std::size_t>(c)] = true;
  }
  const Screen screen = gamePixels(window, pictureArea(window));
  int n = 0;
  for (int y = std::max(0, box[1]); y <= std::min(kScreenHeight - 1, box[3]); ++y) {
    for (int x = std::max(0, box[0]); x <= std::min(kScreenWidth - 1, box[2]); ++x) {
      n += wanted[screen[static_cast<std::size_t>(y * kScreenWidth + x)]];
    }
  }
  std::printf("%d\n", n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool counting = argc >= 8 && std::string(argv[2]) == "--count";
  if (argc < 3 || (!counting && argc > 4)) {
    std::fprintf(stderr,
                 "usage: window_check WINDOW.xwd EXPECTED.png [ACTUAL.png]\n"
                 "       window_check WINDOW.xwd --count X0 Y0 X1 Y1 COLOUR...\n");
    return 2;
  }
  Image window;
  if (!readXwd(argv[1], window)) {
    std::fprintf(stderr, "window_check: %s is not a 24- or 32-bit XWD picture\n", argv[1]);
    return 2;
  }
  if (counting) return count(window, argv + 3, argc - 3);
  return compare(window, argv[2], argc > 3 ? argv[3] : nullptr);
}
