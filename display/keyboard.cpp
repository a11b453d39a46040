// The keystroke buffer.
#include "display/keyboard.h"

namespace ironfury {

bool KeyBuffer::type(std::string_view key) {
  if (key.empty() || full()) return false;
  // The slot wraps round the ring: with first_ at 13 and count_ at 4, the new key lands in slot 2.
  keys_[(first_ + count_) % kCapacity] = KeyText(key);
  ++count_;
  return true;
}

KeyText KeyBuffer::take() {
  if (empty()) return {};
  KeyText key = std::move(keys_[first_]);
  first_ = (first_ + 1) % kCapacity;
  --count_;
  return key;
}

}  // namespace ironfury
