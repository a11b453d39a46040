// Typed text to the machine's key bytes: one strict UTF-8 reading and one code page rule for every keyboard.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ironfury {

// The next character of UTF-8 text, advancing `at`; none for an ill-formed sequence (overlong,
// surrogate, past U+10FFFF, cut short), of which only the longest valid start is skipped, so the
// character after it is still read. `at` must be before the end.
std::optional<char32_t> nextCharacter(std::string_view text, std::size_t& at);

// The key byte a typed character gives: printable ASCII as itself, the rest by code page 437;
// none for a character the machine's keyboard could not type.
std::optional<char> keyByte(char32_t c);

}  // namespace ironfury
