// The sound output's state machine, its predictions and its timeline.
#include "display/sound.h"

#include <algorithm>

namespace ironfury {

namespace {

// Plays a queue of sound records against host time, cut into numbered sound periods. Calls that
// take a `now` lock the mutex and first bring the shared machine up to that time, moving due
// records from the queue ring into the timeline ring. Predictions then run the same stepping on a
// copy, so looking ahead takes nothing from the real queue and calls no listener. A time before 0
// gives boundary -1, which steps nothing.
std::int64_t lastBoundaryAtOrBefore(Time t) { return t < 0 ? -1 : t / kTimeUnitsPerSoundPeriod; }
Time boundaryTime(std::int64_t k) { return k * kTimeUnitsPerSoundPeriod; }

}  // namespace

// Does not test for a full queue: the caller must, since a push at count 38 would overwrite the
// record at `first`.
void SoundOutput::Machine::push(const SoundRecord& r) {
  queue[(first + count) % kQueueCapacity] = r;
  ++count;
  if (r.counted) ++waitingCounted;
}

// Needs a non-empty queue: `count` is unsigned and would wrap below 0.
SoundRecord SoundOutput::Machine::pop() {
  const SoundRecord r = queue[first];
  first = (first + 1) % kQueueCapacity;
  --count;
  if (r.counted) --waitingCounted;
  return r;
}

// Steps boundaries up to and including `lastBoundary`, skipping the ones
// where nothing but the countdown changes.
template <typename Step>
void SoundOutput::runTo(Machine& m, std::int64_t lastBoundary, Step&& onTake) const {
  while (m.nextBoundary <= lastBoundary) {
    if (m.periodsLeft > 1) {
      // With 5 periods left, next boundary 10 and last boundary 20, this skips 4. One period is
      // then left at boundary 14, where the steps below end the record and take the next.
      const std::int64_t skip = std::min<std::int64_t>(m.periodsLeft - 1, lastBoundary - m.nextBoundary + 1);
      m.periodsLeft -= static_cast<int>(skip);
      m.nextBoundary += skip;
      continue;
    }
    if (m.idle()) {
      m.nextBoundary = lastBoundary + 1;
      return;
    }
    // Counting down before the take lets the next record start on the very boundary where the last
    // one ends.
    if (m.periodsLeft > 0) --m.periodsLeft;
    if (m.periodsLeft == 0 && m.count > 0) {
      const SoundRecord r = m.pop();
      m.periodsLeft = r.periods;
      onTake(m.nextBoundary, r);
    }
    ++m.nextBoundary;
  }
}

// The caller holds the mutex, and the listener runs under it, so a listener that calls back into
// this output would deadlock.
void SoundOutput::advance(Time now) {
  runTo(machine_, lastBoundaryAtOrBefore(now), [this](std::int64_t k, const SoundRecord& r) {
    TimelineEntry e{k, boundaryTime(k + r.periods), r.divisor, r.periods, r.counted};
    timeline_[timelineNext_] = e;
    timelineNext_ = (timelineNext_ + 1) % kTimelineCapacity;
    timelineCount_ = std::min(timelineCount_ + 1, kTimelineCapacity);
    if (listener_) listener_(e);
  });
}

bool SoundOutput::tryQueue(Time now, const SoundRecord& record) {
  std::lock_guard lock(mutex_);
  advance(now);
  if (machine_.count == kQueueCapacity) return false;
  const bool wasIdle = machine_.idle();
  // An idle output exactly on a boundary takes the record at that boundary.
  const bool onIdleBoundary = wasIdle && now >= 0 && now % kTimeUnitsPerSoundPeriod == 0;
  machine_.push(record);
  ++changes_;
  if (wasIdle && wakeListener_) wakeListener_();
  // The first advance already stepped past this boundary, so it is wound back by one to take the
  // record now. Between boundaries, say at 2.5 periods, the record waits for boundary 3.
  if (onIdleBoundary) {
    machine_.nextBoundary = now / kTimeUnitsPerSoundPeriod;
    advance(now);
  }
  return true;
}

std::size_t SoundOutput::room(Time now) {
  std::lock_guard lock(mutex_);
  advance(now);
  return kQueueCapacity - machine_.count;
}

SoundCounters SoundOutput::counters(Time now) {
  std::lock_guard lock(mutex_);
  advance(now);
  return {machine_.waitingCounted, machine_.periodsLeft, machine_.count};
}

void SoundOutput::flush(Time now) {
  std::lock_guard lock(mutex_);
  advance(now);
  // Kept across the reset so that boundaries already stepped stay behind the machine.
  const std::int64_t next = machine_.nextBoundary;
  machine_ = Machine{};
  machine_.nextBoundary = next;
  ++changes_;
  for (TimelineEntry& e : timeline_) e.end = std::min(e.end, now);
}

template <typename Ready>
Time SoundOutput::predict(Time now, Ready&& ready) {
  std::lock_guard lock(mutex_);
  advance(now);
  Machine m = machine_;
  if (ready(m)) return now;
  // Each round steps to the next boundary where a counter that the waits
  // look at can change; the queue drains, so this ends.
  for (;;) {
    // With 5 periods left and next boundary 10 the target is 13, which leaves exactly one period,
    // the state whenForegroundReady looks for. The next round steps boundary 14 alone, where a
    // record may be taken.
    const std::int64_t target =
        m.periodsLeft > 1 ? m.nextBoundary + m.periodsLeft - 2 : m.nextBoundary;
    runTo(m, target, [](std::int64_t, const SoundRecord&) {});
    if (ready(m)) return std::max(now, boundaryTime(target));
    // A condition that even an empty output fails, such as room for 39 records, gives `now`
    // instead of looping forever.
    if (m.idle()) return now;
  }
}

Time SoundOutput::whenForegroundReady(Time now) {
  return predict(now, [](const Machine& m) { return m.waitingCounted <= 1 && m.periodsLeft <= 1; });
}

Time SoundOutput::whenRoomFor(Time now, std::size_t records) {
  return predict(now, [records](const Machine& m) { return kQueueCapacity - m.count >= records; });
}

Time SoundOutput::whenSilent(Time now) {
  return predict(now, [](const Machine& m) { return m.idle(); });
}

void SoundOutput::timelineSince(Time now, Time from, std::vector<TimelineEntry>& out) {
  std::lock_guard lock(mutex_);
  advance(now);
  out.clear();
  for (std::size_t i = 0; i < timelineCount_; ++i) {
    // Walks the ring from oldest to newest: with 256 entries and the next write at 5, the first
    // one read is slot 5.
    const std::size_t at = (timelineNext_ + kTimelineCapacity - timelineCount_ + i) % kTimelineCapacity;
    if (timeline_[at].end > from) out.push_back(timeline_[at]);
  }
}

void SoundOutput::plannedUntil(Time now, Time from, Time until, std::vector<TimelineEntry>& out) {
  // Must come before the lock below, because timelineSince takes the same non-recursive mutex.
  timelineSince(now, from, out);
  std::lock_guard lock(mutex_);
  Machine m = machine_;
  runTo(m, lastBoundaryAtOrBefore(until), [&out](std::int64_t k, const SoundRecord& r) {
    out.push_back({k, boundaryTime(k + r.periods), r.divisor, r.periods, r.counted});
  });
}

std::uint64_t SoundOutput::changes() {
  std::lock_guard lock(mutex_);
  return changes_;
}

void SoundOutput::setListener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void SoundOutput::setWakeListener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  wakeListener_ = std::move(listener);
}

}  // namespace ironfury
