// The 8 x 8 glyphs of code page 437, generated at build time from the console font.
#pragma once

#include <array>
#include <cstdint>

namespace ironfury {

// Eight rows, top first; the most significant bit is the leftmost pixel.
using Glyph = std::array<std::uint8_t, 8>;

extern const std::array<Glyph, 256> kFont;

}  // namespace ironfury
