// libFuzzer target: any datagram payload either decodes to a message that encodes back to the same
// message or is refused; nothing else happens. The first byte picks what the rest meets: the plain
// decoder, a sealed channel's receiving end, a lane's (the game's, in any order, or the ordered
// one) with the datagrams before it, or the key exchange as the other end's point.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/net/handshake.h"
#include "platform/net/key_exchange.h"
#include "platform/net/messages.h"
#include "platform/net/sealed_channel.h"

namespace {

using namespace ironfury;

void plainMessage(std::span<const std::uint8_t> bytes) {
  const std::optional<net::Message> message = net::decode(bytes);
  if (!message) return;
  const std::optional<net::Message> again = net::decode(net::encode(*message));
  if (!again || again->index() != message->index() || net::encode(*message) != net::encode(*again)) __builtin_trap();
  if (net::encode(*message).size() > net::maxMessageBytes()) __builtin_trap();
}

net::ExchangeKeys fixedKeys() {
  net::ExchangeKeys keys{};
  keys.guestToHost.fill(1);
  keys.hostToGuest.fill(2);
  return keys;
}

// Bytes no one sealed never open; the same bytes sealed open once, whole, and then never again.
void sealedMessage(std::span<const std::uint8_t> bytes) {
  net::SealedChannel host = net::hostChannel(fixedKeys()), guest = net::guestChannel(fixedKeys());
  if (net::open(host, bytes) || host.dropped != 1) __builtin_trap();
  const std::vector<std::uint8_t> datagram = net::seal(guest, bytes);
  const std::optional<std::vector<std::uint8_t>> plain = net::open(host, datagram);
  if (!plain || !std::equal(plain->begin(), plain->end(), bytes.begin(), bytes.end())) __builtin_trap();
  if (net::open(host, datagram)) __builtin_trap();
  plainMessage(*plain);
}

// The input as a run of counters arriving on a lane: each one opens at most once, none older than
// the lane's window behind the newest, and an ordered lane only ever moves on.
void laneRun(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  net::SealedLanes from = net::lanesOf(net::guestChannel(fixedKeys()));
  net::SealedLanes to = net::lanesOf(net::hostChannel(fixedKeys()));
  const bool game = bytes[0] & 1;
  net::SealedChannel& sending = game ? from.game : from.ordered;
  net::SealedChannel& receiving = game ? to.game : to.ordered;
  std::vector<bool> opened(256, false);
  std::uint64_t newest = 0;
  bool any = false;
  for (const std::uint8_t counter : bytes.subspan(1)) {
    sending.nextSent = counter;
    const std::vector<std::uint8_t> datagram = net::seal(sending, std::span<const std::uint8_t>(&counter, 1));
    const bool took = net::open(receiving, datagram).has_value();
    const bool fresh = !any || counter > newest || (game && !opened[counter] && newest - counter < net::kReorderWindow);
    if (took != fresh) __builtin_trap();
    if (took) {
      opened[counter] = true;
      newest = any ? std::max<std::uint64_t>(newest, counter) : counter;
      any = true;
    }
  }
}

// Any 32 bytes as the guest's point: keys or nothing, and never the keys the honest guest's gives.
void exchangePoint(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < net::kPointBytes) return;
  net::Point point{};
  std::copy_n(bytes.begin(), point.size(), point.begin());
  const net::ExchangeTerms terms{"48217730", net::Role::Player, net::EditionId::English, net::kProtocolVersion, {}, {}};
  const net::KeyShare host = net::makeShare(terms), guest = net::makeShare(terms);
  const std::optional<net::ExchangeKeys> keys = net::deriveKeys(terms, net::End::Host, host, point, host.point);
  const net::ExchangeKeys honest = *net::deriveKeys(terms, net::End::Host, host, guest.point, host.point);
  if (keys && point != guest.point && net::sameConfirmation(keys->guestConfirms, honest.guestConfirms)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = net::startCrypto();
  if (!started || size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      plainMessage(rest);
      break;
    case 1:
      sealedMessage(rest);
      break;
    case 2:
      laneRun(rest);
      break;
    default:
      exchangePoint(rest);
      break;
  }
  return 0;
}
