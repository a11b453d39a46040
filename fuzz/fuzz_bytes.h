// A fuzzer's input read a byte at a time: past its end every byte reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ironfury::fuzz {

struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t next() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

}  // namespace ironfury::fuzz
