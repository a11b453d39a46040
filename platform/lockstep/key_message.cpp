// The key stream datagram's wire form: small varints, times as microseconds, keys as deltas.
#include "platform/lockstep/key_message.h"

namespace ironfury::lockstep {

namespace {

constexpr std::uint8_t kMagic = 0xA7;
constexpr int kLongestVarint = 9;

class Writer {
 public:
  void byte(std::uint8_t b) { out.push_back(b); }
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      byte(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    byte(static_cast<std::uint8_t>(v));
  }
  void word64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> out;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  std::optional<std::uint8_t> byte() {
    if (at_ >= in_.size()) return std::nullopt;
    return in_[at_++];
  }
  std::optional<std::uint64_t> varint(std::uint64_t limit) {
    std::uint64_t v = 0;
    for (int i = 0; i < kLongestVarint; ++i) {
      const auto b = byte();
      if (!b) return std::nullopt;
      v |= std::uint64_t{*b & 0x7Fu} << (7 * i);
      if ((*b & 0x80) == 0) {
        if (v > limit) return std::nullopt;
        return v;
      }
    }
    return std::nullopt;
  }
  std::optional<std::uint64_t> word64() {
    if (in_.size() - at_ < 8) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{in_[at_++]} << (8 * i);
    return v;
  }
  bool done() const { return at_ == in_.size(); }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
};

constexpr std::uint64_t kTimeLimit = static_cast<std::uint64_t>(kLatestMicrosecond);

void writeSection(Writer& w, const StreamSection& s) {
  w.byte(s.seat);
  w.varint(static_cast<std::uint64_t>(s.below));
  w.varint(s.firstSeq);
  w.byte(static_cast<std::uint8_t>(s.keys.size()));
  Microseconds last = 0;
  for (const StampedKey& k : s.keys) {
    w.varint(static_cast<std::uint64_t>(k.at - last));
    last = k.at;
    w.byte(static_cast<std::uint8_t>(k.text.size()));
    for (const char c : k.text) w.byte(static_cast<std::uint8_t>(c));
  }
}

std::optional<StreamSection> readSection(Reader& r) {
  StreamSection s;
  const auto seat = r.byte();
  const auto below = r.varint(kTimeLimit);
  const auto firstSeq = r.varint(kMostKeys);
  const auto count = r.byte();
  if (!seat || *seat >= kSeats || !below || !firstSeq || !count || *count > kMaxKeysPerSection) return std::nullopt;
  s.seat = *seat;
  s.below = static_cast<Microseconds>(*below);
  s.firstSeq = static_cast<std::uint32_t>(*firstSeq);
  if (s.firstSeq + *count > kMostKeys) return std::nullopt;
  Microseconds at = 0;
  for (int i = 0; i < *count; ++i) {
    const auto delta = r.varint(kTimeLimit);
    const auto length = r.byte();
    if (!delta || !length || *length > kLongestKeyText) return std::nullopt;
    at += static_cast<Microseconds>(*delta);
    if (at > kLatestMicrosecond) return std::nullopt;
    StampedKey key{at, {}};
    for (int c = 0; c < *length; ++c) {
      const auto b = r.byte();
      if (!b) return std::nullopt;
      key.text.push_back(static_cast<char>(*b));
    }
    s.keys.push_back(std::move(key));
  }
  return s;
}

}  // namespace

std::vector<std::uint8_t> encode(const KeyMessage& m) {
  Writer w;
  w.byte(kMagic);
  w.byte(kKeyMessageVersion);
  w.byte(static_cast<std::uint8_t>(m.sections.size()));
  for (const StreamSection& s : m.sections) writeSection(w, s);
  for (const StreamAck& a : m.acks) {
    w.varint(a.count);
    w.varint(static_cast<std::uint64_t>(a.below));
  }
  w.varint(m.firstCheck);
  w.byte(static_cast<std::uint8_t>(m.hashes.size()));
  for (const std::uint64_t h : m.hashes) w.word64(h);
  return std::move(w.out);
}

std::optional<KeyMessage> decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  KeyMessage m;
  const auto magic = r.byte();
  const auto version = r.byte();
  const auto sections = r.byte();
  if (magic != kMagic || version != kKeyMessageVersion || !sections || *sections > kSeats) return std::nullopt;
  for (int i = 0; i < *sections; ++i) {
    auto s = readSection(r);
    if (!s) return std::nullopt;
    for (const StreamSection& before : m.sections) {
      if (before.seat == s->seat) return std::nullopt;
    }
    m.sections.push_back(std::move(*s));
  }
  for (StreamAck& a : m.acks) {
    const auto count = r.varint(kMostKeys);
    const auto below = r.varint(kTimeLimit);
    if (!count || !below) return std::nullopt;
    a = {static_cast<std::uint32_t>(*count), static_cast<Microseconds>(*below)};
  }
  const auto firstCheck = r.varint(kMostKeys);
  const auto hashes = r.byte();
  if (!firstCheck || !hashes || *hashes > kMaxHashesPerMessage) return std::nullopt;
  m.firstCheck = static_cast<std::uint32_t>(*firstCheck);
  for (int i = 0; i < *hashes; ++i) {
    const auto h = r.word64();
    if (!h) return std::nullopt;
    m.hashes.push_back(*h);
  }
  if (!r.done()) return std::nullopt;
  return m;
}

}  // namespace ironfury::lockstep
