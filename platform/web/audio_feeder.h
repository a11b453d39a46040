// Feeds the page's audio: the sound output's timeline rendered ahead of the audio clock, frame by frame.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "display/sound.h"
#include "platform/media/audio_clock.h"
#include "platform/media/square_wave.h"

namespace ironfury {

// Where rendered samples go: an audio clock that counts frames, and a player that plays
// frames by their number, silence where it was given none (it is given no block of silence).
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Samples a second; 0 while there is no audio (yet, or at all).
  virtual int rate() = 0;
  // The frame the audio clock is playing now.
  virtual std::int64_t position() = 0;
  // Plays `count` samples as frames `first` on.
  virtual void play(const float* samples, int count, std::int64_t first) = 0;
};

// Renders each frame from the timeline a fixed latency behind the host clock. What is queued is
// rendered ahead, a few times a second in chunks, and rendered again from now on whenever a
// record is queued or the sound flushed, so a new record sounds a latency after it came and
// back-to-back records meet without a gap. Frames are numbered by the audio clock, so a feed
// later than all that was rendered loses frames to silence but never shifts the later ones. The
// two clocks are kept together by the audio clock keeping shared with the window's device. Audio
// that wakes from rest (its clock stood still while nothing
// sounded) is anchored afresh, so the record that woke it plays whole.
class AudioFeeder {
 public:
  static constexpr Time kLatency = 8 * kTimeUnitsPerMillisecond;
  // Rendered this far ahead of the host clock, and again once less than half of it is left.
  static constexpr Time kRenderAhead = 300 * kTimeUnitsPerMillisecond;

  AudioFeeder(SoundOutput& output, AudioSink& sink) : output_(output), sink_(sink) {}

  // Renders what is planned from the last frame rendered (or, after a change, from `now`) to a
  // while ahead, when little is left or the plan changed.
  void feed(Time now);
  // The latest host time by which feed() must run again so that no frame goes unrendered (a change
  // needs a feed at once too);
  // nothing when all that is queued has been rendered (or there is no audio).
  std::optional<Time> feedDue(Time now);
  // Host time of frame `f`.
  Time timeOf(std::int64_t f) const;
  // The first frame whose time is at or after `t`.
  std::int64_t frameAt(Time t) const;

 private:
  void synchronise(Time wanted, std::int64_t playing);
  void wake(Time now, std::int64_t playing);
  void keepClocksTogether(Time now, std::int64_t playing, bool silentAhead);
  bool silentAhead(Time now);

  SoundOutput& output_;
  AudioSink& sink_;
  std::optional<SquareWaveRenderer> renderer_;
  std::optional<AudioClock> clock_;
  std::int64_t nextFrame_ = 0;   // the first frame to render
  std::int64_t renderedEnd_ = 0;  // the frame after the last one rendered
  std::int64_t playedEnd_ = 0;  // the frame after the last sounding one given to the sink
  bool wasSilent_ = true;        // the last feed found nothing to sound
  std::uint64_t planned_ = 0;    // the output's changes when the frames ahead were rendered
  Time lastFeed_ = 0;
  std::vector<TimelineEntry> timeline_;
  std::vector<float> samples_;
};

}  // namespace ironfury
