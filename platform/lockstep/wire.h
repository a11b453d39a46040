// The lockstep messages' byte-level reading and writing: bytes, small varints and 64-bit words,
// every read bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ironfury::lockstep::wire {

// Turns numbers into bytes and back, lowest part first. Writer appends to out; Reader moves at_
// forward through bytes it does not own, which must outlive it, and gives nothing once they run
// out. Nine bytes of seven bits hold 63 bits, so a varint of 2^63 or more can be written but not
// read back.
inline constexpr int kLongestVarint = 9;

class Writer {
 public:
  void byte(std::uint8_t b) { out.push_back(b); }
  // The high bit marks that more follows: 300 becomes 0xAC, 0x02.
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      byte(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    byte(static_cast<std::uint8_t>(v));
  }
  void word64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> out;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  std::optional<std::uint8_t> byte() {
    if (at_ >= in_.size()) return std::nullopt;
    return in_[at_++];
  }
  // A refused varint has still moved at_ on, so the caller gives up the message rather than trying
  // again.
  std::optional<std::uint64_t> varint(std::uint64_t limit) {
    std::uint64_t v = 0;
    for (int i = 0; i < kLongestVarint; ++i) {
      const auto b = byte();
      if (!b) return std::nullopt;
      v |= std::uint64_t{*b & 0x7Fu} << (7 * i);
      if ((*b & 0x80) == 0) {
        if (v > limit) return std::nullopt;
        return v;
      }
    }
    return std::nullopt;
  }
  std::optional<std::uint64_t> word64() {
    // at_ never passes the size, so the subtraction cannot wrap.
    if (in_.size() - at_ < 8) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{in_[at_++]} << (8 * i);
    return v;
  }
  bool done() const { return at_ == in_.size(); }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
};

// Must agree with Writer::varint(): 127 takes one byte, 128 two.
inline std::size_t varintBytes(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

}  // namespace ironfury::lockstep::wire
