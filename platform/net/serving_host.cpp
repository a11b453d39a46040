// The serving host's taps at the yield points.
#include "platform/net/serving_host.h"

#include <algorithm>

namespace ironfury::net {

void ServingHost::typeGuestKeys(KeyBuffer& keys) {
  server_.takeKeys(arrived_);
  // A full buffer drops further keys, as the keyboard would.
  for (const KeyText& key : arrived_) keys.type(key);
  arrived_.clear();
}

bool ServingHost::offer(const Frame& frame, Time t) {
  if (frame.version == offeredVersion_) return false;
  if (t - lastOffer_ < kSendPeriod) return true;
  server_.offerPicture(frame.pixels);
  offeredVersion_ = frame.version;
  lastOffer_ = t;
  return false;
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
  // A lone poll between drawing and a wait sees a picture about to be replaced: as the window does.
  if (polledSinceWait_) offer(frame, t);
  checkCut(t);
}

void ServingHost::waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) {
  polledSinceWait_ = false;
  const Time t = now();
  // The picture a wait holds goes out as soon as a send is due, not when the wait ends.
  if (offer(frame, t)) {
    const Time due = std::min(deadline, lastOffer_ + kSendPeriod);
    inner_.waitUntil(due, keys, frame);
    offer(frame, now());
  }
  checkCut(now());
  inner_.waitUntil(deadline, keys, frame);
  typeGuestKeys(keys);
}

void ServingHost::polled(bool gotKey) {
  polledSinceWait_ = true;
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
