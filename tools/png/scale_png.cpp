// scale_png: scales a 640 x 200 picture of the game to 4:3 with crisp pixels.
// Usage: scale_png IN.png OUT.png [WIDTH]   (height is three quarters of the width; default 1280)
#include <cstdio>
#include <cstdlib>

#include "tools/png/png.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: scale_png IN.png OUT.png [WIDTH]\n");
    return 2;
  }
  const auto screen = ironfury::readScreenPng(argv[1]);
  if (!screen) {
    std::fprintf(stderr, "scale_png: %s is not a picture of the game\n", argv[1]);
    return 1;
  }
  const int width = argc > 3 ? std::atoi(argv[3]) : 1280;
  if (width < 64 || width > 8192) return 2;
  return ironfury::writeScaledPng(argv[2], *screen, width, width * 3 / 4) ? 0 : 1;
}
