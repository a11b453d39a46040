// The keystroke buffer: keys typed and not yet polled, in the order typed.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ironfury {

// A key text: 0, 1 or 2 bytes (character 0 and a scan code for keys without a character).
using KeyText = std::string;

class KeyBuffer {
 public:
  static constexpr std::size_t kCapacity = 15;

  // Adds a typed key; returns false (and drops the key) when the buffer is full.
  bool type(std::string_view key);
  // Removes and returns the oldest key, or the empty text when none waits.
  KeyText take();
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == kCapacity; }

 private:
  std::array<KeyText, kCapacity> keys_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace ironfury
