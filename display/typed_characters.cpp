// Strict UTF-8 reading and the code page rule for typed characters.
#include "display/typed_characters.h"

#include "display/code_page_437.h"

namespace ironfury {

std::optional<char32_t> nextCharacter(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  // Continuation count and the range the first continuation may take (excludes overlong forms,
  // surrogates and anything past U+10FFFF).
  int more = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  char32_t c = lead & (0x3F >> more);
  for (int i = 0; i < more; ++i, low = 0x80, high = 0xBF) {
    if (at >= text.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(text[at]);
    if (next < low || next > high) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
    ++at;
  }
  return c;
}

std::optional<char> keyByte(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  const int b = codePage437Byte(c);
  if (b < 0) return std::nullopt;
  return static_cast<char>(b);
}

}  // namespace ironfury
