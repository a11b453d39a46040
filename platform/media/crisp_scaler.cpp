// The crisp scaler: sampling tables, the rows scaled across, and the blend between rows.
#include "platform/media/crisp_scaler.h"

#include <algorithm>
#include <cstring>

namespace ironfury {

namespace {

// Draws in two passes: each picture row is scaled across into scaledRows_, then each output row is
// blended from two of those rows. resize() must come first, since it builds the sampling tables
// both passes follow. draw() turns the changed picture rectangle into the output columns and rows
// that read it and redoes only those, so scaledRows_ and the caller's output must keep their
// contents between calls. Palette colours are already mixed into both, so a new palette reaches
// only the redrawn part unless redrawAll() comes before draw().
constexpr std::uint32_t kWeightOne = 256;  // the weights' unit

// Blends two runs of pixels byte by byte, whatever channel each byte holds, in 16 bits, which
// compilers turn into vector code over whole rows.
void blendBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t weight, std::uint8_t* out,
                std::size_t count) {
  // The two weights add up to 256, so equal bytes come out unchanged and the largest sum, 255 x
  // 256 = 65280, still fits 16 bits.
  const auto keep = static_cast<std::uint16_t>(kWeightOne - weight), take = static_cast<std::uint16_t>(weight);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint8_t>((a[i] * keep + b[i] * take) >> 8);
  }
}

// One pixel blended with the same rounding as whole rows. The byte order does not matter, as each
// byte is mixed with its counterpart and stays in place.
std::uint32_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
  std::uint32_t out = 0;
  blendBytes(reinterpret_cast<const std::uint8_t*>(&a), reinterpret_cast<const std::uint8_t*>(&b), weight,
             reinterpret_cast<std::uint8_t*>(&out), sizeof out);
  return out;
}

}  // namespace

// With 960 outputs for 640 pixels the factor is 2 and the copy 1280 long. Output 0 lands at 42,
// inside pixel 0; output 1 at 384, half way between copies 1 and 2, so it mixes pixels 0 and 1
// with weight 128; output 2 at 725 is pixel 1 alone. A length of 0 gives an empty table.
std::vector<CrispScaler::Tap> CrispScaler::taps(int outputLength, int pictureLength) {
  const int factor = std::max(1, (outputLength + pictureLength - 1) / pictureLength);
  const long long enlarged = static_cast<long long>(pictureLength) * factor;
  std::vector<Tap> result(static_cast<std::size_t>(outputLength));
  for (int i = 0; i < outputLength; ++i) {
    // The output pixel's centre in the enlarged copy, in 1/256 of its pixels, as linear sampling takes it.
    const long long at = (2LL * i + 1) * enlarged * kWeightOne / (2LL * outputLength) - kWeightOne / 2;
    const long long texel = std::max(0LL, at) / kWeightOne;
    // The last enlarged pixel has no neighbour to its right and is paired with itself.
    const long long next = std::min(texel + 1, enlarged - 1);
    Tap& tap = result[static_cast<std::size_t>(i)];
    tap.first = static_cast<std::uint16_t>(texel / factor);
    tap.second = static_cast<std::uint16_t>(next / factor);
    // Both samples inside one picture pixel need no blend: this keeps the pixel's inside flat and
    // lets the drawing copy instead.
    tap.weight = at < 0 || tap.first == tap.second ? 0 : static_cast<std::uint16_t>(at % kWeightOne);
    if (tap.weight == 0) tap.second = tap.first;
  }
  return result;
}

void CrispScaler::resize(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  area_ = {0, 0, width_, height_};
  // Cross-multiplied to compare the shapes without fractions. 1920 x 1080 gives 5760 > 4320, so
  // the area is 1440 wide with 240 left over on either side.
  if (width_ * kPictureAspectHeight > height_ * kPictureAspectWidth) {
    area_.w = height_ * kPictureAspectWidth / kPictureAspectHeight;
    area_.x = (width_ - area_.w) / 2;
  } else {
    area_.h = width_ * kPictureAspectHeight / kPictureAspectWidth;
    area_.y = (height_ - area_.h) / 2;
  }
  columns_ = taps(area_.w, kScreenWidth);
  rows_ = taps(area_.h, kScreenHeight);
  scaledRows_.assign(static_cast<std::size_t>(area_.w) * kScreenHeight, 0);
  // The row cache was just zeroed and has a new width, so a partial draw would blend rows not yet
  // scaled.
  wholeOutputDue_ = true;
}

// The output indices [first, last] whose taps read a picture index in [from, to]; first > last when none.
void CrispScaler::span(const std::vector<Tap>& taps, int from, int to, int& first, int& last) {
  first = 0;
  last = -1;
  // Both indices of a tap never fall from one output to the next, so the outputs that read the
  // range form one unbroken run. When shrinking far enough, some picture pixels are read by none.
  const auto reads = [&](const Tap& t) { return t.second >= from && t.first <= to; };
  const auto begin = std::find_if(taps.begin(), taps.end(), reads);
  if (begin == taps.end()) return;
  const auto end = std::find_if(taps.rbegin(), taps.rend(), reads);
  first = static_cast<int>(begin - taps.begin());
  last = static_cast<int>(taps.rend() - end) - 1;
}

void CrispScaler::scaleRow(const Screen& picture, int y, const OutputPalette& palette, int from, int to) {
  const std::uint8_t* source = &picture[static_cast<std::size_t>(y * kScreenWidth)];
  std::uint32_t* row = &scaledRows_[static_cast<std::size_t>(y) * static_cast<std::size_t>(area_.w)];
  for (int i = from; i <= to; ++i) {
    const Tap& t = columns_[static_cast<std::size_t>(i)];
    const std::uint32_t a = palette[source[t.first] & 15u];
    // The colours are blended after the palette lookup, because a mix of two colour numbers would
    // be an unrelated colour.
    row[i] = t.weight == 0 ? a : blend(a, palette[source[t.second] & 15u], t.weight);
  }
}

PixelRect CrispScaler::draw(const Screen& picture, PixelRect changed, const OutputPalette& palette,
                            std::uint32_t* out, int pitch) {
  const bool whole = wholeOutputDue_;
  if (whole) {
    wholeOutputDue_ = false;
    // Fills the picture's area too; the rows drawn below then cover it.
    for (int y = 0; y < height_; ++y) std::fill_n(out + static_cast<std::ptrdiff_t>(y) * pitch, width_, palette[0]);
    changed = {0, 0, kScreenWidth, kScreenHeight};
  }
  int c0 = 0, c1 = -1, r0 = 0, r1 = -1;
  if (!changed.empty()) {
    span(columns_, changed.x, changed.x + changed.w - 1, c0, c1);
    span(rows_, changed.y, changed.y + changed.h - 1, r0, r1);
  }
  // A whole draw with no area to fill has still written the background, so it reports the full
  // output.
  if (c0 > c1 || r0 > r1) return whole ? PixelRect{0, 0, width_, height_} : PixelRect{};
  const int w = static_cast<int>(area_.w);
  // Runs from the first row's upper sample to the last row's lower one, so unchanged neighbours
  // that the blend reads are covered as well.
  for (int y = rows_[static_cast<std::size_t>(r0)].first; y <= rows_[static_cast<std::size_t>(r1)].second; ++y) {
    scaleRow(picture, y, palette, c0, c1);
  }
  for (int r = r0; r <= r1; ++r) {
    const Tap& t = rows_[static_cast<std::size_t>(r)];
    const std::uint32_t* a = &scaledRows_[static_cast<std::size_t>(t.first) * static_cast<std::size_t>(w)];
    const std::uint32_t* b = &scaledRows_[static_cast<std::size_t>(t.second) * static_cast<std::size_t>(w)];
    std::uint32_t* target = out + static_cast<std::ptrdiff_t>(area_.y + r) * pitch + area_.x;
    const std::size_t bytes = static_cast<std::size_t>(c1 - c0 + 1) * sizeof(std::uint32_t);
    if (t.weight == 0) {
      std::memcpy(target + c0, a + c0, bytes);
    } else {
      blendBytes(reinterpret_cast<const std::uint8_t*>(a + c0), reinterpret_cast<const std::uint8_t*>(b + c0),
                 t.weight, reinterpret_cast<std::uint8_t*>(target + c0), bytes);
    }
  }
  if (whole) return {0, 0, width_, height_};
  return {area_.x + c0, area_.y + r0, c1 - c0 + 1, r1 - r0 + 1};
}

}  // namespace ironfury
