// Placing the host's sound records on the guest's clock.
#include "platform/net/guest_sound.h"

#include <algorithm>
#include <limits>

namespace ironfury::net {

namespace {

std::int64_t periodAtOrAfter(Time t) { return (t + kTimeUnitsPerSoundPeriod - 1) / kTimeUnitsPerSoundPeriod; }

// A period as guest time, held to what a Time can take: a host may send any start the decoder
// lets through, and a record placed that far off never sounds anyway.
Time timeOfPeriod(std::int64_t period) {
  constexpr std::int64_t kLastPeriod = std::numeric_limits<Time>::max() / kTimeUnitsPerSoundPeriod;
  return std::clamp(period, -kLastPeriod, kLastPeriod) * kTimeUnitsPerSoundPeriod;
}

}  // namespace

void GuestSound::receive(Time now, const SoundRecords::Record& record) {
  std::lock_guard lock(mutex_);
  const std::int64_t earliestPeriod = periodAtOrAfter(now + kArrivalMargin);
  const bool quiet = !anchored_ || soundingUntil_ < now;
  // Worked in periods, which cannot overflow for any start the decoder accepts.
  const std::int64_t placed = record.startPeriod + offsetPeriods_;
  const bool late = anchored_ && placed < periodAtOrAfter(now);
  const bool farAhead = anchored_ && placed - earliestPeriod > kMostPeriodsAhead;
  if (quiet || late || farAhead) {
    // After a silence nothing sounds to overlap; a late record only ever moves things later, and
    // one far ahead of all that sounds starts afresh rather than never.
    offsetPeriods_ = earliestPeriod - record.startPeriod;
    anchored_ = true;
  }
  const std::int64_t start = record.startPeriod + offsetPeriods_;
  const Time end = timeOfPeriod(start + record.periods);
  entries_.push_back({start, end, record.divisor, record.periods, false});
  soundingUntil_ = std::max(soundingUntil_, end);
  if (entries_.size() > kCapacity) entries_.pop_front();
}

void GuestSound::cut(Time hostAt) {
  std::lock_guard lock(mutex_);
  if (!anchored_) return;
  Time at = 0;
  if (__builtin_add_overflow(hostAt, timeOfPeriod(offsetPeriods_), &at)) {
    at = hostAt < 0 ? std::numeric_limits<Time>::min() : std::numeric_limits<Time>::max();
  }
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
