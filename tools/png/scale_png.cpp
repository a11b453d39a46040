// scale_png: scales a 640 x 200 picture of the game, or a part of it, with crisp pixels.
// Usage: scale_png IN.png OUT.png [WIDTH]   (to 4:3: height three quarters of the width; default 1280)
//        scale_png IN.png OUT.png WIDTH HEIGHT X Y W H   (the w x h pixels from x, y only)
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
  if (width < 16 || width > 8192) return 2;
  if (argc == 9) {
    const int height = std::atoi(argv[4]);
    if (height < 16 || height > 8192) return 2;
    return ironfury::writeScaledPng(argv[2], *screen, width, height, std::atoi(argv[5]), std::atoi(argv[6]),
                                    std::atoi(argv[7]), std::atoi(argv[8]))
               ? 0
               : 1;
  }
  return ironfury::writeScaledPng(argv[2], *screen, width, width * 3 / 4) ? 0 : 1;
}
