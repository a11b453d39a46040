// The admission rules: each event looked at against the limits, in the order a stranger meets them.
#include "platform/net/admission.h"

#include <algorithm>

namespace ironfury::net {

// Tracks each connection as a small state machine driven by the caller's events and times. A peer
// moves from half open through hello and answer to the seat or a watching place, or to closing
// when refused, and holds its slot in peers_ until left() removes it. Limits are counted afresh
// from peers_, while seat_ and watchers_ are kept in step by answered() and left(). Wrong codes
// outlive the peer that made them, so reconnecting does not clear them. Times must not run
// backwards, since old wrong codes are removed from the front only.
Admission::Admission(const AdmissionRules& rules) : rules_(rules) {}

bool Admission::inHandshake(Stage stage) {
  return stage == Stage::HalfOpen || stage == Stage::AwaitHello || stage == Stage::AwaitAnswer;
}

std::size_t Admission::slotsHeldBy(AddressId address) const {
  return static_cast<std::size_t>(
      std::count_if(peers_.begin(), peers_.end(), [&](const auto& p) { return p.second.address == address; }));
}

// Without an address it counts the handshakes of all addresses together.
std::size_t Admission::handshakesHeld(std::optional<AddressId> address) const {
  return static_cast<std::size_t>(std::count_if(peers_.begin(), peers_.end(), [&](const auto& p) {
    return inHandshake(p.second.stage) && (!address || p.second.address == *address);
  }));
}

std::size_t Admission::exchangesOpen(AddressId address) const {
  return static_cast<std::size_t>(std::count_if(peers_.begin(), peers_.end(), [&](const auto& p) {
    return p.second.stage == Stage::AwaitAnswer && p.second.address == address;
  }));
}

void Admission::forgetOldWrongCodes(Micros now) {
  while (!wrongCodes_.empty() && now - wrongCodes_.front().at >= rules_.wrongCodeWindow) wrongCodes_.pop_front();
}

// Forgetting comes first, so that wrongCodes_.size() is up to date as well; hello() relies on that
// for the budget.
std::size_t Admission::wrongCodesOf(AddressId address, Micros now) {
  forgetOldWrongCodes(now);
  return static_cast<std::size_t>(
      std::count_if(wrongCodes_.begin(), wrongCodes_.end(), [&](const WrongCode& w) { return w.address == address; }));
}

Decision Admission::arrive(PeerId peer, AddressId address, Stage stage, Micros now) {
  if (const auto it = peers_.find(peer); it != peers_.end()) {
    // Seen half open already: its deadline still runs from then.
    if (it->second.address == address) {
      // Only a half-open peer moves on: a repeated report must not throw a seated or waiting one
      // back to an earlier stage.
      if (it->second.stage == Stage::HalfOpen) it->second.stage = stage;
      return {};
    }
    left(peer);  // its slot went to another meanwhile: its seat or place goes with it
  }
  // The counts do not yet include the newcomer, so a limit of 2 lets the second in and resets the
  // third. A peer that is reset here is never recorded.
  if (slotsHeldBy(address) >= rules_.slotsPerAddress || handshakesHeld(address) >= rules_.handshakesPerAddress ||
      handshakesHeld(std::nullopt) >= rules_.handshakeSlots) {
    return {Verdict::Reset};
  }
  peers_[peer] = Peer{address, stage, now};
  return {};
}

Decision Admission::halfOpen(PeerId peer, AddressId address, Micros now) {
  return arrive(peer, address, Stage::HalfOpen, now);
}

Decision Admission::connected(PeerId peer, AddressId address, Micros now) {
  return arrive(peer, address, Stage::AwaitHello, now);
}

Decision Admission::refuse(Peer& peer, Refusal reason, Micros now) {
  peer.stage = Stage::Closing;
  // The closing time runs from the refusal, not from the first sight. Until it ends the peer still
  // counts against its address's slots, but no longer as a handshake.
  peer.since = now;
  return {Verdict::Refuse, reason};
}

Decision Admission::hello(PeerId id, Role role, Micros now) {
  const auto it = peers_.find(id);
  if (it == peers_.end() || it->second.stage != Stage::AwaitHello) return {Verdict::Drop};
  Peer& peer = it->second;
  const std::size_t own = wrongCodesOf(peer.address, now);
  // Its exchanges still open may each be a wrong code yet: tries side by side gain nothing.
  if (own + exchangesOpen(peer.address) >= rules_.wrongCodesPerAddress ||
      (own > 0 && wrongCodes_.size() >= rules_.wrongCodeBudget)) {
    return refuse(peer, Refusal::TooManyTries, now);
  }
  // Whether the seat is free is told only to whoever proves the code.
  peer.stage = Stage::AwaitAnswer;
  // Kept for answered(), which takes the seat or a watcher's place only once the code is
  // confirmed.
  peer.role = role;
  return {Verdict::Exchange};
}

Decision Admission::answered(PeerId id, bool confirmed, Micros now) {
  const auto it = peers_.find(id);
  if (it == peers_.end() || it->second.stage != Stage::AwaitAnswer) return {Verdict::Drop};
  Peer& peer = it->second;
  if (!confirmed) {
    forgetOldWrongCodes(now);
    wrongCodes_.push_back({now, peer.address});
    return refuse(peer, Refusal::WrongCode, now);
  }
  if (peer.role == Role::Player) {
    // A right code that finds the seat taken is refused without being counted as a wrong one.
    if (seat_) return refuse(peer, Refusal::SeatTaken, now);
    seat_ = id;
    peer.stage = Stage::Seated;
  } else {
    if (watchers_ >= rules_.maxWatchers) return refuse(peer, Refusal::Full, now);
    ++watchers_;
    peer.stage = Stage::Watching;
  }
  return {Verdict::Admit};
}

// An unknown peer is ignored, so reporting one that expire() has already removed does no harm.
void Admission::left(PeerId id) {
  const auto it = peers_.find(id);
  if (it == peers_.end()) return;
  // Undoes the one increment in answered(); a peer in another stage never raised the count.
  if (it->second.stage == Stage::Watching) --watchers_;
  if (seat_ == id) seat_.reset();
  peers_.erase(it);
}

std::vector<Expiry> Admission::expire(Micros now) {
  std::vector<Expiry> out;
  for (const auto& [id, peer] : peers_) {
    const Micros age = now - peer.since;
    // The age must exceed the limit: at exactly the limit the peer is still kept.
    if (peer.stage == Stage::Closing && age > rules_.closingLimit) out.push_back({id, Verdict::Reset});
    if (inHandshake(peer.stage) && age > rules_.handshakeDeadline) {
      // The transport never reported a half-open one: nothing to tell it.
      out.push_back({id, peer.stage == Stage::HalfOpen ? Verdict::Reset : Verdict::Drop});
    }
  }
  // Removed after the loop, because left() erases from the map being walked. The caller gets peers
  // that are already forgotten here.
  for (const Expiry& e : out) left(e.peer);
  forgetOldWrongCodes(now);
  return out;
}

}  // namespace ironfury::net
