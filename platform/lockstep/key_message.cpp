// The key stream datagram's wire form: small varints, times as microseconds, keys as deltas.
#include "platform/lockstep/key_message.h"

#include "platform/lockstep/wire.h"

namespace ironfury::lockstep {

namespace {

using wire::Reader;
using wire::Writer;

constexpr std::uint8_t kMagic = 0xA7;
constexpr std::uint64_t kTimeLimit = static_cast<std::uint64_t>(kLatestMicrosecond);

// The order of the fields is the format: readSection must take them in the same order. The counts
// and lengths go out as single bytes unchecked, so the sender keeps them within the limits the
// reader enforces.
void writeSection(Writer& w, const StreamSection& s) {
  w.byte(s.seat);
  w.varint(static_cast<std::uint64_t>(s.below));
  w.varint(s.firstSeq);
  w.byte(static_cast<std::uint8_t>(s.keys.size()));
  Microseconds last = 0;
  for (const StampedKey& k : s.keys) {
    // Keys at 1000 and 1500 go out as 1000 and 500. The keys must be in time order: a step back
    // would turn into a huge unsigned value that the reader refuses.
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
  // The first number alone may be in range while the last key's is not, so the end of the run is
  // checked too.
  if (s.firstSeq + *count > kMostKeys) return std::nullopt;
  Microseconds at = 0;
  for (int i = 0; i < *count; ++i) {
    const auto delta = r.varint(kTimeLimit);
    const auto length = r.byte();
    if (!delta || !length || *length > kLongestKeyText) return std::nullopt;
    at += static_cast<Microseconds>(*delta);
    // Checked after each key, so the sum never grows past two in-range values before it is
    // refused, and the times stay in order because no delta is negative.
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

void writeChecks(wire::Writer& w, std::uint32_t firstCheck, const std::vector<std::uint64_t>& hashes) {
  w.varint(firstCheck);
  w.byte(static_cast<std::uint8_t>(hashes.size()));
  for (const std::uint64_t h : hashes) w.word64(h);
}

// Appends to `hashes` and may leave some there when it fails, so a caller drops the result on
// false, as decode does.
bool readChecks(wire::Reader& r, std::uint32_t& firstCheck, std::vector<std::uint64_t>& hashes) {
  const auto first = r.varint(kMostKeys);
  const auto count = r.byte();
  if (!first || !count || *count > kMaxHashesPerMessage) return false;
  firstCheck = static_cast<std::uint32_t>(*first);
  for (int i = 0; i < *count; ++i) {
    const auto h = r.word64();
    if (!h) return false;
    hashes.push_back(*h);
  }
  return true;
}

std::vector<std::uint8_t> encode(const KeyMessage& m) {
  Writer w;
  w.byte(kMagic);
  w.byte(kKeyMessageVersion);
  w.byte(static_cast<std::uint8_t>(m.sections.size()));
  for (const StreamSection& s : m.sections) writeSection(w, s);
  // The acks carry no count: decode reads as many as a fresh KeyMessage holds, so both sides must
  // agree on that number.
  for (const StreamAck& a : m.acks) {
    w.varint(a.count);
    w.varint(static_cast<std::uint64_t>(a.below));
  }
  writeChecks(w, m.firstCheck, m.hashes);
  // The buffer is a member of the writer, so without the move it would be copied.
  return std::move(w.out);
}

std::optional<KeyMessage> decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  KeyMessage m;
  const auto magic = r.byte();
  const auto version = r.byte();
  const auto sections = r.byte();
  // An empty optional equals no value, so a datagram too short for the first two bytes fails here
  // as well. Zero sections is accepted: such a message carries just acks and checks.
  if (magic != kMagic || version != kKeyMessageVersion || !sections || *sections > kSeats) return std::nullopt;
  for (int i = 0; i < *sections; ++i) {
    auto s = readSection(r);
    if (!s) return std::nullopt;
    // A seat may appear once in a message; a second section for it refuses the whole datagram, not
    // just that section.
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
  // Bytes left over after the checks refuse the message too, so a datagram is taken whole or not
  // at all.
  if (!readChecks(r, m.firstCheck, m.hashes) || !r.done()) return std::nullopt;
  return m;
}

}  // namespace ironfury::lockstep
