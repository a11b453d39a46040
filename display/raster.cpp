// The drawing primitives: line, box, fill box, circle and flood fill, with their clipping.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "display/display.h"
#include "display/errors.h"

namespace ironfury {

namespace {

constexpr long kMaxX = kScreenWidth - 1;
constexpr long kMaxY = kScreenHeight - 1;
// Far beyond the screen, but safe to multiply.
constexpr double kCoordinateLimit = 1e9;

// Rounds a coordinate to the nearest pixel, ties to the even neighbour.
long toPixel(float v) {
  if (!std::isfinite(v)) throw IllegalFunctionCall();
  const double r = std::nearbyint(static_cast<double>(v));
  return static_cast<long>(std::clamp(r, -kCoordinateLimit, kCoordinateLimit));
}

// The vertical scaling of this screen: 107/256 of a horizontal distance.
long scaleY(long v) { return (107 * v + 128) / 256; }

enum Outside : unsigned { kLeft = 1, kRight = 2, kTop = 4, kBottom = 8 };

unsigned outcode(long x, long y) {
  unsigned code = 0;
  if (x < 0) code |= kLeft;
  if (x > kMaxX) code |= kRight;
  if (y < 0) code |= kTop;
  if (y > kMaxY) code |= kBottom;
  return code;
}

struct Point {
  long x = 0;
  long y = 0;
};

// Moves an end point beyond an edge onto it, along the ideal line a-b.
Point moveOntoEdge(unsigned code, Point a, Point b) {
  const auto along = [](long from, long to, long fromOther, long toOther, long at) {
    const double t = static_cast<double>(at - from) / static_cast<double>(to - from);
    return static_cast<long>(std::lround(static_cast<double>(fromOther) +
                                         t * static_cast<double>(toOther - fromOther)));
  };
  // The edges are tested in the order left, right, top, bottom.
  if (code & kLeft) return {0, along(a.x, b.x, a.y, b.y, 0)};
  if (code & kRight) return {kMaxX, along(a.x, b.x, a.y, b.y, kMaxX)};
  if (code & kTop) return {along(a.y, b.y, a.x, b.x, 0), 0};
  return {along(a.y, b.y, a.x, b.x, kMaxY), kMaxY};
}

// Row scans of the flood fill, eight pixels at a time where they can.
constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

std::uint64_t load(const std::uint8_t* p) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return w;
}

bool hasByte(std::uint64_t w, std::uint8_t value) {
  const std::uint64_t x = w ^ (kEveryByte * value);
  return ((x - kEveryByte) & ~x & kHighBits) != 0;
}

// The first x in [from, to] whose pixel is not `value`, or to + 1.
int findOther(const std::uint8_t* row, int from, int to, std::uint8_t value) {
  int x = from;
  if constexpr (kLittleEndian) {
    for (; x + 8 <= to + 1; x += 8) {
      const std::uint64_t differ = load(row + x) ^ (kEveryByte * value);
      if (differ) return x + std::countr_zero(differ) / 8;
    }
  }
  for (; x <= to; ++x) {
    if (row[x] != value) return x;
  }
  return to + 1;
}

// The first x in [from, to] whose pixel is `value`, or to + 1.
int findSame(const std::uint8_t* row, int from, int to, std::uint8_t value) {
  if (from > to) return to + 1;
  const void* hit = std::memchr(row + from, value, static_cast<std::size_t>(to - from + 1));
  return hit ? static_cast<int>(static_cast<const std::uint8_t*>(hit) - row) : to + 1;
}

// The last x in [from, to] whose pixel is `value`, or from - 1.
int findSameBackward(const std::uint8_t* row, int from, int to, std::uint8_t value) {
  int x = to;
  while (x >= from) {
    if (x - 7 >= from && !hasByte(load(row + x - 7), value)) {
      x -= 8;
      continue;
    }
    if (row[x] == value) return x;
    --x;
  }
  return from - 1;
}

}  // namespace

int Display::resolveColour(int colour) const {
  if (colour == kCurrentColour) return currentColour_;
  if (colour < 0) throw IllegalFunctionCall();
  return colour > 15 ? 15 : colour;
}

void Display::setPixel(long x, long y, std::uint8_t colour) {
  if (x < 0 || x > kMaxX || y < 0 || y > kMaxY) return;
  std::uint8_t& p = screen_[static_cast<std::size_t>(y * kScreenWidth + x)];
  changed_ |= p != colour;
  p = colour;
}

template <typename Draw>
void Display::drawRemembered(const DrawCall& call, Draw&& draw) {
  // Anything else that drew since (text, a clear, a fill) may have changed the content.
  if (version_ != quietVersion_) ++epoch_;
  touch();
  if (!memo_.knownQuiet(call, epoch_)) {
    changed_ = false;
    draw();
    if (changed_) {
      ++epoch_;
    } else {
      memo_.rememberQuiet(call, epoch_);
    }
  }
  quietVersion_ = version_;
}

void Display::horizontalRun(long x1, long x2, long y, std::uint8_t colour) {
  if (y < 0 || y > kMaxY) return;
  x1 = std::max(x1, 0L);
  x2 = std::min(x2, kMaxX);
  if (x1 > x2) return;
  std::uint8_t* row = &screen_[static_cast<std::size_t>(y * kScreenWidth)];
  changed_ |= findOther(row, static_cast<int>(x1), static_cast<int>(x2), colour) <= x2;
  std::memset(&screen_[static_cast<std::size_t>(y * kScreenWidth + x1)], colour,
              static_cast<std::size_t>(x2 - x1 + 1));
}

// The fixed raster: drawn from the end with the smaller x; its error terms
// start at 4 Dy - Dx (not the textbook 4 Dy - 2 Dx).
void Display::rasterLine(long x1, long y1, long x2, long y2, std::uint8_t colour) {
  if (x2 < x1) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const long dx = x2 - x1;
  const long dy = std::labs(y2 - y1);
  const long rowStep = y2 > y1 ? 1 : -1;
  if (dx == 0) {
    for (long y = std::min(y1, y2); y <= std::max(y1, y2); ++y) setPixel(x1, y, colour);
    return;
  }
  long x = x1;
  long y = y1;
  if (dy < dx) {
    long error = 4 * dy - dx;
    for (long i = 0; i < dx; ++i) {
      setPixel(x, y, colour);
      ++x;
      if (error >= 0) {
        y += rowStep;
        error += 4 * (dy - dx);
      } else {
        error += 4 * dy;
      }
    }
  } else {
    long error = 4 * dx - dy;
    for (long i = 0; i < dy; ++i) {
      setPixel(x, y, colour);
      y += rowStep;
      if (error >= 0) {
        ++x;
        error += 4 * (dx - dy);
      } else {
        error += 4 * dx;
      }
    }
  }
  // The last pixel is always the far end point.
  setPixel(x2, y2, colour);
}

void Display::drawLine(float x1, float y1, float x2, float y2, int colour) {
  const auto c = static_cast<std::uint8_t>(resolveColour(colour));
  drawRemembered({DrawKind::Line, c, {x1, y1, x2, y2}}, [&] { drawLineNow(x1, y1, x2, y2, c); });
}

void Display::drawLineNow(float x1, float y1, float x2, float y2, std::uint8_t c) {
  const Point a{toPixel(x1), toPixel(y1)};
  const Point b{toPixel(x2), toPixel(y2)};
  Point p = a;
  Point q = b;
  // Each pass puts one end on an edge; a few passes always settle it.
  for (int pass = 0; pass < 8; ++pass) {
    const unsigned cp = outcode(p.x, p.y);
    const unsigned cq = outcode(q.x, q.y);
    if ((cp | cq) == 0) {
      rasterLine(p.x, p.y, q.x, q.y, c);
      return;
    }
    if (cp & cq) return;
    if (cp) {
      p = moveOntoEdge(cp, a, b);
    } else {
      q = moveOntoEdge(cq, a, b);
    }
  }
}

void Display::drawBox(float x1, float y1, float x2, float y2, int colour) {
  drawLine(x1, y1, x2, y1, colour);
  drawLine(x1, y2, x2, y2, colour);
  drawLine(x1, y1, x1, y2, colour);
  drawLine(x2, y1, x2, y2, colour);
}

void Display::fillBox(float x1, float y1, float x2, float y2, int colour) {
  const auto c = static_cast<std::uint8_t>(resolveColour(colour));
  drawRemembered({DrawKind::FillBox, c, {x1, y1, x2, y2}}, [&] { fillBoxNow(x1, y1, x2, y2, c); });
}

void Display::fillBoxNow(float x1, float y1, float x2, float y2, std::uint8_t c) {
  long left = toPixel(x1), right = toPixel(x2), top = toPixel(y1), bottom = toPixel(y2);
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  top = std::max(top, 0L);
  bottom = std::min(bottom, kMaxY);
  for (long y = top; y <= bottom; ++y) horizontalRun(left, right, y, c);
}

namespace {

// True when no point of the circle can land on the screen: it lies wholly beyond an edge, or the
// screen lies inside its hole (every point the loop plots is within 2 pixels of the radius).
// Spares the loop over a huge radius, all of whose points would be clipped.
bool circleMissesScreen(long x0, long y0, long r) {
  if (x0 + r < 0 || x0 - r > kMaxX || y0 + scaleY(r) < 0 || y0 - scaleY(r) > kMaxY) return true;
  const auto reachX = static_cast<double>(std::max(std::abs(x0), std::abs(kMaxX - x0)));
  const long reachY = std::max(std::abs(y0), std::abs(kMaxY - y0));
  // The largest offset v whose scaled height s(v) stays within reachY.
  const auto reachV = static_cast<double>((256 * reachY + 128) / 107 + 1);
  const auto inner = static_cast<double>(r - 3);
  return r > 3 && reachX * reachX + reachV * reachV < inner * inner;
}

}  // namespace

void Display::drawCircle(float cx, float cy, float radius, int colour) {
  if (!(radius >= 0.0f)) throw IllegalFunctionCall();
  const auto c = static_cast<std::uint8_t>(resolveColour(colour));
  drawRemembered({DrawKind::Circle, c, {cx, cy, radius, 0}}, [&] { drawCircleNow(cx, cy, radius, c); });
}

void Display::drawCircleNow(float cx, float cy, float radius, std::uint8_t c) {
  const long x0 = toPixel(cx);
  const long y0 = toPixel(cy);
  const long r = toPixel(radius);
  if (circleMissesScreen(x0, y0, r)) return;
  long x = 0;
  long y = r;
  long e = 1 - r;
  for (;;) {
    const long sy = scaleY(y);
    const long sx = scaleY(x);
    setPixel(x0 + x, y0 + sy, c);
    setPixel(x0 - x, y0 + sy, c);
    setPixel(x0 + x, y0 - sy, c);
    setPixel(x0 - x, y0 - sy, c);
    setPixel(x0 + y, y0 + sx, c);
    setPixel(x0 - y, y0 + sx, c);
    setPixel(x0 + y, y0 - sx, c);
    setPixel(x0 - y, y0 - sx, c);
    if (x >= y) break;
    if (e >= 0) {
      e += 2 * (x - y) + 5;
      --y;
    } else {
      e += 2 * x + 3;
    }
    ++x;
  }
}

// Span fill: each seed grows into a horizontal run; a run that changed
// some pixel seeds every non-border stretch of the rows above and below it.
// Pixels only ever turn into the fill colour, so what a scan learnt stays true: the stretch
// found with a seed holds no border, and the run that found it is all fill colour, so seeding
// it again could change nothing; neither is scanned twice.
void Display::floodFill(float x, float y, int fill, int border) {
  const auto fillColour = static_cast<std::uint8_t>(resolveColour(fill));
  const auto borderColour =
      static_cast<std::uint8_t>(border == kSameAsFill ? fillColour : resolveColour(border));
  const long sx = toPixel(x);
  const long sy = toPixel(y);
  if (outcode(sx, sy) != 0) return;
  if (screen_[static_cast<std::size_t>(sy * kScreenWidth + sx)] == borderColour) return;
  touch();
  fillWork_.clear();
  fillWork_.push_back({static_cast<std::int16_t>(sy), static_cast<std::int16_t>(sx), static_cast<std::int16_t>(sx)});
  while (!fillWork_.empty()) {
    const FillSeed seed = fillWork_.back();
    fillWork_.pop_back();
    std::uint8_t* line = &screen_[static_cast<std::size_t>(seed.row * kScreenWidth)];
    if (line[seed.x] == borderColour) continue;
    const int left = findSameBackward(line, 0, seed.x, borderColour) + 1;
    const int right = findSame(line, seed.clearTo, static_cast<int>(kMaxX), borderColour) - 1;
    // A run that changed nothing starts no further runs.
    if (findOther(line, left, right, fillColour) > right) continue;
    std::memset(line + left, fillColour, static_cast<std::size_t>(right - left + 1));
    // Seeds every non-border stretch of row `next` that starts in [from, to], left to right.
    const auto seedStretches = [&](int next, int from, int to) {
      if (from > to) return;
      const std::uint8_t* other = &screen_[static_cast<std::size_t>(next * kScreenWidth)];
      for (int i = findOther(other, from, to, borderColour); i <= to; i = findOther(other, i, to, borderColour)) {
        const int end = findSame(other, i, to, borderColour);
        fillWork_.push_back({static_cast<std::int16_t>(next), static_cast<std::int16_t>(i),
                             static_cast<std::int16_t>(end), seed.row, static_cast<std::int16_t>(left),
                             static_cast<std::int16_t>(right)});
        i = end;
      }
    };
    for (const int next : {seed.row - 1, seed.row + 1}) {
      if (next < 0 || next > kMaxY) continue;
      if (next == seed.fromRow) {
        seedStretches(next, left, std::min(right, seed.fromLeft - 1));
        seedStretches(next, std::max(left, seed.fromRight + 1), right);
      } else {
        seedStretches(next, left, right);
      }
    }
  }
}

}  // namespace ironfury
