// Who a serving host lets in, and when it lets go: seats, codes, per-address limits and deadlines,
// decided from events and times alone, with no socket, clock or thread of its own. The network
// thread tells it what happened and does what it answers.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "platform/net/messages.h"

namespace ironfury::net {

using Micros = std::int64_t;
using PeerId = std::uint32_t;
using AddressId = std::uint32_t;  // the peer's IPv4 address

inline constexpr Micros kMicrosPerSecond = 1'000'000;

struct AdmissionRules {
  // What one serving thread carries at under 5 % of a core with the players playing (see the
  // watchers bench); each costs the host a few kilobytes and no descriptor.
  std::size_t maxWatchers = 256;
  // Connections still in the exchange (or not yet through the transport's own), all together.
  std::size_t handshakeSlots = 32;
  // From one address: connections in the exchange, and connections of any kind.
  std::size_t handshakesPerAddress = 2;
  std::size_t slotsPerAddress = 8;
  // A connection that has not finished the exchange this long after it was first seen is dropped.
  Micros handshakeDeadline = 5 * kMicrosPerSecond;
  // A refused peer has this long to hear why before its slot is taken back.
  Micros closingLimit = kMicrosPerSecond;
  // Wrong codes in the window: one address may make this many before it is turned away, and an
  // address that made any may try again only while all addresses together made fewer than the
  // budget. An address with none is never held back by the others' wrong codes.
  std::size_t wrongCodesPerAddress = 3;
  std::size_t wrongCodeBudget = 10;
  Micros wrongCodeWindow = 60 * kMicrosPerSecond;
};

// What the network thread must do about a peer.
enum class Verdict {
  Carry,     // nothing: go on
  Reset,     // free its slot at once, saying nothing
  Exchange,  // answer its hello with the exchange
  Refuse,    // tell it why (`reason`), then close
  Admit,     // it proved the code: seat it or let it watch
  Drop,      // too late: disconnect it now
};

struct Decision {
  Verdict verdict = Verdict::Carry;
  Refusal reason = Refusal::WrongCode;
};

struct Expiry {
  PeerId peer = 0;
  Verdict verdict = Verdict::Reset;  // Reset or Drop
};

class Admission {
 public:
  explicit Admission(const AdmissionRules& rules = {});

  // The transport holds a connection not yet through its own handshake (which it never reports).
  Decision halfOpen(PeerId peer, AddressId address, Micros now);
  // The transport reports the connection made.
  Decision connected(PeerId peer, AddressId address, Micros now);
  // Its hello asks for `role` (the version and edition already checked).
  Decision hello(PeerId peer, Role role, Micros now);
  // Its answer confirmed the keys, or not.
  Decision answered(PeerId peer, bool confirmed, Micros now);
  // It is gone: left, dropped, reset, or timed out.
  void left(PeerId peer);
  // Peers past their deadlines, each with what to do.
  std::vector<Expiry> expire(Micros now);

  bool knows(PeerId peer) const { return peers_.contains(peer); }
  bool seated() const { return seat_.has_value(); }
  std::size_t watchers() const { return watchers_; }
  // Connections from `address` held now, of every kind.
  std::size_t slotsHeldBy(AddressId address) const;

 private:
  enum class Stage { HalfOpen, AwaitHello, AwaitAnswer, Seated, Watching, Closing };
  struct Peer {
    AddressId address = 0;
    Stage stage = Stage::HalfOpen;
    Micros since = 0;
    Role role = Role::Player;
  };

  static bool inHandshake(Stage stage);
  Decision arrive(PeerId peer, AddressId address, Stage stage, Micros now);
  Decision refuse(Peer& peer, Refusal reason, Micros now);
  std::size_t handshakesHeld(std::optional<AddressId> address) const;
  std::size_t exchangesOpen(AddressId address) const;
  std::size_t wrongCodesOf(AddressId address, Micros now);
  void forgetOldWrongCodes(Micros now);

  AdmissionRules rules_;
  std::map<PeerId, Peer> peers_;
  std::optional<PeerId> seat_;
  std::size_t watchers_ = 0;
  struct WrongCode {
    Micros at = 0;
    AddressId address = 0;
  };
  std::deque<WrongCode> wrongCodes_;  // oldest first
};

}  // namespace ironfury::net
