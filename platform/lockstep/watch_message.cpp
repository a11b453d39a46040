// The watcher message's wire form: times as small signed steps from the sender's real time, keys
// as steps from the one before, a printable key in one byte.
#include "platform/lockstep/watch_message.h"

#include "platform/lockstep/wire.h"

namespace ironfury::lockstep {

namespace {

using wire::Reader;
using wire::varintBytes;
using wire::Writer;

// Writes and reads watcher messages, and counts their bytes beforehand so that a packer knows when
// one is full. encodeWatch() and decodeWatch() go through the same fields in the same order,
// section by section, with times relative to sentAt. watchKeyBytes() and watchFrameBytes() have to
// follow any change to the writing, or messages could outgrow the limit that decodeWatch()
// enforces.
constexpr std::uint8_t kMagic = 0xA8;
constexpr std::uint64_t kTimeLimit = static_cast<std::uint64_t>(kLatestMicrosecond);
// A key's first byte below this is its length (the bytes follow); from it on, the key itself.
constexpr std::uint8_t kFirstPlainKey = kLongestKeyText + 1;
// A section's key count takes at most this many bytes (kMaxWatchKeysPerSection fits).
constexpr std::size_t kCountBytes = 2;

// Folds the sign into the lowest bit so small steps either way stay short: 0, -1, 1, -2 become 0,
// 1, 2, 3.
std::uint64_t zigzag(Microseconds d) { return (static_cast<std::uint64_t>(d) << 1) ^ static_cast<std::uint64_t>(d >> 63); }
// Undoes zigzag(): 3 halves to 1, and its odd bit flips all bits, giving -2.
Microseconds unzigzag(std::uint64_t z) { return static_cast<Microseconds>(z >> 1) ^ -static_cast<Microseconds>(z & 1); }

// A single character with a lower byte value would be read back as a length, so it is written with
// a length before it.
bool plain(const KeyText& text) { return text.size() == 1 && static_cast<std::uint8_t>(text[0]) >= kFirstPlainKey; }
std::size_t textBytes(const KeyText& text) { return plain(text) ? 1 : 1 + text.size(); }

// The text may be at most kLongestKeyText long: a greater length would read back as a plain key.
// An empty text is a single zero byte.
void writeText(Writer& w, const KeyText& text) {
  if (!plain(text)) w.byte(static_cast<std::uint8_t>(text.size()));
  for (const char c : text) w.byte(static_cast<std::uint8_t>(c));
}

std::optional<KeyText> readText(Reader& r) {
  const auto first = r.byte();
  if (!first) return std::nullopt;
  if (*first >= kFirstPlainKey) return KeyText(1, static_cast<char>(*first));
  KeyText text;
  for (int i = 0; i < *first; ++i) {
    const auto b = r.byte();
    if (!b) return std::nullopt;
    text.push_back(static_cast<char>(*b));
  }
  return text;
}

// A time given as a signed step from `from`, refused outside 0 to the latest.
std::optional<Microseconds> readStep(Reader& r, Microseconds from) {
  // zigzag() doubles a step, so this admits kTimeLimit either way, and bounds the step before it
  // is added.
  const auto z = r.varint(2 * kTimeLimit + 1);
  if (!z) return std::nullopt;
  const Microseconds t = from + unzigzag(*z);
  if (t < 0 || t > kLatestMicrosecond) return std::nullopt;
  return t;
}

void writeSection(Writer& w, Microseconds sentAt, const StreamSection& s) {
  w.byte(s.seat);
  w.varint(zigzag(s.below - sentAt));
  w.varint(s.firstSeq);
  w.varint(s.keys.size());
  Microseconds last = sentAt;
  for (std::size_t i = 0; i < s.keys.size(); ++i) {
    const StampedKey& k = s.keys[i];
    // The first key may lie before sentAt, so its step is signed; later ones are not, so a
    // section's keys must be in time order. With sentAt 1000 and keys at 940 and 955, the steps
    // are written as 119 and 15.
    w.varint(i == 0 ? zigzag(k.at - last) : static_cast<std::uint64_t>(k.at - last));
    last = k.at;
    writeText(w, k.text);
  }
}

std::optional<StreamSection> readSection(Reader& r, Microseconds sentAt) {
  StreamSection s;
  const auto seat = r.byte();
  if (!seat || *seat >= kSeats) return std::nullopt;
  const auto below = readStep(r, sentAt);
  const auto firstSeq = r.varint(kMostKeys);
  const auto count = r.varint(kMaxWatchKeysPerSection);
  // The last key's number is bounded as well as the first. Both parts were bounded when read, so
  // their sum cannot wrap.
  if (!below || !firstSeq || !count || *firstSeq + *count > kMostKeys) return std::nullopt;
  s.seat = *seat;
  s.below = *below;
  s.firstSeq = static_cast<std::uint32_t>(*firstSeq);
  Microseconds at = sentAt;
  for (std::uint64_t i = 0; i < *count; ++i) {
    if (i == 0) {
      const auto first = readStep(r, sentAt);
      if (!first) return std::nullopt;
      at = *first;
    } else {
      const auto step = r.varint(kTimeLimit);
      if (!step) return std::nullopt;
      at += static_cast<Microseconds>(*step);
      // Checked after every step, so the running time never gets more than one step past the
      // latest.
      if (at > kLatestMicrosecond) return std::nullopt;
    }
    auto text = readText(r);
    if (!text) return std::nullopt;
    s.keys.push_back({at, std::move(*text)});
  }
  return s;
}

}  // namespace

// Counts just what writeSection() writes for the key: a later plain key 200 after the one before
// takes two bytes for the step and one for the text.
std::size_t watchKeyBytes(Microseconds after, bool first, const StampedKey& key) {
  const std::uint64_t step = first ? zigzag(key.at - after) : static_cast<std::uint64_t>(key.at - after);
  return varintBytes(step) + textBytes(key.text);
}

std::size_t watchFrameBytes(const WatchMessage& m) {
  // The 3 are the magic, the version and the number of sections.
  std::size_t n = 3 + varintBytes(static_cast<std::uint64_t>(m.sentAt));
  for (const StreamSection& s : m.sections) {
    // The key count is not known yet, so it is taken at its longest; the 1 is the seat.
    n += 1 + varintBytes(zigzag(s.below - m.sentAt)) + varintBytes(s.firstSeq) + kCountBytes;
  }
  return n + varintBytes(m.firstCheck) + 1 + 8 * m.hashes.size();
}

// Checks no limits: the caller keeps the message within what decodeWatch() accepts, as
// packWatchMessages() does by counting bytes.
std::vector<std::uint8_t> encodeWatch(const WatchMessage& m) {
  Writer w;
  w.byte(kMagic);
  w.byte(kWatchMessageVersion);
  w.varint(static_cast<std::uint64_t>(m.sentAt));
  w.byte(static_cast<std::uint8_t>(m.sections.size()));
  for (const StreamSection& s : m.sections) writeSection(w, m.sentAt, s);
  writeChecks(w, m.firstCheck, m.hashes);
  // The buffer is a member of w, so without the move it would be copied.
  return std::move(w.out);
}

std::optional<WatchMessage> decodeWatch(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxWatchMessageBytes) return std::nullopt;
  Reader r(bytes);
  WatchMessage m;
  const auto magic = r.byte();
  const auto version = r.byte();
  const auto sentAt = r.varint(kTimeLimit);
  const auto sections = r.byte();
  // An optional left empty by a short message differs from any value, so magic and version need no
  // test of their own.
  if (magic != kMagic || version != kWatchMessageVersion || !sentAt || !sections || *sections > kSeats) {
    return std::nullopt;
  }
  m.sentAt = static_cast<Microseconds>(*sentAt);
  for (int i = 0; i < *sections; ++i) {
    auto s = readSection(r, m.sentAt);
    if (!s) return std::nullopt;
    for (const StreamSection& before : m.sections) {
      // A seat given twice would leave two bounds and two runs of keys for one stream.
      if (before.seat == s->seat) return std::nullopt;
    }
    m.sections.push_back(std::move(*s));
  }
  // Bytes left over refuse the whole message, even when all before them read well.
  if (!readChecks(r, m.firstCheck, m.hashes) || !r.done()) return std::nullopt;
  return m;
}

}  // namespace ironfury::lockstep
