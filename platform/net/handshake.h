// The join code and the proofs that both ends know it, without the code crossing the network.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/messages.h"

namespace ironfury::net {

inline constexpr std::size_t kJoinCodeDigits = 8;
using CodeKey = std::array<std::uint8_t, 32>;

// Starts libsodium; false when it cannot (no source of randomness).
bool startCrypto();

// A fresh random code to show the players, as "4821-7730".
std::string makeJoinCode();
// The code's digits, from what a player typed ("4821-7730", "4821 7730", "48217730"); nothing when
// it is not exactly eight digits with at most those separators.
std::optional<std::string> codeDigits(std::string_view typed);

// Stretches the code's digits with the host's salt into the key both proofs are made with. The code
// keeps out whoever tries codes against a live host, which refuses all after ten wrong a minute.
// It does not keep out whoever records one handshake, or plays host to a guest (the guest proves
// the code first): such a one can try all 10^8 codes offline, which the stretching makes cost weeks
// to months on one core and much less on many. Nothing when memory is short.
std::optional<CodeKey> stretchCode(std::string_view digits, const Salt& salt);

Nonce makeNonce();
Salt makeSalt();

// The guest's proof: a keyed hash over its hello and the host's challenge.
Proof guestProof(const CodeKey& key, const Hello& hello, const Challenge& challenge);
// The host's proof, over the same and the role it grants: a guest trusts only a host that made it.
Proof hostProof(const CodeKey& key, const Hello& hello, const Challenge& challenge, Role granted);
// Compares two proofs in constant time.
bool sameProof(const Proof& a, const Proof& b);

// Why a host must turn this hello away before any proof, or nothing.
std::optional<Refusal> checkHello(const Hello& hello, EditionId ours);

}  // namespace ironfury::net
