// Join codes, nonces and the hello's check.
#include "platform/net/handshake.h"

#include <sodium.h>

#include <cctype>

namespace ironfury::net {

namespace {

// Draws random join codes and nonces, reduces a typed code to bare digits and compares a hello's
// version and edition with the host's; startCrypto must succeed before the random functions are
// used.
constexpr std::uint32_t kCodeRange = 100'000'000;  // eight digits
}  // namespace

bool startCrypto() { return sodium_init() >= 0; }

std::string makeJoinCode() {
  // Adding the range gives nine digits and substr(1) drops the leading 1, which keeps leading
  // zeros: a draw of 42 becomes 100000042, then "00000042".
  const std::string digits = std::to_string(kCodeRange + randombytes_uniform(kCodeRange)).substr(1);
  return digits.substr(0, 4) + "-" + digits.substr(4);
}

std::optional<std::string> codeDigits(std::string_view typed) {
  std::string digits;
  for (const char c : typed) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits.push_back(c);
    } else if (c != '-' && c != ' ') {
      return std::nullopt;
    }
  }
  if (digits.size() != kJoinCodeDigits) return std::nullopt;
  return digits;
}

Nonce makeNonce() {
  Nonce n{};
  randombytes_buf(n.data(), n.size());
  return n;
}

std::optional<Refusal> checkHello(const Hello& hello, EditionId ours) {
  // The version is compared first, so a hello that differs in both is refused as OtherVersion.
  if (hello.version != kProtocolVersion) return Refusal::OtherVersion;
  if (hello.edition != ours) return Refusal::OtherEdition;
  return std::nullopt;
}

}  // namespace ironfury::net
