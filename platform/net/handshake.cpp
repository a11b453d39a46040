// Join codes, key stretching and the keyed-hash proofs of the handshake.
#include "platform/net/handshake.h"

#include <sodium.h>

#include <cctype>

namespace ironfury::net {

namespace {

constexpr std::uint32_t kCodeRange = 100'000'000;  // eight digits
constexpr std::string_view kGuestLabel = "ironfury guest proof";
constexpr std::string_view kHostLabel = "ironfury host proof";

// A keyed hash over a label and every field both ends saw, so no proof can be replayed elsewhere.
Proof prove(const CodeKey& key, std::string_view label, const Hello& hello, const Challenge& challenge,
            std::uint8_t extra) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, key.data(), key.size(), kProofBytes);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(label.data()), label.size());
  const std::uint8_t fields[] = {static_cast<std::uint8_t>(hello.version), static_cast<std::uint8_t>(hello.version >> 8),
                                 static_cast<std::uint8_t>(hello.edition), static_cast<std::uint8_t>(hello.role), extra};
  crypto_generichash_update(&state, fields, sizeof fields);
  crypto_generichash_update(&state, hello.nonce.data(), hello.nonce.size());
  crypto_generichash_update(&state, challenge.salt.data(), challenge.salt.size());
  crypto_generichash_update(&state, challenge.nonce.data(), challenge.nonce.size());
  Proof out{};
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

}  // namespace

bool startCrypto() { return sodium_init() >= 0; }

std::string makeJoinCode() {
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

std::optional<CodeKey> stretchCode(std::string_view digits, const Salt& salt) {
  static_assert(kSaltBytes == crypto_pwhash_SALTBYTES);
  CodeKey key{};
  if (crypto_pwhash(key.data(), key.size(), digits.data(), digits.size(), salt.data(),
                    crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                    crypto_pwhash_ALG_DEFAULT) != 0) {
    return std::nullopt;
  }
  return key;
}

Nonce makeNonce() {
  Nonce n{};
  randombytes_buf(n.data(), n.size());
  return n;
}

Salt makeSalt() {
  Salt s{};
  randombytes_buf(s.data(), s.size());
  return s;
}

Proof guestProof(const CodeKey& key, const Hello& hello, const Challenge& challenge) {
  return prove(key, kGuestLabel, hello, challenge, 0);
}

Proof hostProof(const CodeKey& key, const Hello& hello, const Challenge& challenge, Role granted) {
  return prove(key, kHostLabel, hello, challenge, static_cast<std::uint8_t>(granted));
}

bool sameProof(const Proof& a, const Proof& b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

std::optional<Refusal> checkHello(const Hello& hello, EditionId ours) {
  if (hello.version != kProtocolVersion) return Refusal::OtherVersion;
  if (hello.edition != ours) return Refusal::OtherEdition;
  return std::nullopt;
}

}  // namespace ironfury::net
