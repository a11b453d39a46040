// The join codes, and the first look a host takes at a hello.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/messages.h"

namespace ironfury::net {

inline constexpr std::size_t kJoinCodeDigits = 8;

// Starts libsodium; false when it cannot (no source of randomness).
bool startCrypto();

// A fresh random code to show the players, as "4821-7730".
std::string makeJoinCode();
// The code's digits, from what a player typed ("4821-7730", "4821 7730", "48217730"); nothing when
// it is not exactly eight digits with at most those separators.
std::optional<std::string> codeDigits(std::string_view typed);

Nonce makeNonce();

// Why a host must turn this hello away before any proof, or nothing.
std::optional<Refusal> checkHello(const Hello& hello, EditionId ours);

}  // namespace ironfury::net
