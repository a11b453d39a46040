// The serving host's taps at the yield points.
#include "platform/net/serving_host.h"

#include <algorithm>
#include <utility>

namespace ironfury::net {

namespace {

// A send costs the game nothing and needs no spin: the network thread takes the picture.
PacingSettings sendPacing() {
  PacingSettings s;
  s.refreshPeriod = ServingHost::kSendPeriod;
  s.shortestSpin = s.longestSpin = s.firstSpin = 0;
  return s;
}

}  // namespace

ServingHost::ServingHost(Host& inner, NetServer& server, std::set<KeyText> fighterOneKeys)
    : inner_(inner), server_(server), fighterOneKeys_(std::move(fighterOneKeys)), sends_(sendPacing()) {}

std::set<KeyText> fighterOneKeys(const MatchStyle& match) {
  std::set<KeyText> keys;
  for (const MatchKey& k : match.keys) {
    if (k.player == 1) keys.emplace(k.key);
  }
  return keys;
}

void ServingHost::typeGuestKeys(KeyBuffer& keys) {
  server_.takeKeys(arrived_);
  // A full buffer drops further keys, as the keyboard would.
  for (const KeyText& key : arrived_) {
    if (!(inMatch_ && fighterOneKeys_.contains(key))) keys.type(key);
  }
  arrived_.clear();
}

void ServingHost::offer(const Frame& frame, Time t, YieldKind kind) {
  if (!sends_.compareDue(t, frame.version, kind)) return;
  server_.offerPicture(frame.pixels);
  sends_.presented(t, t, frame.version);
}

void ServingHost::checkCut(Time t) {
  if (!sound_ || t - lastCutCheck_ < kCutCheckPeriod) return;
  lastCutCheck_ = t;
  // A silencing shows as records ending before their length; all at the same moment.
  sound_->timelineSince(t, lastCut_ + 1, timeline_);
  Time cut = -1;
  for (const TimelineEntry& e : timeline_) {
    const Time natural = (e.startPeriod + e.periods) * kTimeUnitsPerSoundPeriod;
    if (e.end < natural && e.end > lastCut_) cut = std::max(cut, e.end);
  }
  if (cut > lastCut_ && cut >= 0) {
    server_.offerCut(cut);
    lastCut_ = cut;
  }
}

void ServingHost::service(KeyBuffer& keys, const Frame& frame) {
  inner_.service(keys, frame);
  typeGuestKeys(keys);
  const Time t = now();
  offer(frame, t, YieldKind::Poll);
  checkCut(t);
  checkSeat();
}

void ServingHost::checkSeat() {
  const bool seated = server_.seated();
  if (seatShown_ == seated || !seatChanged_) return;
  seatShown_ = seated;
  seatChanged_(seated);
}

Time ServingHost::nextTake(Time t, Time otherwise) {
  if (!sound_) return otherwise;
  // Looking at the output makes it take what is due, which the listener hands on.
  const std::size_t room = sound_->room(t);
  if (room == SoundOutput::kQueueCapacity) return otherwise;
  return std::min(otherwise, sound_->whenRoomFor(t, room + 1));
}

void ServingHost::waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) {
  sends_.waitBegins(now());
  // The picture a wait holds goes out as soon as a send is due, and each record the output takes
  // meanwhile as it is taken (a host with no audio device has no callback to take it), not when
  // the wait ends.
  for (Time t = now(); t < deadline; t = now()) {
    offer(frame, t, YieldKind::Wait);
    checkCut(t);
    const Time due = nextTake(t, sends_.restEnd(t, deadline, frame.version));
    if (due >= deadline || due <= t) break;
    inner_.waitUntil(due, keys, frame);
  }
  inner_.waitUntil(deadline, keys, frame);
  typeGuestKeys(keys);
}

void ServingHost::polled(bool gotKey) {
  sends_.polled(now(), gotKey);
  inner_.polled(gotKey);
}

void ServingHost::attachSound(SoundOutput& output) {
  inner_.attachSound(output);
  sound_ = &output;
  output.setListener([this](const TimelineEntry& e) { server_.offerRecord(e); });
}

void ServingHost::endProgram() {
  lastCutCheck_ = -kTimeUnitsPerSecond;
  checkCut(now());  // the silencing at program end goes out before the goodbye
  inner_.endProgram();
  if (sound_) sound_->setListener({});
  server_.finish();
}

}  // namespace ironfury::net
