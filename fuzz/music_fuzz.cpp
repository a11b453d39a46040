// libFuzzer target: any text as a music string never crashes, hangs or leaves its ranges.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "display/errors.h"
#include "display/music.h"

// Feeds the raw bytes to one MusicParser and drains it step by step, trapping on a malformed step;
// a refusal by IllegalFunctionCall counts as a normal end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ironfury::MusicState state;
  try {
    ironfury::MusicParser parser(std::string_view(reinterpret_cast<const char*>(data), size), state);
    while (const auto step = parser.next()) {
      if (step->count < 1 || step->count > 2) __builtin_trap();
      for (std::size_t i = 0; i < step->count; ++i) {
        if (step->records[i].periods == 0 || step->records[i].divisor == 0) __builtin_trap();
      }
    }
  } catch (const ironfury::IllegalFunctionCall&) {
  }
  // Reached after a refusal too, so a string that fails halfway must still leave the state in
  // range.
  if (state.tempo < 32 || state.tempo > 255 || state.octave < 0 || state.octave > 6 || state.length < 1 ||
      state.length > 64) {
    __builtin_trap();
  }
  return 0;
}
