// Where two pictures differ: the one rectangle that holds every changed pixel.
#pragma once

#include "display/screen.h"

namespace ironfury {

struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};

// The smallest rectangle holding every pixel that differs between two pictures; empty when none does.
PixelRect changedArea(const Screen& before, const Screen& after);

}  // namespace ironfury
