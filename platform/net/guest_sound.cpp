// Placing the host's sound records on the guest's clock.
#include "platform/net/guest_sound.h"

#include <algorithm>

namespace ironfury::net {

namespace {

std::int64_t periodAtOrAfter(Time t) { return (t + kTimeUnitsPerSoundPeriod - 1) / kTimeUnitsPerSoundPeriod; }

}  // namespace

void GuestSound::receive(Time now, const SoundRecords::Record& record) {
  std::lock_guard lock(mutex_);
  const Time earliest = now + kArrivalMargin;
  const bool quiet = !anchored_ || soundingUntil_ < now;
  const bool late = anchored_ && (record.startPeriod + offsetPeriods_) * kTimeUnitsPerSoundPeriod < now;
  if (quiet || late) {
    // After a silence nothing sounds to overlap; a late record only ever moves things later.
    offsetPeriods_ = periodAtOrAfter(earliest) - record.startPeriod;
    anchored_ = true;
  }
  const std::int64_t start = record.startPeriod + offsetPeriods_;
  const Time end = (start + record.periods) * kTimeUnitsPerSoundPeriod;
  entries_.push_back({start, end, record.divisor, record.periods, false});
  soundingUntil_ = std::max(soundingUntil_, end);
  if (entries_.size() > kCapacity) entries_.pop_front();
}

void GuestSound::cut(Time hostAt) {
  std::lock_guard lock(mutex_);
  if (!anchored_) return;
  const Time at = hostAt + offsetPeriods_ * kTimeUnitsPerSoundPeriod;
  for (TimelineEntry& e : entries_) e.end = std::min(e.end, at);
  soundingUntil_ = std::min(soundingUntil_, at);
}

void GuestSound::timelineSince(Time /*now*/, Time from, std::vector<TimelineEntry>& out) {
  std::lock_guard lock(mutex_);
  out.clear();
  while (!entries_.empty() && entries_.front().end <= from) entries_.pop_front();
  for (const TimelineEntry& e : entries_) {
    if (e.end > from) out.push_back(e);
  }
}

}  // namespace ironfury::net
