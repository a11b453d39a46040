// The guest's copy of the host's sound: records placed on the guest's clock a fixed margin behind arrival.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "display/sound.h"
#include "platform/net/messages.h"

namespace ironfury::net {

// Records keep the host's spacing to the period, so records back to back on the host stay back to
// back here; a record that would start before it arrived moves everything later from then on, and
// after a silence the next record starts the margin after its arrival again. No record a host can
// send overflows the arithmetic. Safe from any thread.
class GuestSound {
 public:
  static constexpr Time kArrivalMargin = 20 * kTimeUnitsPerMillisecond;
  static constexpr std::size_t kCapacity = 1024;
  // A record placed further ahead of its arrival than this starts the margin after it instead.
  static constexpr std::int64_t kMostPeriodsAhead = 10 * kTimeUnitsPerSecond / kTimeUnitsPerSoundPeriod;

  // A record the host took, arrived at guest time `now`.
  void receive(Time now, const SoundRecords::Record& record);
  // The host silenced its output at host time `hostAt`.
  void cut(Time hostAt);
  // The records sounding at or after `from`, on the guest's clock, as the audio device reads them.
  void timelineSince(Time now, Time from, std::vector<TimelineEntry>& out);

 private:
  std::mutex mutex_;
  bool anchored_ = false;
  std::int64_t offsetPeriods_ = 0;  // guest period = host period + offset
  Time soundingUntil_ = 0;          // guest time the last record placed ends
  std::deque<TimelineEntry> entries_;
};

}  // namespace ironfury::net
