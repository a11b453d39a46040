// The lockstep host: its yield points, the rests that keep the game clock on real time, and the
// key stream exchange.
#include "platform/lockstep/lockstep_host.h"

#include <algorithm>

#include "display/sound.h"
#include "platform/lockstep/key_message.h"

namespace ironfury::lockstep {

namespace {

// A datagram a lost one leaves to cover: the final word is sent this many times.
constexpr int kFinalCopies = 3;
// A watcher far behind gets at most this many datagrams a send.
constexpr int kMostCatchUpDatagrams = 8;
// No player types this many keys within an input delay: more still ahead of real time is a flood.
constexpr std::size_t kMostKeysAhead = 1024;

}  // namespace

LockstepHost::LockstepHost(LockstepIo& io, const LockstepSettings& settings)
    : io_(io), settings_(settings), clock_(settings.jumpQuantum), checks_(settings.checkInterval) {
  settings_.inputDelay = std::max(settings_.inputDelay, kShortestInputDelay);
  realStart_ = settings.realStart ? *settings.realStart : io_.realNow();
  real_ = realNow();
  lastHeard_ = real_;
  nextSend_ = real_;
  // No key can take effect before the delay has passed since the start: both machines know
  // that much of each other's stream before any datagram.
  for (int seat = 0; seat < kSeats; ++seat) clock_.stream(seat).below = microsecondsFrom(settings_.inputDelay);
  if (settings_.seat) {
    KeyStream& own = clock_.stream(*settings_.seat);
    own.below = std::max(own.below, microsecondsFrom(std::max(Time{0}, real_) + settings_.inputDelay));
  }
}

void LockstepHost::attachSound(SoundOutput& output) {
  output.setListener([this](const TimelineEntry& e) {
    const std::lock_guard lock(soundMutex_);
    soundLog_.push_back(e);
  });
}

std::vector<TimelineEntry> LockstepHost::soundLog() const {
  const std::lock_guard lock(soundMutex_);
  return soundLog_;
}

void LockstepHost::takeLocalKeys() {
  if (!settings_.seat) return;
  KeyStream& own = clock_.stream(*settings_.seat);
  // A key takes effect the delay after the later of the game clock and real time: so it never
  // lands on a time this machine already passed, and a game held back costs no more.
  const Microseconds stamp = microsecondsFrom(std::max(clock_.now(), real_) + settings_.inputDelay);
  KeyText key;
  while (io_.takeLocalKey(key)) {
    if (key.size() > kLongestKeyText) continue;  // no keyboard types one; the wire cannot carry it
    own.keys.push_back({std::max(stamp, own.below), key});
    pressed_.push_back(real_);
    sendNow_ = true;
  }
  own.below = std::max(own.below, stamp);
}

void LockstepHost::pump() {
  real_ = realNow();
  lastPump_ = clock_.now();
  takeLocalKeys();
  int peer = 0;
  std::vector<std::uint8_t> bytes;
  while (io_.receive(peer, bytes)) handle(peer, bytes);
  if (sendNow_ || real_ >= nextSend_) {
    sendAll();
    sendNow_ = false;
    nextSend_ = real_ + settings_.sendInterval;
  }
}

void LockstepHost::pumpIfDue() {
  if (clock_.now() - lastPump_ >= settings_.pumpInterval || clock_.now() > real_ + settings_.lead) pump();
}

void LockstepHost::handle(int peer, const std::vector<std::uint8_t>& bytes) {
  const std::optional<KeyMessage> message = decode(bytes);
  if (!message) {
    ++stats_.refused;
    return;
  }
  ++stats_.received;
  if (peer != 0) {
    // A watcher only acknowledges.
    if (const auto w = watchers_.find(peer); w != watchers_.end()) w->second.acks = message->acks;
    return;
  }
  for (const StreamSection& s : message->sections) {
    // A player takes only the other seat's keys from the other player; a watcher takes both.
    if (settings_.seat && s.seat == *settings_.seat) continue;
    KeyStream& stream = clock_.stream(s.seat);
    const Microseconds below = stream.below;
    StreamFault fault = StreamFault::None;
    extendStream(stream, s.firstSeq, s.keys, s.below, fault);
    if (fault != StreamFault::None || keysAhead(stream) > kMostKeysAhead) throw PeerBroke();
    // Heard is what moves the game on: datagrams that never complete a stream are silence.
    if (stream.below > below) lastHeard_ = real_;
  }
  for (int seat = 0; seat < kSeats; ++seat) {
    StreamAck& held = peer_.acks[static_cast<std::size_t>(seat)];
    const StreamAck& now = message->acks[static_cast<std::size_t>(seat)];
    held = {std::max(held.count, now.count), std::max(held.below, now.below)};
  }
  try {
    checks_.theirs(message->firstCheck, message->hashes);
  } catch (const Desync& desync) {
    endWith(desync);
  }
}

std::size_t LockstepHost::keysAhead(const KeyStream& stream) const {
  const Microseconds now = microsecondsFrom(real_);
  const auto ahead = std::upper_bound(stream.keys.begin(), stream.keys.end(), now,
                                      [](Microseconds t, const StampedKey& k) { return t < k.at; });
  return static_cast<std::size_t>(stream.keys.end() - ahead);
}

StreamSection LockstepHost::section(int seat, std::uint32_t from) const {
  const KeyStream& s = clock_.stream(seat);
  StreamSection out;
  out.seat = static_cast<std::uint8_t>(seat);
  out.firstSeq = std::min<std::uint32_t>(from, static_cast<std::uint32_t>(s.keys.size()));
  const std::size_t end = std::min(s.keys.size(), out.firstSeq + kMaxKeysPerSection);
  out.keys.assign(s.keys.begin() + out.firstSeq, s.keys.begin() + static_cast<std::ptrdiff_t>(end));
  // The bound covers only keys sent: none left out may fall below it.
  out.below = end < s.keys.size() ? std::min(s.below, s.keys[end].at) : s.below;
  return out;
}

std::vector<std::uint64_t> LockstepHost::recentHashes(std::uint32_t& first) const {
  const std::vector<std::uint64_t>& mine = checks_.mine();
  // The newest alone: a check is repeated in every datagram for a whole interval.
  const std::size_t n = std::min<std::size_t>(mine.size(), 1);
  first = static_cast<std::uint32_t>(mine.size() - n);
  return {mine.end() - static_cast<std::ptrdiff_t>(n), mine.end()};
}

void LockstepHost::sendAll() {
  KeyMessage m;
  for (int seat = 0; seat < kSeats; ++seat) {
    const KeyStream& s = clock_.stream(seat);
    m.acks[static_cast<std::size_t>(seat)] = {static_cast<std::uint32_t>(s.keys.size()), s.below};
  }
  m.hashes = recentHashes(m.firstCheck);
  if (settings_.seat) {
    const int seat = *settings_.seat;
    m.sections = {section(seat, peer_.acks[static_cast<std::size_t>(seat)].count)};
  }
  const std::vector<std::uint8_t> toPeer = encode(m);
  io_.send(0, toPeer);
  ++stats_.sent;
  stats_.sentBytes += toPeer.size();
  for (auto& [peer, held] : watchers_) {
    for (int i = 0; i < kMostCatchUpDatagrams; ++i) {
      KeyMessage relay = m;
      relay.sections = {section(0, held.acks[0].count), section(1, held.acks[1].count)};
      const std::vector<std::uint8_t> bytes = encode(relay);
      io_.send(peer, bytes);
      ++stats_.sent;
      stats_.sentBytes += bytes.size();
      // Count the keys sent as held, so a far-behind watcher gets the next ones in the next datagram.
      bool more = false;
      for (std::size_t seat = 0; seat < kSeats; ++seat) {
        const StreamSection& s = relay.sections[seat];
        held.acks[seat].count = s.firstSeq + static_cast<std::uint32_t>(s.keys.size());
        more = more || held.acks[seat].count < clock_.stream(static_cast<int>(seat)).keys.size();
      }
      if (!more) break;
    }
  }
}

bool LockstepHost::othersComplete(Time t) const {
  for (int seat = 0; seat < kSeats; ++seat) {
    if (seat != settings_.seat && !clock_.stream(seat).completeThrough(t)) return false;
  }
  return true;
}

bool LockstepHost::ready(Time t, bool inRealTime) const {
  return clock_.completeThrough(t) && (!inRealTime || t <= real_ + settings_.lead);
}

bool LockstepHost::holdOnce(Time t, bool inRealTime) {
  if (ready(t, inRealTime)) return true;
  pump();
  if (ready(t, inRealTime)) return true;
  Time restEnd = nextSend_;
  if (inRealTime && t > real_ + settings_.lead) restEnd = std::min(restEnd, t - settings_.lead);
  if (settings_.seat && !clock_.stream(*settings_.seat).completeThrough(t)) {
    restEnd = std::min(restEnd, t - settings_.inputDelay + kTimeUnitsPerMicrosecond);
  }
  if (!othersComplete(t)) {
    if (t <= real_ + settings_.lead && !stalled_) {
      stalled_ = true;
      stallStart_ = real_;
      ++stats_.stalls;
    }
    if (real_ - lastHeard_ > settings_.peerSilence) throw PeerSilent();
    restEnd = std::min(restEnd, lastHeard_ + settings_.peerSilence + kTimeUnitsPerMicrosecond);
  }
  // Never a rest that ends at once: real time has to move for anything to change.
  io_.restUntil(realStart_ + std::max(restEnd, real_ + kTimeUnitsPerMicrosecond));
  real_ = realNow();
  return false;
}

void LockstepHost::holdFor(Time t, bool inRealTime) {
  while (!holdOnce(t, inRealTime)) {
  }
  if (stalled_) {
    stats_.stalledFor += real_ - stallStart_;
    stalled_ = false;
  }
}

void LockstepHost::advanceTo(Time t) {
  holdFor(t, true);
  clock_.moveTo(t);
}

void LockstepHost::atYield(KeyBuffer& keys, const Frame& frame) {
  pumpIfDue();
  const std::size_t typedBefore = typed_.size();
  clock_.typeDue(keys, typed_);
  if (typed_.size() > typedBefore) {
    const Time real = realNow();
    for (std::size_t i = typedBefore; i < typed_.size(); ++i) typed_[i].realAt = real;
  }
  {
    const std::lock_guard lock(soundMutex_);
    // Only records that began by now: an audio thread may have stepped the output further.
    while (soundHashed_ < soundLog_.size() &&
           soundLog_[soundHashed_].startPeriod * kTimeUnitsPerSoundPeriod <= clock_.now()) {
      checks_.soundTaken(soundLog_[soundHashed_++]);
    }
  }
  checks_.yielded(clock_.now());
  try {
    checks_.atYield(clock_.now(), frame.pixels);
  } catch (const Desync& desync) {
    endWith(desync);
  }
  if (clock_.now() >= settings_.until) throw RunStopped{settings_.until};
}

void LockstepHost::service(KeyBuffer& keys, const Frame& frame) { atYield(keys, frame); }

void LockstepHost::waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) {
  clock_.waited();
  if (deadline > clock_.now()) advanceTo(std::min(deadline, settings_.until));
  atYield(keys, frame);
}

void LockstepHost::polled(bool gotKey) {
  checks_.polled(gotKey);
  Time target = clock_.now() + LockstepClock::kPollCost;
  if (clock_.idleAfterPoll(gotKey)) {
    const Time boundary = std::min(clock_.jumpBoundary(target), settings_.until);
    // The landing is known once both seats are complete through it: the first key before the
    // boundary, or the boundary itself. Keys that arrive meanwhile can only bring it nearer.
    for (;;) {
      const Time landing = clock_.jumpLanding(target, boundary);
      if (clock_.completeThrough(landing)) {
        target = landing;
        break;
      }
      holdOnce(landing, false);
    }
  }
  pumpIfDue();
  advanceTo(std::min(target, settings_.until));
}

bool LockstepHost::peersHold(Time t) const {
  auto holds = [&](const Held& h, int seat) {
    const StreamAck& a = h.acks[static_cast<std::size_t>(seat)];
    return a.count == clock_.stream(seat).keys.size() && unitsOf(a.below) > t;
  };
  for (const auto& [peer, held] : watchers_) {
    if (!holds(held, 0) || !holds(held, 1)) return false;
  }
  return !settings_.seat || holds(peer_, *settings_.seat);
}

void LockstepHost::finish() {
  const Time end = clock_.now();
  for (;;) {
    pump();
    if (peersHold(end)) return;
    if (real_ - lastHeard_ > settings_.peerSilence) return;
    io_.restUntil(realStart_ + std::max(real_, std::min(nextSend_, lastHeard_ + settings_.peerSilence + 1)));
  }
}

void LockstepHost::endWith(const Desync& desync) {
  for (int i = 0; i < kFinalCopies; ++i) sendAll();
  throw desync;
}

}  // namespace ironfury::lockstep
