// Sealing with XChaCha20-Poly1305; the nonce is the message's counter, never used twice under a key.
#include "platform/net/sealed_channel.h"

#include <sodium.h>

#include <algorithm>
#include <limits>

namespace ironfury::net {

namespace {

// Seals and opens datagrams laid out as an 8-byte counter, the ciphertext and its tag. seal spends
// one counter per message and builds the nonce from it; open reads that counter back, tests it
// with fresh, decrypts, and only then records it through markOpened. Both change the SealedChannel
// they are given without a lock, so calls on one channel must not overlap. lanesOf derives a
// separate channel for each lane from one pair of keys.
static_assert(kChannelKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kSealTagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);

constexpr std::uint64_t kLastCounter = std::numeric_limits<std::uint64_t>::max();

using SealNonce = std::array<std::uint8_t, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES>;

// Puts the counter's lowest byte first and leaves the bytes after the eighth zero: 258 gives 2, 1,
// 0, 0 and so on. counterOf reads the same order back.
SealNonce nonceOf(std::uint64_t counter) {
  SealNonce nonce{};
  for (std::size_t i = 0; i < kCounterBytes; ++i) nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

std::uint64_t counterOf(std::span<const std::uint8_t> datagram) {
  std::uint64_t counter = 0;
  for (std::size_t i = 0; i < kCounterBytes; ++i) counter |= std::uint64_t{datagram[i]} << (8 * i);
  return counter;
}

// Whether a lane still takes `counter`.
bool fresh(const SealedChannel& channel, std::uint64_t counter) {
  if (counter >= channel.nextOpened) return true;
  if (!channel.anyOrder) return false;
  // With nextOpened 10, counter 7 is 2 behind the newest, 9, so bit 2 tells whether it was taken.
  // The window test must come first, since shifting by 64 or more is undefined.
  const std::uint64_t behind = channel.nextOpened - 1 - counter;
  return behind < kReorderWindow && (channel.opened >> behind & 1) == 0;
}

void markOpened(SealedChannel& channel, std::uint64_t counter) {
  if (counter < channel.nextOpened) {
    channel.opened |= std::uint64_t{1} << (channel.nextOpened - 1 - counter);
    return;
  }
  const std::uint64_t shift = counter + 1 - channel.nextOpened;
  // From nextOpened 10, counter 12 shifts by 3: counter 9 moves from bit 0 to bit 3, and bit 0
  // becomes 12's.
  channel.opened = shift >= kReorderWindow ? 0 : channel.opened << shift;
  channel.opened |= 1;
  channel.nextOpened = counter + 1;
}

ChannelKey laneKey(const ChannelKey& key, std::uint64_t lane) {
  static constexpr char kLaneContext[crypto_kdf_CONTEXTBYTES] = {'g', 'a', 'm', 'e', 'l', 'a', 'n', 'e'};
  ChannelKey out{};
  crypto_kdf_derive_from_key(out.data(), out.size(), lane, kLaneContext, key.data());
  return out;
}

SealedChannel lane(const SealedChannel& channel, std::uint64_t id, bool anyOrder) {
  SealedChannel out{laneKey(channel.sendKey, id), laneKey(channel.receiveKey, id)};
  out.anyOrder = anyOrder;
  return out;
}

}  // namespace

SealedLanes lanesOf(const SealedChannel& channel) {
  static_assert(kChannelKeyBytes == crypto_kdf_KEYBYTES);
  // Both ends must give a lane the same number to derive matching keys. The counters start at
  // zero, so a second call for the same keys would repeat nonces.
  return {lane(channel, 1, false), lane(channel, 2, true)};
}

std::vector<std::uint8_t> seal(SealedChannel& channel, std::span<const std::uint8_t> plain) {
  // The last counter is never used: the receiver could not move past it, and one more would wrap.
  if (channel.nextSent == kLastCounter) return {};
  const std::uint64_t counter = channel.nextSent++;
  const SealNonce nonce = nonceOf(counter);
  std::vector<std::uint8_t> out(kSealOverheadBytes + plain.size());
  std::copy_n(nonce.begin(), kCounterBytes, out.begin());
  unsigned long long sealedBytes = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kCounterBytes, &sealedBytes, plain.data(), plain.size(),
                                             nullptr, 0, nullptr, nonce.data(), channel.sendKey.data());
  return out;
}

std::optional<std::vector<std::uint8_t>> open(SealedChannel& channel, std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kSealOverheadBytes || !fresh(channel, counterOf(datagram))) {
    ++channel.dropped;
    return std::nullopt;
  }
  const std::uint64_t counter = counterOf(datagram);
  const SealNonce nonce = nonceOf(counter);
  std::vector<std::uint8_t> plain(datagram.size() - kSealOverheadBytes);
  unsigned long long plainBytes = 0;
  const std::span<const std::uint8_t> sealed = datagram.subspan(kCounterBytes);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plainBytes, nullptr, sealed.data(), sealed.size(),
                                                 nullptr, 0, nonce.data(), channel.receiveKey.data()) != 0) {
    ++channel.dropped;
    return std::nullopt;
  }
  // Recorded only after the tag has verified; otherwise a forged high counter would make the
  // genuine datagrams below it be refused.
  markOpened(channel, counter);
  return plain;
}

}  // namespace ironfury::net
