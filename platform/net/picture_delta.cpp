// Finding and applying the changed rectangle of the screen.
#include "platform/net/picture_delta.h"

#include <cstring>

namespace ironfury::net {

namespace {

// Copies rectangles of one-byte pixels between a screen, whose rows are kScreenWidth apart, and a
// change, whose rows are packed with no gap. changedArea picks the rectangle, cut takes it out of
// the newer picture, and applyChange writes it at the same place in another.
const std::uint8_t* row(const Screen& s, int y) { return s.data() + static_cast<std::ptrdiff_t>(y) * kScreenWidth; }

PictureChange cut(const Screen& picture, int x, int y, int width, int height) {
  PictureChange change{x, y, width, height, {}};
  change.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int r = 0; r < height; ++r) {
    // For a change 3 wide, row 2 lands at offset 6 of the pixels and comes from screen row y + 2,
    // starting at column x.
    std::memcpy(change.pixels.data() + static_cast<std::ptrdiff_t>(r) * width, row(picture, y + r) + x,
                static_cast<std::size_t>(width));
  }
  return change;
}

}  // namespace

std::optional<PictureChange> changedRectangle(const Screen& before, const Screen& after) {
  const PixelRect area = changedArea(before, after);
  if (area.empty()) return std::nullopt;
  return cut(after, area.x, area.y, area.w, area.h);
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
