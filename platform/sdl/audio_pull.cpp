// The audio callback's rendering, clock keeping and rest.
#include "platform/sdl/audio_pull.h"

#include <algorithm>

namespace ironfury {

AudioPull::AudioPull(TimelineSource source, SilentFrom silentFrom, Clock clock, int rate, Time latency)
    : source_(std::move(source)),
      silentFrom_(std::move(silentFrom)),
      now_(std::move(clock)),
      renderer_(rate),
      clock_(rate, {.resyncAfter = kResyncAfter, .runsInSilence = true, .burstsAtStart = true}),
      latency_(latency) {
  timeline_.reserve(SoundOutput::kTimelineCapacity);
}

void AudioPull::wake() {
  {
    std::lock_guard lock(restMutex_);
    woken_ = true;
  }
  restEnds_.notify_all();
}

void AudioPull::close() {
  {
    std::lock_guard lock(restMutex_);
    closed_ = true;
  }
  restEnds_.notify_all();
}

bool AudioPull::resting() {
  std::lock_guard lock(restMutex_);
  return resting_;
}

// Nothing is queued and nothing of the timeline sounds from the next frame on.
bool AudioPull::quietAhead(Time now) {
  if (!silentFrom_ || silentFrom_(now) > now) return false;
  const Time from = clock_.timeOf(nextSample_);
  const int rate = renderer_.sampleRate();
  return std::none_of(timeline_.begin(), timeline_.end(), [&](const TimelineEntry& e) {
    return e.end > from && SquareWaveRenderer::audibleAt(e.divisor, rate);
  });
}

bool AudioPull::restIfDue(Time now) {
  // Looked at again after woken_ was cleared: a record queued before this look is seen by it,
  // one queued after it sets woken_.
  if (!quiet_ || now - quietSince_ < kRestAfter || silentFrom_(now) > now) return false;
  std::unique_lock lock(restMutex_);
  // A record queued since the last look has already woken it.
  if (woken_ || closed_) return false;
  resting_ = true;
  restEnds_.wait(lock, [&] { return woken_ || closed_; });
  resting_ = false;
  return true;
}

void AudioPull::fill(float* out, int count) {
  {
    std::lock_guard lock(restMutex_);
    woken_ = false;  // what is queued from here on is seen by the look below
  }
  const bool rested = restIfDue(now_());
  const Time now = now_();
  const Time wanted = now - latency_;
  if (!started_ || rested) {
    source_(now, wanted, timeline_);
    if (started_) {
      clock_.wake(wanted, nextSample_, timeline_);
    } else {
      clock_.anchor(wanted, nextSample_);
    }
    started_ = true;
    quiet_ = false;
  } else {
    clock_.observe(wanted, nextSample_, quietAhead(now));
  }
  source_(now, clock_.timeOf(nextSample_), timeline_);
  clock_.render(renderer_, timeline_, nextSample_, out, count);
  nextSample_ += count;
  const bool quiet = quietAhead(now);
  if (quiet && !quiet_) quietSince_ = now;
  quiet_ = quiet;
}

}  // namespace ironfury
