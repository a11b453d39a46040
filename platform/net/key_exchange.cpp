// The exchange on ristretto255: the generator hashed from the code and the terms, the shared point,
// and a transcript hash over all of it from which every key is derived.
#include "platform/net/key_exchange.h"

#include <sodium.h>

namespace ironfury::net {

namespace {

// Turns a join code and the agreed terms into keys. makeShare multiplies a generator hashed from
// them by a fresh secret; once the points are swapped, deriveKeys multiplies the other end's point
// by its own secret, hashes the result with the terms and both points into a master key, and
// splits that into confirmations and direction keys. Ends whose codes or terms differ get
// different keys without an error from deriveKeys, so the confirmations have to be compared to
// notice it.
static_assert(kPointBytes == crypto_core_ristretto255_BYTES);
static_assert(kPointBytes == crypto_core_ristretto255_SCALARBYTES);
static_assert(kConfirmationBytes == crypto_kdf_KEYBYTES);

// Both hashes take the same terms; the differing labels keep their inputs apart.
constexpr std::string_view kGeneratorLabel = "ironfury exchange generator";
constexpr std::string_view kTranscriptLabel = "ironfury exchange transcript";
constexpr char kKeyContext[crypto_kdf_CONTEXTBYTES] = {'i', 'r', 'o', 'n', 'f', 'u', 'r', 'y'};
// These are the KDF's subkey numbers, so both ends must use the same ones: renumbering changes the
// keys, and two keys of one length under one id would be identical.
enum KeyId : std::uint64_t { kGuestConfirms = 1, kHostConfirms, kGuestToHost, kHostToGuest };

void addText(crypto_generichash_state& state, std::string_view text) {
  // The length byte marks where each text ends, so "ab" then "c" hashes differently from "a" then
  // "bc". One byte counts to 255, so texts must stay within that.
  const std::uint8_t length = static_cast<std::uint8_t>(text.size());
  crypto_generichash_update(&state, &length, 1);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void addTerms(crypto_generichash_state& state, const ExchangeTerms& terms) {
  // The version goes in low byte first, 0x0102 as 02 01, so machines of either byte order hash the
  // same bytes.
  const std::uint8_t fields[] = {static_cast<std::uint8_t>(terms.version), static_cast<std::uint8_t>(terms.version >> 8),
                                 static_cast<std::uint8_t>(terms.edition), static_cast<std::uint8_t>(terms.role)};
  crypto_generichash_update(&state, fields, sizeof fields);
  crypto_generichash_update(&state, terms.guestNonce.data(), terms.guestNonce.size());
  crypto_generichash_update(&state, terms.hostNonce.data(), terms.hostNonce.size());
}

Point generatorFor(const ExchangeTerms& terms) {
  std::array<std::uint8_t, crypto_core_ristretto255_HASHBYTES> hash{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, hash.size());
  addText(state, kGeneratorLabel);
  addText(state, terms.codeDigits);
  addTerms(state, terms);
  crypto_generichash_final(&state, hash.data(), hash.size());
  Point generator{};
  crypto_core_ristretto255_from_hash(generator.data(), hash.data());
  return generator;
}

template <std::size_t N>
std::array<std::uint8_t, N> subkey(const std::array<std::uint8_t, crypto_kdf_KEYBYTES>& master, KeyId id) {
  std::array<std::uint8_t, N> out{};
  crypto_kdf_derive_from_key(out.data(), out.size(), id, kKeyContext, master.data());
  return out;
}

}  // namespace

KeyShare makeShare(const ExchangeTerms& terms) {
  const Point generator = generatorFor(terms);
  KeyShare share;
  // A generator from a hash is never the identity, so a non-zero secret always gives a point.
  do {
    crypto_core_ristretto255_scalar_random(share.secret.data());
  } while (crypto_scalarmult_ristretto255(share.point.data(), share.secret.data(), generator.data()) != 0);
  return share;
}

std::optional<ExchangeKeys> deriveKeys(const ExchangeTerms& terms, End end, const KeyShare& own, const Point& guestPoint,
                                       const Point& hostPoint) {
  // Each end multiplies the point it did not make. With secrets a and b on one generator G, the
  // guest computes a(bG) and the host b(aG), which are the same point.
  const Point& other = end == End::Guest ? hostPoint : guestPoint;
  Point shared{};
  // Fails for an encoding that is no point, and for a result that is the identity.
  if (crypto_scalarmult_ristretto255(shared.data(), own.secret.data(), other.data()) != 0) return std::nullopt;
  std::array<std::uint8_t, crypto_kdf_KEYBYTES> master{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, master.size());
  addText(state, kTranscriptLabel);
  // The code itself is not hashed here: it enters through the shared point, whose generator came
  // from it.
  addTerms(state, terms);
  // The guest's point goes first at both ends; ordering them as own and other would give each end
  // a different master key.
  crypto_generichash_update(&state, guestPoint.data(), guestPoint.size());
  crypto_generichash_update(&state, hostPoint.data(), hostPoint.size());
  crypto_generichash_update(&state, shared.data(), shared.size());
  crypto_generichash_final(&state, master.data(), master.size());
  // sodium_memzero is used because a compiler may drop an ordinary fill of memory that is not read
  // again.
  sodium_memzero(shared.data(), shared.size());
  ExchangeKeys keys{subkey<kConfirmationBytes>(master, kGuestConfirms), subkey<kConfirmationBytes>(master, kHostConfirms),
                    subkey<kChannelKeyBytes>(master, kGuestToHost), subkey<kChannelKeyBytes>(master, kHostToGuest)};
  sodium_memzero(master.data(), master.size());
  return keys;
}

bool sameConfirmation(const Confirmation& a, const Confirmation& b) {
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

SealedChannel guestChannel(const ExchangeKeys& keys) { return SealedChannel{keys.guestToHost, keys.hostToGuest}; }
SealedChannel hostChannel(const ExchangeKeys& keys) { return SealedChannel{keys.hostToGuest, keys.guestToHost}; }

}  // namespace ironfury::net
