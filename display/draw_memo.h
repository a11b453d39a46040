// Draw calls known to change nothing: a game that redraws the same figures at every poll finds
// them already on the screen, and need not rasterize them again until something changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ironfury {

enum class DrawKind : std::uint8_t { Line, FillBox, Circle };

// A primitive's call as the game made it, the colour resolved: on the same screen, the same call
// sets the same pixels.
struct DrawCall {
  DrawKind kind = DrawKind::Line;
  std::uint8_t colour = 0;
  std::array<float, 4> at{};
  bool operator==(const DrawCall& o) const {
    // Bit for bit: -0 and 0 may round alike, but a miss only costs the drawing.
    return kind == o.kind && colour == o.colour && std::memcmp(at.data(), o.at.data(), sizeof at) == 0;
  }
};

// Remembers, for the screen's current content (an epoch that moves on at every change), the calls
// that set no pixel a new colour. Two ways a set, the older replaced.
class DrawMemo {
 public:
  bool knownQuiet(const DrawCall& call, std::uint64_t epoch) const {
    const std::size_t set = setOf(call);
    for (std::size_t way = 0; way < kWays; ++way) {
      const Entry& e = entries_[set + way];
      if (e.epoch == epoch && e.valid && e.call == call) return true;
    }
    return false;
  }
  void rememberQuiet(const DrawCall& call, std::uint64_t epoch) {
    const std::size_t set = setOf(call);
    Entry& a = entries_[set];
    Entry& b = entries_[set + 1];
    Entry& victim = !a.valid || a.epoch != epoch ? a : !b.valid || b.epoch != epoch ? b : (a.stamp < b.stamp ? a : b);
    victim = {call, epoch, ++stamp_, true};
  }

 private:
  static constexpr std::size_t kSets = 256;
  static constexpr std::size_t kWays = 2;
  struct Entry {
    DrawCall call;
    std::uint64_t epoch = 0;
    std::uint64_t stamp = 0;
    bool valid = false;
  };
  static std::size_t setOf(const DrawCall& c) {
    std::uint64_t h = static_cast<std::uint64_t>(c.kind) * 0x9e3779b97f4a7c15ull ^ c.colour;
    std::array<std::uint32_t, 4> bits{};
    std::memcpy(bits.data(), c.at.data(), sizeof bits);
    for (const std::uint32_t v : bits) h = (h ^ v) * 0x100000001b3ull;
    return static_cast<std::size_t>((h ^ (h >> 29)) % kSets) * kWays;
  }
  std::array<Entry, kSets * kWays> entries_{};
  std::uint64_t stamp_ = 0;
};

}  // namespace ironfury
