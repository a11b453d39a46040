// Encoding and decoding the network messages; every field is checked against its range.
#include "platform/net/messages.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace ironfury::net {

namespace {

enum class Type : std::uint8_t {
  Hello = 1,
  Challenge,
  Answer,
  Welcome,
  Refused,
  Keys,
  PictureChange,
  SoundRecords,
  SoundCut,
  Goodbye,
};

constexpr int kCompressionLevel = 1;  // pictures change 60 times a second: speed over size
constexpr std::size_t kPictureHeaderBytes = 1 + 4 * 2;
constexpr std::size_t kRecordBytes = 8 + 2 + 2;
// Far beyond any run, and still exact in a double.
constexpr std::int64_t kLatestPeriod = std::int64_t{1} << 52;
constexpr Time kLatestTime = std::int64_t{1} << 62;

class Writer {
 public:
  explicit Writer(Type type) { out_.push_back(static_cast<std::uint8_t>(type)); }
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void i64(std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(u >> (8 * i)));
  }
  template <std::size_t N>
  void bytes(const std::array<std::uint8_t, N>& a) {
    out_.insert(out_.end(), a.begin(), a.end());
  }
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
  std::size_t left() const { return in_.size() - at_; }
  std::uint8_t u8() {
    if (at_ >= in_.size()) {
      ok_ = false;
      return 0;
    }
    return in_[at_++];
  }
  std::uint16_t u16() {
    const std::uint16_t lo = u8();
    return static_cast<std::uint16_t>(lo | (u8() << 8));
  }
  std::int64_t i64() {
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(u8()) << (8 * i);
    return static_cast<std::int64_t>(u);
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> bytes() {
    std::array<std::uint8_t, N> a{};
    if (left() < N) {
      ok_ = false;
      return a;
    }
    std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(at_), N, a.begin());
    at_ += N;
    return a;
  }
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

bool validRole(std::uint8_t r) { return r == 1 || r == 2; }
bool validEdition(std::uint8_t e) { return e == 1 || e == 2; }
bool validRefusal(std::uint8_t r) { return r >= 1 && r <= 6; }

bool validKey(const KeyText& key) {
  if (key.size() == 1) return key[0] != '\0';
  return key.size() == 2 && key[0] == '\0';
}

bool validRect(int x, int y, int width, int height) {
  return width > 0 && height > 0 && x >= 0 && y >= 0 && x + width <= kScreenWidth && y + height <= kScreenHeight;
}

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
  std::vector<std::uint8_t> operator()(const Keys& m) const {
    Writer w(Type::Keys);
    w.u8(static_cast<std::uint8_t>(m.keys.size()));
    for (const KeyText& key : m.keys) {
      w.u8(static_cast<std::uint8_t>(key.size()));
      for (const char c : key) w.u8(static_cast<std::uint8_t>(c));
    }
    return std::move(w.out());
  }
  std::vector<std::uint8_t> operator()(const PictureChange& m) const {
    Writer w(Type::PictureChange);
    w.u16(static_cast<std::uint16_t>(m.x));
    w.u16(static_cast<std::uint16_t>(m.y));
    w.u16(static_cast<std::uint16_t>(m.width));
    w.u16(static_cast<std::uint16_t>(m.height));
    std::vector<std::uint8_t>& out = w.out();
    uLongf packed = compressBound(static_cast<uLong>(m.pixels.size()));
    out.resize(kPictureHeaderBytes + packed);
    const int status = compress2(out.data() + kPictureHeaderBytes, &packed, m.pixels.data(),
                                 static_cast<uLong>(m.pixels.size()), kCompressionLevel);
    // With a whole bound's room and a fixed level only zlib's own allocation can fail: that is
    // the same failure as the buffer's above, and no half-written picture may leave.
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (status != Z_OK) throw std::runtime_error("picture compression failed");
    out.resize(kPictureHeaderBytes + packed);
    return std::move(out);
  }
  std::vector<std::uint8_t> operator()(const SoundRecords& m) const {
    Writer w(Type::SoundRecords);
    w.u8(static_cast<std::uint8_t>(m.records.size()));
    for (const SoundRecords::Record& r : m.records) {
      w.i64(r.startPeriod);
      w.u16(r.divisor);
      w.u16(r.periods);
    }
    return std::move(w.out());
  }
  std::vector<std::uint8_t> operator()(const SoundCut& m) const {
    Writer w(Type::SoundCut);
    w.i64(m.at);
    return std::move(w.out());
  }
  std::vector<std::uint8_t> operator()(const Goodbye&) const { return std::move(Writer(Type::Goodbye).out()); }
};

std::optional<Message> decodeKeys(Reader& r) {
  Keys m;
  const std::size_t count = r.u8();
  if (count == 0 || count > kMaxKeysPerMessage) return std::nullopt;
  for (std::size_t i = 0; i < count && r.ok(); ++i) {
    const std::size_t length = r.u8();
    if (length == 0 || length > 2 || r.left() < length) return std::nullopt;
    KeyText key;
    for (std::size_t j = 0; j < length; ++j) key.push_back(static_cast<char>(r.u8()));
    if (!validKey(key)) return std::nullopt;
    m.keys.push_back(std::move(key));
  }
  if (!r.done()) return std::nullopt;
  return m;
}

std::optional<Message> decodePicture(Reader& r) {
  PictureChange m;
  m.x = r.u16();
  m.y = r.u16();
  m.width = r.u16();
  m.height = r.u16();
  if (!r.ok() || !validRect(m.x, m.y, m.width, m.height)) return std::nullopt;
  const std::span<const std::uint8_t> packed = r.rest();
  if (packed.size() > compressBound(kScreenWidth * kScreenHeight)) return std::nullopt;
  m.pixels.resize(static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height));
  uLongf unpacked = static_cast<uLongf>(m.pixels.size());
  uLong consumed = static_cast<uLong>(packed.size());
  // Exactly the rectangle, and nothing after the compressed stream.
  if (uncompress2(m.pixels.data(), &unpacked, packed.data(), &consumed) != Z_OK || unpacked != m.pixels.size() ||
      consumed != packed.size()) {
    return std::nullopt;
  }
  if (std::any_of(m.pixels.begin(), m.pixels.end(), [](std::uint8_t c) { return c >= kColourCount; })) {
    return std::nullopt;
  }
  return m;
}

std::optional<Message> decodeRecords(Reader& r) {
  SoundRecords m;
  const std::size_t count = r.u8();
  if (count == 0 || count > kMaxRecordsPerMessage || r.left() != count * kRecordBytes) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    SoundRecords::Record rec;
    rec.startPeriod = r.i64();
    rec.divisor = r.u16();
    rec.periods = r.u16();
    if (rec.startPeriod < 0 || rec.startPeriod > kLatestPeriod) return std::nullopt;
    m.records.push_back(rec);
  }
  return m;
}

template <typename M>
std::optional<Message> ifDone(const Reader& r, M&& m) {
  if (!r.done()) return std::nullopt;
  return Message{std::forward<M>(m)};
}

}  // namespace

std::size_t maxMessageBytes() { return kPictureHeaderBytes + compressBound(kScreenWidth * kScreenHeight); }

std::vector<std::uint8_t> encode(const Message& message) { return std::visit(Encoder{}, message); }

std::optional<Message> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > maxMessageBytes()) return std::nullopt;
  Reader r(bytes.subspan(1));
  switch (static_cast<Type>(bytes[0])) {
    case Type::Hello: {
      Hello m;
      m.version = r.u16();
      const std::uint8_t edition = r.u8();
      const std::uint8_t role = r.u8();
      m.nonce = r.bytes<kNonceBytes>();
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
    case Type::Keys:
      return decodeKeys(r);
    case Type::PictureChange:
      return decodePicture(r);
    case Type::SoundRecords:
      return decodeRecords(r);
    case Type::SoundCut: {
      const Time at = r.i64();
      if (at < 0 || at > kLatestTime) return std::nullopt;
      return ifDone(r, SoundCut{at});
    }
    case Type::Goodbye:
      return ifDone(r, Goodbye{});
  }
  return std::nullopt;
}

std::string describe(Refusal reason) {
  switch (reason) {
    case Refusal::OtherVersion:
      return "the host runs another version of the network protocol";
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
  return "refused";
}

}  // namespace ironfury::net

namespace ironfury::net {

std::optional<std::string> describe(std::uint32_t cutReason) {
  switch (static_cast<CutReason>(cutReason)) {
    case CutReason::Full:
      return "the host is full";
    case CutReason::TooSlow:
      return "the host dropped you: the handshake took too long";
    case CutReason::Silent:
      return "the host dropped you: nothing heard from you for " + std::to_string(kPeerSilenceLimitMs / 1000) + " s";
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
