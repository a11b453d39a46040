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

#include "display/keyboard.h"
#include "display/screen.h"
#include "display/sound.h"

namespace ironfury::net {

inline constexpr std::uint16_t kProtocolVersion = 1;
inline constexpr std::size_t kNonceBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kProofBytes = 32;
inline constexpr std::size_t kMaxKeysPerMessage = 16;
inline constexpr std::size_t kMaxRecordsPerMessage = 64;

using Nonce = std::array<std::uint8_t, kNonceBytes>;
using Salt = std::array<std::uint8_t, kSaltBytes>;
using Proof = std::array<std::uint8_t, kProofBytes>;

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

// Guest to host: who it is and the nonce the host's proof will cover.
struct Hello {
  std::uint16_t version = kProtocolVersion;
  EditionId edition = EditionId::English;
  Role role = Role::Player;
  Nonce nonce{};
};
// Host to guest: the salt the code is stretched with, and the nonce the guest must prove over.
struct Challenge {
  Salt salt{};
  Nonce nonce{};
};
// Guest to host: a keyed hash over both nonces and the hello, with the key from the code.
struct ProofOfCode {
  Proof proof{};
};
// Host to guest: accepted as `role`, with the host's own proof that it knows the code.
struct Welcome {
  Role role = Role::Player;
  Proof proof{};
};
struct Refused {
  Refusal reason = Refusal::WrongCode;
};
// Guest to host: key texts in the order typed.
struct Keys {
  std::vector<KeyText> keys;
};
// Host to guest: the pixels of one rectangle of the screen, row by row.
struct PictureChange {
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // width x height colour numbers
};
// Host to guest: records as the host's sound output took them.
struct SoundRecords {
  struct Record {
    std::int64_t startPeriod = 0;
    std::uint16_t divisor = 0;
    std::uint16_t periods = 0;
  };
  std::vector<Record> records;
};
// Host to guest: everything sounding is silenced at this host time (a zero-length tone).
struct SoundCut {
  Time at = 0;
};
// Host to guest: the host's game has ended normally.
struct Goodbye {};

using Message =
    std::variant<Hello, Challenge, ProofOfCode, Welcome, Refused, Keys, PictureChange, SoundRecords, SoundCut, Goodbye>;

// The largest encoded message: a whole picture that compresses worse than not at all.
std::size_t maxMessageBytes();

// Encodes a message; the message must satisfy the bounds the decoder checks.
std::vector<std::uint8_t> encode(const Message& message);
// Decodes one message, or nothing when it is malformed in any way (its length, a field out of its
// range, a picture that does not decompress to exactly its rectangle).
std::optional<Message> decode(std::span<const std::uint8_t> bytes);

// The line a refused guest prints.
std::string describe(Refusal reason);

}  // namespace ironfury::net
