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
// No player types this many keys within an input delay: more still ahead of real time is a flood.
constexpr std::size_t kMostKeysAhead = 1024;
// No player types faster than this for long (held keys repeat at about 30 a second): a stream
// denser than it over its agreed time is a peer filling this machine's memory.
constexpr std::size_t kMostKeysPerSecond = 200;

}  // namespace

LockstepHost::LockstepHost(LockstepIo& io, const LockstepSettings& settings)
    : io_(io), settings_(settings), checks_(settings.checkInterval) {
  settings_.inputDelay = std::max(settings_.inputDelay, kShortestInputDelay);
  realStart_ = settings.realStart ? *settings.realStart : io_.realNow();
  if (!settings_.seat && settings.realStart) {
    realStart_ += settings_.watchLag;
    placed_ = true;
  }
  real_ = realNow();
  lastHeard_ = real_;
  nextSend_ = real_;
  nextFeed_ = real_ + settings_.watchFeedInterval;
  // No key can take effect before the delay has passed since the start: both players know that
  // much of each other's stream before any datagram. A watcher knows only what it is told.
  if (settings_.seat) {
    for (int seat = 0; seat < kSeats; ++seat) clock_.stream(seat).below = microsecondsFrom(settings_.inputDelay);
    KeyStream& own = clock_.stream(*settings_.seat);
    own.below = std::max(own.below, microsecondsFrom(std::max(Time{0}, real_) + settings_.inputDelay));
  }
}

void LockstepHost::attachSound(SoundOutput& output) {
  sound_ = &output;
  output.setListener([this](const TimelineEntry& e) {
    const std::lock_guard lock(soundMutex_);
    soundLog_.push_back(e);
  });
  io_.soundAttached(output);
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
    // A watcher sends nothing, but wakes as often to hear its feed.
    if (settings_.seat) sendAll();
    sendNow_ = false;
    nextSend_ = real_ + settings_.sendInterval;
  }
  if (settings_.seat) serveWatchers();
}

void LockstepHost::serveWatchers() {
  int watcher = 0;
  bool joined = false;
  std::vector<std::vector<std::uint8_t>> history;  // packed once however many join at once
  while (io_.takeNewWatcher(watcher)) {
    // Everything fed so far, before any update: the next one goes on from there, at once so a
    // new watcher need not wait for it.
    if (!joined) history = feed_.history(clock_.streams(), realMicroseconds());
    for (const std::vector<std::uint8_t>& m : history) io_.sendToWatcher(watcher, m);
    joined = true;
  }
  if (joined || real_ >= nextFeed_) feedWatchers();
}

void LockstepHost::feedWatchers() {
  for (const std::vector<std::uint8_t>& m : feed_.update(clock_.streams(), checks_.mine(), realMicroseconds())) {
    io_.sendToWatchers(m);
  }
  nextFeed_ = real_ + settings_.watchFeedInterval;
}

void LockstepHost::pumpIfDue() {
  if (clock_.now() - lastPump_ >= settings_.pumpInterval || clock_.now() > real_ + settings_.lead) pump();
}

void LockstepHost::handle(int peer, const std::vector<std::uint8_t>& bytes) {
  if (peer != 0) {
    // Only the other player (or, for a watcher, its serving one) has anything to say.
    ++stats_.refused;
    return;
  }
  if (!settings_.seat) {
    handleWatched(bytes);
    return;
  }
  const std::optional<KeyMessage> message = decode(bytes);
  if (!message) {
    ++stats_.refused;
    return;
  }
  ++stats_.received;
  for (const StreamSection& s : message->sections) {
    // A player takes only the other seat's keys from the other player.
    if (s.seat != *settings_.seat) take(s);
  }
  for (int seat = 0; seat < kSeats; ++seat) {
    StreamAck& held = peer_.acks[static_cast<std::size_t>(seat)];
    const StreamAck& now = message->acks[static_cast<std::size_t>(seat)];
    held = {std::max(held.count, now.count), std::max(held.below, now.below)};
  }
  theirChecks(message->firstCheck, message->hashes);
}

void LockstepHost::handleWatched(const std::vector<std::uint8_t>& bytes) {
  const std::optional<WatchMessage> message = decodeWatch(bytes);
  if (!message) {
    ++stats_.refused;
    return;
  }
  ++stats_.received;
  if (!placed_) placeWatcher(message->sentAt);
  // Watcher messages come whole and in order: keys that do not follow on are a broken server.
  for (const StreamSection& s : message->sections) {
    if (!take(s)) throw PeerBroke();
  }
  theirChecks(message->firstCheck, message->hashes);
}

bool LockstepHost::take(const StreamSection& s) {
  KeyStream& stream = clock_.stream(s.seat);
  const Microseconds below = stream.below;
  StreamFault fault = StreamFault::None;
  const bool took = extendStream(stream, s.firstSeq, s.keys, s.below, fault);
  const std::size_t mostKeys = kMostKeysAhead + kMostKeysPerSecond * static_cast<std::size_t>(stream.below / 1'000'000);
  if (fault != StreamFault::None || keysAhead(stream) > kMostKeysAhead || stream.keys.size() > mostKeys) {
    throw PeerBroke();
  }
  // Heard is what moves the game on: datagrams that never complete a stream are silence.
  if (stream.below > below) lastHeard_ = real_;
  return took;
}

void LockstepHost::theirChecks(std::uint32_t first, const std::vector<std::uint64_t>& hashes) {
  try {
    checks_.theirs(first, hashes);
  } catch (const Desync& desync) {
    endWith(desync);
  }
}

void LockstepHost::placeWatcher(Microseconds servedAt) {
  // Game time 0 came servedAt before the message left; its way here only puts the watcher further behind.
  const Time start = io_.realNow() - unitsOf(servedAt) + settings_.watchLag;
  const Time shift = start - realStart_;
  realStart_ = start;
  real_ -= shift;
  lastHeard_ -= shift;
  stallStart_ -= shift;
  nextSend_ -= shift;
  placed_ = true;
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
  while (!holdOnce(t, inRealTime)) followRealTime(t);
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
  lastFrame_.reset();
  lastFrame_.emplace(frame);
  pumpIfDue();
  const std::size_t typedBefore = typed_.size();
  clock_.typeDue(keys, typed_, inMatch_ ? &settings_.barredInMatch : nullptr);
  if (typed_.size() > typedBefore) {
    const Time real = realNow();
    for (std::size_t i = typedBefore; i < typed_.size(); ++i) typed_[i].realAt = real;
  }
  // Every record begun by now is logged before it is hashed, however far an audio device has read.
  if (sound_) sound_->counters(clock_.now());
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
  io_.yielded(frame, stats_);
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
  if (clock_.idleAfterPoll(gotKey)) target = idleLanding(target);
  pumpIfDue();
  advanceTo(std::min(target, settings_.until));
}

Time LockstepHost::idleLanding(Time from) {
  // The landing is known once both seats are complete through it; keys that arrive meanwhile can
  // only bring it nearer. One step however long nobody types: a game idling in a match draws at
  // every poll, so a watcher far behind can afford the idle polls once a key, not once a refresh.
  // Looked for from the clock, not `from`: a key due by `from` lands the jump there, never passed over.
  const Time at = clock_.now();
  for (;;) {
    const Time landing = std::max(from, clock_.jumpLanding(at, settings_.until));
    if (clock_.completeThrough(landing)) return landing;
    holdOnce(landing, false);
    followRealTime(landing);
  }
}

void LockstepHost::followRealTime(Time target) {
  // While the game is held on its way to `target` (a wait's end, or an idle jump's landing on a key
  // nobody may have typed yet), its clock keeps up with real time as far as both streams are
  // complete, so a device's picture and sound keep time. The game sees none of it (it is inside
  // its wait or poll) and no key falls before the target, so it goes on as every other machine does.
  Time complete = target - 1;
  for (int seat = 0; seat < kSeats; ++seat) complete = std::min(complete, unitsOf(clock_.stream(seat).below) - 1);
  const Time t = std::min(real_, complete);
  if (t <= clock_.now()) return;
  clock_.moveTo(t);
  if (lastFrame_) io_.yielded(*lastFrame_, stats_);
}

bool LockstepHost::peersHold(Time t) const {
  auto holds = [&](const Held& h, int seat) {
    const StreamAck& a = h.acks[static_cast<std::size_t>(seat)];
    return a.count == clock_.stream(seat).keys.size() && unitsOf(a.below) > t;
  };
  return !settings_.seat || holds(peer_, *settings_.seat);
}

void LockstepHost::finish() {
  const Time end = clock_.now();
  for (;;) {
    pump();
    if (peersHold(end) || real_ - lastHeard_ > settings_.peerSilence) break;
    io_.restUntil(realStart_ + std::max(real_, std::min(nextSend_, lastHeard_ + settings_.peerSilence + 1)));
  }
  if (settings_.seat) feedWatchers();
}

void LockstepHost::endWith(const Desync& desync) {
  for (int i = 0; i < kFinalCopies; ++i) sendAll();
  throw desync;
}

}  // namespace ironfury::lockstep
