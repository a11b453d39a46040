// libFuzzer target: any sequence of pads coming and going, controller events of any button, axis
// and value, screens and times gives only the keys each kind of screen takes, never more than two
// seated pads, and no more than a keystroke buffer's worth of repeats a pad at once.
#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_bytes.h"
#include "platform/sdl/sdl_pads.h"

namespace {

using ironfury::fuzz::Bytes;
using ironfury::KeyText;
using ironfury::ScreenKind;

// The keys a keyboard player types on each kind of screen.
bool takenBy(ScreenKind screen, const KeyText& key) {
  static const std::set<std::string_view> kMatch{"a", "s", "q", "z", "w", "x", "4", "6", "8", "/", "2", "0", "\x1b"};
  static const std::set<std::string_view> kMenu{"8", "2", "4", "6", "5", "\x1b"};
  switch (screen) {
    case ScreenKind::Match: return kMatch.count(key) != 0;
    case ScreenKind::Menu: return kMenu.count(key) != 0;
    case ScreenKind::AnyKey: return key == " ";
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{data, size};
  ironfury::PadMapper pads;
  ScreenKind screen = ScreenKind::AnyKey;
  ironfury::Time now = 0;
  std::set<ironfury::PadId> known;
  while (in.size > 0) {
    const std::uint8_t op = in.next();
    const auto pad = static_cast<ironfury::PadId>(in.next() % 8);
    ironfury::PadOutput out;
    now += static_cast<ironfury::Time>(in.next()) * ironfury::kTimeUnitsPerMillisecond * (op & 0x80 ? 100 : 1);
    switch (op % 6) {
      case 0:
        pads.connected(pad, std::string(in.next() % 4, static_cast<char>(in.next())), out);
        known.insert(pad);
        break;
      case 1:
        pads.removed(pad, out);
        known.erase(pad);
        break;
      case 2:
        screen = static_cast<ScreenKind>(in.next() % 3);
        pads.screenStarts(screen);
        break;
      case 3:
      case 4: {
        SDL_Event event{};
        if (op % 6 == 3) {
          event.type = in.next() & 1 ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
          event.cbutton.which = pad;
          event.cbutton.button = in.next();
        } else {
          event.type = SDL_CONTROLLERAXISMOTION;
          event.caxis.which = pad;
          event.caxis.axis = in.next() % 8;
          event.caxis.value = static_cast<Sint16>(in.next() | in.next() << 8);
        }
        ironfury::mapSdlPadEvent(pads, event, now, out);
        // One event types one key at the most.
        if (out.keys.size() > 1) __builtin_trap();
        break;
      }
      default:
        pads.repeat(now, out);
        if (out.keys.size() > 8 * ironfury::KeyBuffer::kCapacity) __builtin_trap();
        if (const auto next = pads.nextRepeat(); next && *next <= now) __builtin_trap();
        break;
    }
    for (const KeyText& key : out.keys) {
      if (!takenBy(screen, key)) __builtin_trap();
    }
    int seated[3] = {0, 0, 0};
    for (ironfury::PadId id = 0; id < 8; ++id) {
      const int fighter = pads.fighterOf(id);
      if (fighter < 0 || fighter > 2 || (fighter != 0 && known.count(id) == 0)) __builtin_trap();
      ++seated[fighter];
    }
    if (seated[1] > 1 || seated[2] > 1) __builtin_trap();
    // A free place while a pad waits is a place not given.
    if ((seated[1] == 0 || seated[2] == 0) && seated[0] > 8 - static_cast<int>(known.size())) __builtin_trap();
    if (pads.empty() != known.empty()) __builtin_trap();
  }
  return 0;
}
