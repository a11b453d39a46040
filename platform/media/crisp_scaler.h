// Crisp scaling of the 640 x 200 picture into a window's pixels: whole-factor nearest, then linear.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "display/screen.h"
#include "platform/media/changed_area.h"

namespace ironfury {

// The picture is shown at 4:3, each pixel 2.4 times taller than wide.
inline constexpr int kPictureAspectWidth = 4, kPictureAspectHeight = 3;

// Output pixels are 32-bit words; `palette` gives each colour number's word in the output's format.
using OutputPalette = std::array<std::uint32_t, kColourCount>;

// The picture shown at 4:3, letterboxed, in an output of any size. Each output column and row
// samples a copy of the picture enlarged by whole factors (rounded up from the output size)
// linearly, so every picture pixel keeps sharp edges and rows stay even at any size.
class CrispScaler {
 public:
  // Lays the picture out in `width` x `height` output pixels; draw() then fills the whole output.
  void resize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  // The 4:3 area the picture fills; the rest of the output is black.
  const PixelRect& area() const { return area_; }
  // Makes the next draw() fill the whole output again (the window lost its pixels).
  void redrawAll() { wholeOutputDue_ = true; }

  // Writes every output pixel that depends on the picture pixels inside `changed` (picture
  // coordinates) into `out` (`pitch` words a row). Returns the output rectangle written.
  // After resize() the first call writes the whole output, borders included, whatever `changed` is.
  PixelRect draw(const Screen& picture, PixelRect changed, const OutputPalette& palette, std::uint32_t* out,
                 int pitch);

 private:
  // Where one output column or row samples the picture: two picture indices and the second's weight in 1/256.
  struct Tap {
    std::uint16_t first = 0, second = 0;
    std::uint16_t weight = 0;
  };
  static std::vector<Tap> taps(int outputLength, int pictureLength);
  static void span(const std::vector<Tap>& taps, int from, int to, int& first, int& last);
  void scaleRow(const Screen& picture, int y, const OutputPalette& palette, int from, int to);

  int width_ = 0, height_ = 0;
  PixelRect area_;
  std::vector<Tap> columns_, rows_;
  std::vector<std::uint32_t> scaledRows_;  // each picture row already scaled across the area
  bool wholeOutputDue_ = true;
};

}  // namespace ironfury
