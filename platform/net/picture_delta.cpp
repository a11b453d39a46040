// Finding and applying the changed rectangle of the screen.
#include "platform/net/picture_delta.h"

#include <algorithm>
#include <cstring>

namespace ironfury::net {

namespace {

const std::uint8_t* row(const Screen& s, int y) { return s.data() + static_cast<std::ptrdiff_t>(y) * kScreenWidth; }

PictureChange cut(const Screen& picture, int x, int y, int width, int height) {
  PictureChange change{x, y, width, height, {}};
  change.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int r = 0; r < height; ++r) {
    std::memcpy(change.pixels.data() + static_cast<std::ptrdiff_t>(r) * width, row(picture, y + r) + x,
                static_cast<std::size_t>(width));
  }
  return change;
}

}  // namespace

std::optional<PictureChange> changedRectangle(const Screen& before, const Screen& after) {
  int top = -1, bottom = -1;
  int left = kScreenWidth, right = -1;
  for (int y = 0; y < kScreenHeight; ++y) {
    const std::uint8_t* a = row(before, y);
    const std::uint8_t* b = row(after, y);
    if (std::memcmp(a, b, kScreenWidth) == 0) continue;
    if (top < 0) top = y;
    bottom = y;
    int x = 0;
    while (a[x] == b[x]) ++x;
    left = std::min(left, x);
    x = kScreenWidth - 1;
    while (a[x] == b[x]) --x;
    right = std::max(right, x);
  }
  if (top < 0) return std::nullopt;
  return cut(after, left, top, right - left + 1, bottom - top + 1);
}

PictureChange wholePicture(const Screen& picture) { return cut(picture, 0, 0, kScreenWidth, kScreenHeight); }

void applyChange(Screen& picture, const PictureChange& change) {
  for (int r = 0; r < change.height; ++r) {
    std::memcpy(picture.data() + static_cast<std::ptrdiff_t>(change.y + r) * kScreenWidth + change.x,
                change.pixels.data() + static_cast<std::ptrdiff_t>(r) * change.width,
                static_cast<std::size_t>(change.width));
  }
}

}  // namespace ironfury::net
