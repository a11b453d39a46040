// libFuzzer target: any text as an ironfury-replay key script or draw script is either refused
// with the line at fault, or accepted and carried out without crashing or hanging.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "display/display.h"
#include "display/errors.h"
#include "platform/headless/headless_host.h"
#include "tools/replay/scripts.h"

namespace {

constexpr ironfury::Time kVirtualLimit = 60 * ironfury::kTimeUnitsPerSecond;
// A circle's loop is as long as its radius, all points clipped one by one: a radius of a billion
// around a far centre takes seconds by rule, not by fault. Larger numbers are not run.
constexpr float kLargestRunNumber = 1e5f;

int lineCount(std::string_view text) {
  int lines = 1;
  for (const char c : text) lines += c == '\n';
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ironfury;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    const auto parsed = parseKeyScript(text);
    if (const auto* error = std::get_if<ScriptError>(&parsed)) {
      if (error->line < 1 || error->line > lineCount(text)) __builtin_trap();
      return 0;
    }
    for (const ScriptedKey& key : std::get<std::vector<ScriptedKey>>(parsed)) {
      if (key.at < 0 || key.key.empty() || key.key.size() > 2) __builtin_trap();
    }
    return 0;
  }
  const auto parsed = parseDrawScript(text);
  if (const auto* error = std::get_if<ScriptError>(&parsed)) {
    if (error->line < 1 || error->line > lineCount(text)) __builtin_trap();
    return 0;
  }
  for (const DrawCommand& command : std::get<std::vector<DrawCommand>>(parsed)) {
    for (const float n : command.numbers) {
      if (!(n > -kLargestRunNumber && n < kLargestRunNumber)) return 0;
    }
  }
  HeadlessHost host({}, kVirtualLimit);
  Display display(host);
  try {
    for (const DrawCommand& command : std::get<std::vector<DrawCommand>>(parsed)) {
      try {
        runDrawCommand(display, command);
      } catch (const IllegalFunctionCall&) {
        // An argument out of range is the script's fault, reported by the tool; the next command runs.
      }
    }
  } catch (const RunStopped&) {
  }
  display.endProgram();
  return 0;
}
