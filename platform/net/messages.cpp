// Encoding and decoding the network messages; every field is checked against its range.
#include "platform/net/messages.h"

#include <algorithm>
#include <limits>

namespace ironfury::net {

namespace {

// Turns a message into bytes and back: one type byte, then the fields in a fixed order, low byte
// first, with no lengths or padding. encode picks an Encoder overload through std::visit, and the
// overload fills a Writer; decode switches on the type byte, reads the rest through a Reader and
// hands back a message if the fields pass their checks and no byte is missing or left over. Both
// ends must agree on field order and on these numbers, which count up from Hello, so inserting a
// type in the middle renumbers those after it. The two describe functions turn refusals and cut
// reasons into lines for the guest's user.
enum class Type : std::uint8_t {
  Hello = 1,
  Challenge,
  Answer,
  Welcome,
  Refused,
  GameDatagram,
  WatcherMessage,
  Ping,
  Pong,
  MatchStart,
  Goodbye,
};

class Writer {
 public:
  // The type goes in with construction, so it is the first byte of whatever the caller writes
  // next.
  explicit Writer(Type type) { out_.push_back(static_cast<std::uint8_t>(type)); }
  void u8(std::uint8_t v) { out_.push_back(v); }
  // Low byte first on any machine, since it shifts values rather than copying memory: version 3
  // becomes 03 00.
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void i64(std::int64_t v) {
    // Shifting the unsigned form carries the sign bits along as plain bits: -1 goes out as eight
    // FF bytes.
    const auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(u >> (8 * i)));
  }
  template <std::size_t N>
  void bytes(const std::array<std::uint8_t, N>& a) {
    out_.insert(out_.end(), a.begin(), a.end());
  }
  // Writes no length, so this must be a message's last field; the reader takes everything up to
  // the end.
  void rest(const std::vector<std::uint8_t>& v) { out_.insert(out_.end(), v.begin(), v.end()); }
  // A reference, so the encoders need std::move to hand the buffer over instead of copying it.
  std::vector<std::uint8_t>& out() { return out_; }

 private:
  std::vector<std::uint8_t> out_;
};

// Reads fields in order; any read past the end marks the message bad.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && at_ == in_.size(); }
  // Cannot wrap below zero: at_ never passes the size, as each read checks first or stops exactly
  // at the end.
  std::size_t left() const { return in_.size() - at_; }
  // A read past the end yields 0 and clears ok_ for good, so decode can read all its fields and
  // test once at the end.
  std::uint8_t u8() {
    if (at_ >= in_.size()) {
      ok_ = false;
      return 0;
    }
    return in_[at_++];
  }
  std::uint16_t u16() {
    // The low byte is read in a statement of its own because the two operands of | may be
    // evaluated in either order, which could swap the bytes. u32 does the same with its halves.
    const std::uint16_t lo = u8();
    return static_cast<std::uint16_t>(lo | (u8() << 8));
  }
  std::uint32_t u32() {
    const std::uint32_t lo = u16();
    return lo | (std::uint32_t{u16()} << 16);
  }
  std::int64_t i64() {
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(u8()) << (8 * i);
    return static_cast<std::int64_t>(u);
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> bytes() {
    std::array<std::uint8_t, N> a{};
    // All or nothing: a short array marks the message bad and yields zeros, without reading the
    // bytes that are there.
    if (left() < N) {
      ok_ = false;
      return a;
    }
    std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(at_), N, a.begin());
    at_ += N;
    return a;
  }
  // A view into the caller's buffer, not a copy; it leaves nothing unread, so done() holds
  // afterwards if no earlier read failed.
  std::span<const std::uint8_t> rest() {
    const auto r = in_.subspan(at_);
    at_ = in_.size();
    return r;
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// These ranges mirror the enums in messages.h and are tested before the cast, so no unnamed value
// gets into a message. A new enumerator must be added here too, or decode refuses it.
bool validRole(std::uint8_t r) { return r == 1 || r == 2; }
bool validEdition(std::uint8_t e) { return e == 1 || e == 2; }
bool validRefusal(std::uint8_t r) { return r >= 1 && r <= 6; }

// Both ends are included, and a negative value always fails.
bool inRange(std::int64_t v, std::int64_t most) { return v >= 0 && v <= most; }

// One overload for each alternative of Message; a type without one does not compile in encode.
// Nothing is range-checked here, so an out-of-range field is encoded and then refused by the
// receiver's decode.
struct Encoder {
  std::vector<std::uint8_t> operator()(const Hello& m) const {
    Writer w(Type::Hello);
    w.u16(m.version);
    w.u8(static_cast<std::uint8_t>(m.edition));
    w.u8(static_cast<std::uint8_t>(m.role));
    w.bytes(m.nonce);
    return std::move(w.out());
  }
  std::vector<std::uint8_t> operator()(const Challenge& m) const {
    Writer w(Type::Challenge);
    w.bytes(m.nonce);
    w.bytes(m.point);
    return std::move(w.out());
  }
  std::vector<std::uint8_t> operator()(const Answer& m) const {
    Writer w(Type::Answer);
    w.bytes(m.point);
    w.bytes(m.confirmation);
    return std::move(w.out());
  }
  std::vector<std::uint8_t> operator()(const Welcome& m) const {
    Writer w(Type::Welcome);
    w.u8(static_cast<std::uint8_t>(m.role));
    w.bytes(m.confirmation);
    return std::move(w.out());
  }
  std::vector<std::uint8_t> operator()(const Refused& m) const {
    Writer w(Type::Refused);
    w.u8(static_cast<std::uint8_t>(m.reason));
    return std::move(w.out());
  }
  std::vector<std::uint8_t> operator()(const GameDatagram& m) const {
    Writer w(Type::GameDatagram);
    w.rest(m.bytes);
    return std::move(w.out());
  }
  std::vector<std::uint8_t> operator()(const WatcherMessage& m) const {
    Writer w(Type::WatcherMessage);
    w.rest(m.bytes);
    return std::move(w.out());
  }
  std::vector<std::uint8_t> operator()(const Ping& m) const {
    Writer w(Type::Ping);
    w.u32(m.sequence);
    return std::move(w.out());
  }
  std::vector<std::uint8_t> operator()(const Pong& m) const {
    Writer w(Type::Pong);
    w.u32(m.sequence);
    w.i64(m.at);
    return std::move(w.out());
  }
  std::vector<std::uint8_t> operator()(const MatchStart& m) const {
    Writer w(Type::MatchStart);
    w.i64(m.inputDelay);
    w.i64(m.startsAt);
    w.i64(m.roundTrip);
    return std::move(w.out());
  }
  // The move empties the temporary Writer's buffer into the result before the temporary is
  // destroyed.
  std::vector<std::uint8_t> operator()(const Goodbye&) const { return std::move(Writer(Type::Goodbye).out()); }
};

// The game's bytes as they are: the game reads them, and refuses what it cannot.
std::optional<std::vector<std::uint8_t>> gameBytes(Reader& r) {
  const std::span<const std::uint8_t> bytes = r.rest();
  // An empty payload is refused, so a type byte alone is no game message.
  if (bytes.empty() || bytes.size() > kMaxMatchBytes) return std::nullopt;
  // Copied because the view points into the received packet, which the network code destroys after
  // decoding.
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The last gate for messages of fixed size: a Ping is 1 + 4 = 5 bytes, so 4 bytes fail on the
// short read and 6 on the byte left over.
template <typename M>
std::optional<Message> ifDone(const Reader& r, M&& m) {
  if (!r.done()) return std::nullopt;
  return Message{std::forward<M>(m)};
}

}  // namespace

// The type byte plus the game's 1200 bytes: 1201.
std::size_t maxMessageBytes() { return 1 + kMaxMatchBytes; }

std::vector<std::uint8_t> encode(const Message& message) { return std::visit(Encoder{}, message); }

std::optional<Message> decode(std::span<const std::uint8_t> bytes) {
  // The empty check must come first: the lines below take bytes[0] and skip one byte.
  if (bytes.empty() || bytes.size() > maxMessageBytes()) return std::nullopt;
  Reader r(bytes.subspan(1));
  // Casting an unknown number is well defined as the enum has a fixed underlying type; it matches
  // no case and falls to the nullopt at the end.
  switch (static_cast<Type>(bytes[0])) {
    case Type::Hello: {
      Hello m;
      m.version = r.u16();
      const std::uint8_t edition = r.u8();
      const std::uint8_t role = r.u8();
      m.nonce = r.bytes<kNonceBytes>();
      // A truncated Hello may fail here already, since missing bytes read as 0 and 0 is no valid
      // edition or role.
      if (!validEdition(edition) || !validRole(role)) return std::nullopt;
      m.edition = static_cast<EditionId>(edition);
      m.role = static_cast<Role>(role);
      return ifDone(r, m);
    }
    case Type::Challenge: {
      Challenge m;
      m.nonce = r.bytes<kNonceBytes>();
      m.point = r.bytes<kPointBytes>();
      return ifDone(r, m);
    }
    case Type::Answer: {
      Answer m;
      m.point = r.bytes<kPointBytes>();
      m.confirmation = r.bytes<kConfirmationBytes>();
      return ifDone(r, m);
    }
    case Type::Welcome: {
      const std::uint8_t role = r.u8();
      // The role is read first because it comes first on the wire; Player just fills the place
      // until the byte has been checked.
      Welcome m{Role::Player, r.bytes<kConfirmationBytes>()};
      if (!validRole(role)) return std::nullopt;
      m.role = static_cast<Role>(role);
      return ifDone(r, m);
    }
    case Type::Refused: {
      const std::uint8_t reason = r.u8();
      if (!validRefusal(reason)) return std::nullopt;
      return ifDone(r, Refused{static_cast<Refusal>(reason)});
    }
    case Type::GameDatagram: {
      std::optional<std::vector<std::uint8_t>> bytes = gameBytes(r);
      if (!bytes) return std::nullopt;
      return GameDatagram{std::move(*bytes)};
    }
    case Type::WatcherMessage: {
      std::optional<std::vector<std::uint8_t>> bytes = gameBytes(r);
      if (!bytes) return std::nullopt;
      return WatcherMessage{std::move(*bytes)};
    }
    case Type::Ping: {
      const Ping m{r.u32()};
      return ifDone(r, m);
    }
    case Type::Pong: {
      Pong m;
      m.sequence = r.u32();
      m.at = r.i64();
      // The upper bound is the type's own maximum, so this refuses negative times and nothing
      // else.
      if (!inRange(m.at, std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return ifDone(r, m);
    }
    case Type::MatchStart: {
      MatchStart m;
      m.inputDelay = r.i64();
      m.startsAt = r.i64();
      m.roundTrip = r.i64();
      // The delay may be at most one second and the round trip at most sixty; the start time just
      // has to be non-negative here, and the guest compares it with its clock.
      if (!inRange(m.inputDelay, kMostInputDelay) || !inRange(m.startsAt, std::numeric_limits<std::int64_t>::max()) ||
          !inRange(m.roundTrip, kMostRoundTrip)) {
        return std::nullopt;
      }
      return ifDone(r, m);
    }
    case Type::Goodbye:
      return ifDone(r, Goodbye{});
  }
  return std::nullopt;
}

std::string describe(Refusal reason) {
  switch (reason) {
    case Refusal::OtherVersion:
      return "the two machines run different versions of the network protocol: update the game on both";
    case Refusal::OtherEdition:
      return "the host runs the other edition of the game (ironfury or ironfury_it)";
    case Refusal::WrongCode:
      return "the join code is wrong";
    case Refusal::SeatTaken:
      return "the host already has a second player; use --watch to watch instead";
    case Refusal::Full:
      return "the host has no room for more watchers";
    case Refusal::TooManyTries:
      return "the host has seen too many wrong codes; try again in a minute";
  }
  // Reached only by a value outside the enum, which decode does not let through.
  return "refused";
}

}  // namespace ironfury::net

namespace ironfury::net {

// Takes the raw number from ENet's disconnect event, which the other end chose. None and unknown
// numbers give nothing, so the caller can put its own line in place with value_or.
std::optional<std::string> describe(std::uint32_t cutReason, Role role) {
  switch (static_cast<CutReason>(cutReason)) {
    case CutReason::Full:
      return "the host is full";
    case CutReason::TooSlow:
      return "the host dropped you: the handshake took too long";
    case CutReason::Silent:
      // The limit depends on the role: 3 s for a player, 5 s for a watcher.
      return "the host dropped you: nothing heard from you for " + std::to_string(silenceLimitMs(role) / 1000) + " s";
    case CutReason::Malformed:
      return "the host dropped you: it could not read what you sent";
    case CutReason::Backlog:
      return "the host dropped you: the connection could not keep up";
    case CutReason::None:
      break;
  }
  return std::nullopt;
}

}  // namespace ironfury::net
