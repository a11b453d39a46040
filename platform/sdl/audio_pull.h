// What the audio device's callback does, without SDL: each buffer it asks for rendered from the
// timeline a fixed latency behind now, and a rest while nothing sounds. Testable on a fake clock.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "display/sound.h"
#include "platform/media/audio_clock.h"
#include "platform/media/square_wave.h"

namespace ironfury {

class AudioPull {
 public:
  using Clock = std::function<Time()>;
  // Gives the records sounding at or after `from` (the second argument), at time `now`.
  using TimelineSource = std::function<void(Time now, Time from, std::vector<TimelineEntry>& out)>;
  // When all that is queued has played (the sound output's whenSilent); without it only the
  // timeline tells what is to come, and the device never rests.
  using SilentFrom = std::function<Time(Time now)>;

  // After this long with nothing to sound, the callback rests until wake(): the device's thread
  // then wakes no more.
  static constexpr Time kRestAfter = 1000 * kTimeUnitsPerMillisecond;
  // The device's callbacks come a buffer apart and on time: far apart, it stalled or jumped. Its
  // clock runs whenever the callback does, silence or not, and it fills its own buffers at once
  // when it starts.
  static constexpr Time kResyncAfter = 100 * kTimeUnitsPerMillisecond;

  // `latency`: how far behind now the buffer asked for is rendered (a little more than a buffer).
  AudioPull(TimelineSource source, SilentFrom silentFrom, Clock clock, int rate, Time latency);

  // On the device's thread: fills the next `count` samples.
  void fill(float* out, int count);
  // Any thread: a record was queued, so a rest ends.
  void wake();
  // Any thread: ends a rest for good, before the device closes.
  void close();
  // Whether the callback rests now (for tests).
  bool resting();
  int sampleRate() const { return renderer_.sampleRate(); }
  const AudioClock& clock() const { return clock_; }

 private:
  bool quietAhead(Time now);
  // Rests until wake() or close(); true when it rested.
  bool restIfDue(Time now);

  TimelineSource source_;
  SilentFrom silentFrom_;
  Clock now_;
  SquareWaveRenderer renderer_;
  AudioClock clock_;
  Time latency_;
  bool started_ = false;
  std::int64_t nextSample_ = 0;
  Time quietSince_ = 0;
  bool quiet_ = false;
  std::vector<TimelineEntry> timeline_;

  std::mutex restMutex_;
  std::condition_variable restEnds_;
  bool woken_ = false;
  bool closed_ = false;
  bool resting_ = false;
};

}  // namespace ironfury
