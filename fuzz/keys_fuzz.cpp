// libFuzzer target: any sequence of SDL key-downs, key-ups and text events of any bytes, UTF-8 or
// not, gives key texts of the keyboard's forms only, a text's characters their code page bytes as
// an independent decoder reads them, and the keystroke buffer keeps the first 15 in order.
#include <SDL.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "display/code_page_437.h"
#include "fuzz/fuzz_bytes.h"
#include "platform/sdl/sdl_keys.h"

namespace {

using ironfury::fuzz::Bytes;
using ironfury::KeyText;

// Keys the mapping treats apart, and a few it does not.
constexpr SDL_Keycode kKeys[] = {SDLK_RETURN, SDLK_KP_ENTER, SDLK_RETURN2, SDLK_ESCAPE, SDLK_BACKSPACE, SDLK_TAB,
                                 SDLK_UP,     SDLK_F1,       SDLK_F12,     SDLK_KP_5,   SDLK_KP_0,      SDLK_KP_PERIOD,
                                 SDLK_a,      SDLK_z,        SDLK_q,       SDLK_5,      SDLK_SPACE,     SDLK_LALT,
                                 SDLK_KP_DIVIDE, SDLK_0,     SDLK_MINUS,   SDLK_EQUALS};

// A key-down's key text: a control character or character 0 and a scan code.
bool wellFormedKeyDown(const KeyText& key) {
  if (key.size() == 2) return key[0] == '\0';
  if (key.size() != 1) return false;
  const auto c = static_cast<unsigned char>(key[0]);
  return c == '\r' || c == 0x1b || c == '\b' || c == '\t' || (c >= 1 && c <= 26);
}

// UTF-8 of any value up to 21 bits, surrogates included, so the mapping meets those too; in
// `length` bytes where asked, so overlong forms too (a length too short for the value gives its
// shortest form).
std::string encode(char32_t c, std::size_t length = 0) {
  const std::size_t shortest = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  length = std::max(length, shortest);
  if (length == 1) return std::string(1, static_cast<char>(c));
  std::string out(length, '\0');
  for (std::size_t i = length - 1; i > 0; --i, c >>= 6) out[i] = static_cast<char>(0x80 | (c & 0x3F));
  constexpr unsigned char kLeads[] = {0, 0, 0xC0, 0xE0, 0xF0};
  out[0] = static_cast<char>(kLeads[length] | c);
  return out;
}

// The C library's decoder, as the independent reading: the characters, skipping a byte wherever it
// finds no character and stopping at a cut sequence at the end.
std::u32string decodeIndependently(std::string_view text) {
  static iconv_t decoder = iconv_open("UTF-32LE", "UTF-8");
  if (decoder == reinterpret_cast<iconv_t>(-1)) __builtin_trap();
  std::string in(text);
  std::u32string out(text.size(), U'\0');
  char* from = in.data();
  std::size_t fromLeft = in.size();
  char* to = reinterpret_cast<char*>(out.data());
  std::size_t toLeft = out.size() * sizeof(char32_t);
  while (fromLeft > 0) {
    iconv(decoder, nullptr, nullptr, nullptr, nullptr);
    if (iconv(decoder, &from, &fromLeft, &to, &toLeft) != static_cast<std::size_t>(-1)) break;
    if (errno != EILSEQ) break;
    ++from;
    --fromLeft;
  }
  out.resize(out.size() - toLeft / sizeof(char32_t));
  return out;
}

// A text event's key texts are exactly its characters' code page bytes, in order.
void checkText(std::string_view text, const std::vector<KeyText>& keys) {
  std::vector<KeyText> expected;
  for (const char32_t c : decodeIndependently(text)) {
    // Printable ASCII is itself; any other character its code page byte, where the table has one.
    const int byte = c >= 0x20 && c < 0x7f ? static_cast<int>(c) : ironfury::codePage437Byte(c);
    if (byte > 0) expected.push_back(KeyText(1, static_cast<char>(byte)));
  }
  if (keys != expected) __builtin_trap();
}

// Up to 31 bytes of text built from characters: the code page's, any value, overlong or cut
// forms of the code page's, or a stray byte.
std::string textOfCharacters(Bytes& in) {
  std::string text;
  const std::size_t characters = in.next() % 12;
  for (std::size_t i = 0; i < characters; ++i) {
    const std::uint8_t kind = in.next();
    std::string piece;
    switch (kind % 5) {
      case 0:
        piece = encode(ironfury::kCodePage437[in.next()]);
        break;
      case 1: {
        // One read a statement: the operands of | are read in no set order.
        char32_t c = in.next();
        c = c << 8 | in.next();
        c = c << 8 | in.next();
        piece = encode(c % 0x110000);
        break;
      }
      case 2:
        piece = encode(ironfury::kCodePage437[in.next()], 2 + kind / 5 % 3);
        break;
      case 3:
        piece = encode(ironfury::kCodePage437[in.next()]);
        piece.resize(piece.size() - 1 - kind / 5 % piece.size());
        break;
      default:
        piece = std::string(1, static_cast<char>(in.next()));
        break;
    }
    if (text.size() + piece.size() >= sizeof SDL_TextInputEvent{}.text) break;
    text += piece;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{data, size};
  ironfury::KeyMapper mapper;
  ironfury::KeyBuffer buffer;
  std::deque<KeyText> expected;
  while (in.size > 0) {
    SDL_Event event{};
    const std::uint8_t op = in.next();
    switch (op % 5) {
      case 0:
      case 1: {
        event.type = op % 5 == 0 ? SDL_KEYDOWN : SDL_KEYUP;
        const std::uint8_t pick = in.next();
        event.key.keysym.sym = pick < 200 ? kKeys[pick % std::size(kKeys)] : static_cast<SDL_Keycode>(pick * 977);
        event.key.keysym.scancode = static_cast<SDL_Scancode>(in.next() % SDL_NUM_SCANCODES);
        event.key.keysym.mod = static_cast<Uint16>(in.next() | (in.next() << 8));
        event.key.repeat = op & 8 ? 1 : 0;
        break;
      }
      case 2: {
        event.type = SDL_TEXTINPUT;
        // SDL's text is at most 31 bytes and always ends with a NUL.
        const std::size_t length = in.next() % sizeof event.text.text;
        for (std::size_t i = 0; i < length; ++i) event.text.text[i] = static_cast<char>(in.next());
        break;
      }
      case 3: {
        event.type = SDL_TEXTINPUT;
        const std::string text = textOfCharacters(in);
        std::memcpy(event.text.text, text.data(), text.size());
        break;
      }
      default:
        event.type = SDL_MOUSEMOTION;
        break;
    }
    const ironfury::KeyEventResult result = mapper.map(event);
    if (event.type == SDL_TEXTINPUT) {
      // The text an Alt or Ctrl chord left is dropped whole; any other is read in full.
      const std::vector<KeyText> fresh = ironfury::KeyMapper{}.map(event).keys;
      checkText(event.text.text, fresh);
      if (!result.keys.empty() && result.keys != fresh) __builtin_trap();
    } else {
      for (const KeyText& key : result.keys) {
        if (!wellFormedKeyDown(key)) __builtin_trap();
      }
    }
    for (const KeyText& key : result.keys) {
      if (buffer.type(key)) expected.push_back(key);
    }
    if (buffer.size() > ironfury::KeyBuffer::kCapacity) __builtin_trap();
  }
  if (expected.size() > ironfury::KeyBuffer::kCapacity) __builtin_trap();
  for (const KeyText& key : expected) {
    if (buffer.take() != key) __builtin_trap();
  }
  if (!buffer.take().empty()) __builtin_trap();
  return 0;
}
