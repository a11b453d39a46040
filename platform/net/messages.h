// The network messages between a serving host and its guests: their wire form, each one bounded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "display/time.h"
#include "platform/net/match_link.h"

namespace ironfury::net {

inline constexpr std::uint16_t kProtocolVersion = 3;
inline constexpr std::size_t kNonceBytes = 32;
inline constexpr std::size_t kPointBytes = 32;
inline constexpr std::size_t kConfirmationBytes = 32;
// The longest input delay a start may carry, and the longest round trip it may report.
inline constexpr Time kMostInputDelay = kTimeUnitsPerSecond;
inline constexpr Time kMostRoundTrip = 60 * kTimeUnitsPerSecond;

using Nonce = std::array<std::uint8_t, kNonceBytes>;
using Point = std::array<std::uint8_t, kPointBytes>;
using Confirmation = std::array<std::uint8_t, kConfirmationBytes>;

enum class Role : std::uint8_t { Player = 1, Watcher = 2 };
enum class EditionId : std::uint8_t { English = 1, Italian = 2 };

// Why a host turned a guest away.
enum class Refusal : std::uint8_t {
  OtherVersion = 1,
  OtherEdition = 2,
  WrongCode = 3,
  SeatTaken = 4,  // the host has its guest already; watching is still open
  Full = 5,       // every watcher's place is taken
  TooManyTries = 6,
};

// A peer not heard from for this long is gone.
inline constexpr std::uint32_t kPeerSilenceLimitMs = 3000;
// A watcher's link is quiet by design (a feed every 2 s, a ping when that stops), so its host and
// it wait longer before giving each other up; the players' own limit is unchanged.
inline constexpr std::uint32_t kWatcherSilenceLimitMs = 5000;

inline constexpr std::uint32_t silenceLimitMs(Role role) {
  return role == Role::Watcher ? kWatcherSilenceLimitMs : kPeerSilenceLimitMs;
}

// Why a host cut a connection, in ENet's disconnect data: a guest can say what happened.
enum class CutReason : std::uint32_t {
  None = 0,
  Full = 1,        // no slot for it: the host, or its address's share, is full
  TooSlow = 2,     // the exchange was not done by the deadline
  Silent = 3,      // nothing heard from it for a while
  Malformed = 4,   // it sent a malformed message, or one out of turn
  Backlog = 5,     // it could not keep up
};

// Guest to host: who it is, and its half of the exchange's nonces.
struct Hello {
  std::uint16_t version = kProtocolVersion;
  EditionId edition = EditionId::English;
  Role role = Role::Player;
  Nonce nonce{};
};
// Host to guest: its half of the nonces and its point of the key exchange.
struct Challenge {
  Nonce nonce{};
  Point point{};
};
// Guest to host: the guest's point, and its confirmation that it derived the keys.
struct Answer {
  Point point{};
  Confirmation confirmation{};
};
// Host to guest: accepted as `role`, with the host's own confirmation of the keys.
struct Welcome {
  Role role = Role::Player;
  Confirmation confirmation{};
};
struct Refused {
  Refusal reason = Refusal::WrongCode;
};
// Between the players, either way: one of the game's own datagrams, on the lane that may lose,
// repeat or reorder them.
struct GameDatagram {
  std::vector<std::uint8_t> bytes;  // 1 to kMaxMatchBytes
};
// Host to a watcher: one of the game's messages for watchers, on the lane that keeps them whole
// and in order.
struct WatcherMessage {
  std::vector<std::uint8_t> bytes;  // 1 to kMaxMatchBytes
};
// Host to an admitted peer, answered at once: a round trip's sample, and how the clocks stand.
struct Ping {
  std::uint32_t sequence = 0;
};
struct Pong {
  std::uint32_t sequence = 0;
  std::int64_t at = 0;  // the answering machine's steady clock, in microseconds
};
// Host to a player or a watcher: the match's input delay, and when its game time 0 is on the
// receiver's own steady clock.
struct MatchStart {
  Time inputDelay = 0;
  std::int64_t startsAt = 0;  // microseconds of the receiver's steady clock
  Time roundTrip = 0;         // the one the delay was chosen from, for showing beside it
};
// Host to guest: the host's game has ended normally.
struct Goodbye {};

// After Welcome every message travels sealed (sealed_channel.h); these are their plain forms.
using Message = std::variant<Hello, Challenge, Answer, Welcome, Refused, GameDatagram, WatcherMessage, Ping, Pong,
                             MatchStart, Goodbye>;

// The largest encoded message: a datagram or a watcher message of the most bytes a link carries.
std::size_t maxMessageBytes();

// Encodes a message; the message must satisfy the bounds the decoder checks.
std::vector<std::uint8_t> encode(const Message& message);
// Decodes one message, or nothing when it is malformed in any way (its length, a field out of its
// range).
std::optional<Message> decode(std::span<const std::uint8_t> bytes);

// The line a refused guest prints.
std::string describe(Refusal reason);
// Why the host cut the connection, as a guest says it; nothing for a reason no host sends.
std::optional<std::string> describe(std::uint32_t cutReason, Role role = Role::Player);

}  // namespace ironfury::net
