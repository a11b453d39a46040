// The changed area, found a word at a time.
#include "platform/media/changed_area.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ironfury {

namespace {

using Word = std::uint64_t;
constexpr int kWordBytes = sizeof(Word);
constexpr int kRowWords = kScreenWidth / kWordBytes;

Word wordAt(const std::uint8_t* row, int index) {
  Word w;
  std::memcpy(&w, row + index * kWordBytes, kWordBytes);
  return w;
}

// The first and last byte that differ between two rows, found a word at a time; false when none does.
bool rowDifference(const std::uint8_t* a, const std::uint8_t* b, int& first, int& last) {
  int lo = 0;
  while (lo < kRowWords && wordAt(a, lo) == wordAt(b, lo)) ++lo;
  if (lo == kRowWords) return false;
  int hi = kRowWords - 1;
  while (wordAt(a, hi) == wordAt(b, hi)) --hi;
  first = lo * kWordBytes;
  while (a[first] == b[first]) ++first;
  last = hi * kWordBytes + kWordBytes - 1;
  while (a[last] == b[last]) --last;
  return true;
}

}  // namespace

PixelRect changedArea(const Screen& before, const Screen& after) {
  int top = -1, bottom = -1, left = kScreenWidth, right = -1;
  for (int y = 0; y < kScreenHeight; ++y) {
    const std::size_t row = static_cast<std::size_t>(y * kScreenWidth);
    int first = 0, last = 0;
    if (!rowDifference(&before[row], &after[row], first, last)) continue;
    if (top < 0) top = y;
    bottom = y;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  if (top < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

}  // namespace ironfury
