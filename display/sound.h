// The sound queue and the sound output: one state machine stepped one sound period at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "display/music.h"
#include "display/time.h"

namespace ironfury {

// A record as the output took it: when it starts and when it stops sounding.
struct TimelineEntry {
  std::int64_t startPeriod = 0;  // sound period at which it begins
  Time end = 0;                  // host time at which it stops (cut by a flush)
  std::uint16_t divisor = 0;
  std::uint16_t periods = 0;
  bool counted = false;
};

// The queue counters the game's waits look at.
struct SoundCounters {
  int waitingCounted = 0;     // counted records still in the queue
  int periodsLeft = 0;        // of the record now sounding
  std::size_t queued = 0;     // records in the queue
};

// The output of the sound queue. Period boundaries are counted from 0 at
// time 0; each boundary decreases the sounding record and, when it is done,
// takes the next one without a gap. Every call advances the machine to the
// `now` it is given first; all calls are safe from any thread.
class SoundOutput {
 public:
  static constexpr std::size_t kQueueCapacity = 38;
  static constexpr std::size_t kTimelineCapacity = 256;
  using Listener = std::function<void(const TimelineEntry&)>;

  // Queues a record if there is room; returns false when the queue is full.
  bool tryQueue(Time now, const SoundRecord& record);
  // Room left in the queue, in records.
  std::size_t room(Time now);
  SoundCounters counters(Time now);
  // Silences the output and empties the queue (a tone of length 0).
  void flush(Time now);
  // The earliest time at or after `now` at which at most one counted record
  // waits and the sounding record has at most one period left.
  Time whenForegroundReady(Time now);
  // The earliest time at or after `now` at which `records` records fit.
  Time whenRoomFor(Time now, std::size_t records);
  // The time at which everything queued has played.
  Time whenSilent(Time now);
  // Copies the records that sound at or after `from` (for an audio device).
  void timelineSince(Time now, Time from, std::vector<TimelineEntry>& out);
  // The same, and then the records already queued as they will sound up to `until`, were nothing
  // queued or flushed meanwhile (for a device that renders ahead).
  void plannedUntil(Time now, Time from, Time until, std::vector<TimelineEntry>& out);
  // Counts the records queued and the flushes: what was planned holds while it stands still.
  std::uint64_t changes();
  // Called with each record as the output takes it; set before sound starts.
  void setListener(Listener listener);
  // Called, under the output's lock, when a record is queued into an idle output: a resting
  // audio device wakes for it. It must not call back into the output.
  void setWakeListener(std::function<void()> listener);

 private:
  struct Machine {
    std::array<SoundRecord, kQueueCapacity> queue{};
    std::size_t first = 0;
    std::size_t count = 0;
    int waitingCounted = 0;
    int periodsLeft = 0;
    std::int64_t nextBoundary = 0;  // first boundary not yet stepped

    bool idle() const { return periodsLeft == 0 && count == 0; }
    void push(const SoundRecord& r);
    SoundRecord pop();
  };
  void advance(Time now);
  template <typename Step>
  void runTo(Machine& m, std::int64_t lastBoundary, Step&& onTake) const;
  template <typename Ready>
  Time predict(Time now, Ready&& ready);

  std::mutex mutex_;
  Machine machine_;
  std::array<TimelineEntry, kTimelineCapacity> timeline_{};
  std::size_t timelineNext_ = 0;
  std::size_t timelineCount_ = 0;
  std::uint64_t changes_ = 0;
  Listener listener_;
  std::function<void()> wakeListener_;
};

}  // namespace ironfury
