// libFuzzer target: either program on the headless host, fed any key sequence, never crashes,
// hangs or gives an operation an argument out of its range.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/errors.h"
#include "editions/editions.h"
#include "game/flow.h"
#include "platform/headless/headless_host.h"

namespace {

constexpr ironfury::Time kGapUnit = 10 * ironfury::kTimeUnitsPerMillisecond;  // per byte of gap
constexpr ironfury::Time kAfterLastKey = 3 * ironfury::kTimeUnitsPerSecond;
const char* const kGameKeys[] = {"8", "2", "4", "6", "5", "a", "s", "q", "z", "w", "x", "/", "0", " ", "\x1b"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ironfury;
  if (size == 0) return 0;
  const Edition& edition = data[0] % 2 ? kItalianEdition : kEnglishEdition;
  std::vector<ScriptedKey> keys;
  Time at = 0;
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    at += data[i] * kGapUnit;
    const std::uint8_t k = data[i + 1];
    std::string key = k < 200 ? std::string(kGameKeys[k % std::size(kGameKeys)])
                              : (k < 230 ? std::string(1, static_cast<char>(k - 100)) : std::string{'\0', static_cast<char>(k)});
    keys.push_back({at, key});
  }
  HeadlessHost host(keys, at + kAfterLastKey);
  Display display(host);
  try {
    runGame(display, edition);
  } catch (const RunStopped&) {
  } catch (const IllegalFunctionCall&) {
    __builtin_trap();
  }
  display.endProgram();
  return 0;
}
