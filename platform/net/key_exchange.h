// The key exchange both ends run from the join code: each sends a point on a curve whose generator
// only the code (with both nonces, the role and the edition) gives, and both derive the same keys
// only when they used the same code. Someone who records an exchange, or plays host to a guest,
// learns nothing that tests a guess offline: each guess costs a live exchange, which the host counts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/net/messages.h"
#include "platform/net/sealed_channel.h"

namespace ironfury::net {

using Scalar = std::array<std::uint8_t, kPointBytes>;

// Everything bound into the exchange besides the two points.
struct ExchangeTerms {
  std::string_view codeDigits;
  Role role = Role::Player;
  EditionId edition = EditionId::English;
  std::uint16_t version = kProtocolVersion;
  Nonce guestNonce{};
  Nonce hostNonce{};
};

// One end's secret and the point it sends.
struct KeyShare {
  Scalar secret{};
  Point point{};
};

// What both ends derive from the exchange: each one's confirmation and a key for each direction.
struct ExchangeKeys {
  Confirmation guestConfirms{};
  Confirmation hostConfirms{};
  ChannelKey guestToHost{};
  ChannelKey hostToGuest{};
};

// A fresh share for these terms.
KeyShare makeShare(const ExchangeTerms& terms);
enum class End { Guest, Host };
// The keys, from this end's share and both points; nothing when the other's point is not a valid one.
std::optional<ExchangeKeys> deriveKeys(const ExchangeTerms& terms, End end, const KeyShare& own, const Point& guestPoint,
                                       const Point& hostPoint);
// Compares two confirmations in constant time.
bool sameConfirmation(const Confirmation& a, const Confirmation& b);

// The channels each end seals with.
SealedChannel guestChannel(const ExchangeKeys& keys);
SealedChannel hostChannel(const ExchangeKeys& keys);

}  // namespace ironfury::net
