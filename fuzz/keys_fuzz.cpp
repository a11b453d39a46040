// libFuzzer target: any sequence of SDL key-downs, key-ups and UTF-8 text events gives key texts
// of the keyboard's forms only, and the keystroke buffer keeps the first 15 in order.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>

#include "platform/sdl/sdl_keys.h"

namespace {

// Keys the mapping treats apart, and a few it does not.
constexpr SDL_Keycode kKeys[] = {SDLK_RETURN, SDLK_KP_ENTER, SDLK_RETURN2, SDLK_ESCAPE, SDLK_BACKSPACE, SDLK_TAB,
                                 SDLK_UP,     SDLK_F1,       SDLK_F12,     SDLK_KP_5,   SDLK_KP_0,      SDLK_KP_PERIOD,
                                 SDLK_a,      SDLK_z,        SDLK_q,       SDLK_5,      SDLK_SPACE,     SDLK_LALT,
                                 SDLK_KP_DIVIDE};

struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t next() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

bool wellFormed(const ironfury::KeyText& key) {
  if (key.size() == 2) return key[0] == '\0';
  if (key.size() != 1) return false;
  const auto c = static_cast<unsigned char>(key[0]);
  return (c >= 0x20 && c < 0x7f) || c == '\r' || c == 0x1b || c == '\b' || c == '\t' || (c >= 1 && c <= 26);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{data, size};
  ironfury::KeyMapper mapper;
  ironfury::KeyBuffer buffer;
  std::deque<ironfury::KeyText> expected;
  while (in.size > 0) {
    SDL_Event event{};
    const std::uint8_t op = in.next();
    switch (op % 4) {
      case 0:
      case 1: {
        event.type = op % 4 == 0 ? SDL_KEYDOWN : SDL_KEYUP;
        const std::uint8_t pick = in.next();
        event.key.keysym.sym = pick < 200 ? kKeys[pick % std::size(kKeys)] : static_cast<SDL_Keycode>(pick * 977);
        event.key.keysym.mod = static_cast<Uint16>(in.next() | (in.next() << 8));
        event.key.repeat = op & 4 ? 1 : 0;
        break;
      }
      case 2: {
        event.type = SDL_TEXTINPUT;
        // SDL's text is at most 31 bytes of UTF-8 and always ends with a NUL.
        const std::size_t length = in.next() % sizeof event.text.text;
        for (std::size_t i = 0; i < length; ++i) event.text.text[i] = static_cast<char>(in.next());
        break;
      }
      default:
        event.type = SDL_MOUSEMOTION;
        break;
    }
    const ironfury::KeyEventResult result = mapper.map(event);
    for (const ironfury::KeyText& key : result.keys) {
      if (!wellFormed(key)) __builtin_trap();
      if (buffer.type(key)) expected.push_back(key);
    }
    if (buffer.size() > ironfury::KeyBuffer::kCapacity) __builtin_trap();
  }
  if (expected.size() > ironfury::KeyBuffer::kCapacity) __builtin_trap();
  for (const ironfury::KeyText& key : expected) {
    if (buffer.take() != key) __builtin_trap();
  }
  if (!buffer.take().empty()) __builtin_trap();
  return 0;
}
