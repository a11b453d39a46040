// The picture: 640 x 200 colour numbers and the 16-colour palette that shows them.
#pragma once

#include <array>
#include <cstdint>

namespace ironfury {

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 200;
inline constexpr int kColourCount = 16;

using Screen = std::array<std::uint8_t, kScreenWidth * kScreenHeight>;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// The standard EGA default palette, by colour number.
inline constexpr std::array<Rgb, kColourCount> kPalette{{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

// What a host is shown at a yield point: the pixels and a number that
// changes whenever they may have changed.
struct Frame {
  const Screen& pixels;
  std::uint64_t version = 0;
};

}  // namespace ironfury
