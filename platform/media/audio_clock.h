// An audio device's frames on the host clock: which host time each frame stands for, kept in step
// with a device whose clock runs a little fast or slow. Shared by the window's and the page's audio.
#pragma once

#include <cstdint>
#include <vector>

#include "display/sound.h"
#include "platform/media/square_wave.h"

namespace ironfury {

// Frame f stands for host time timeOf(f). A device whose clock is off plays its frames faster or
// slower than the host clock runs; that speed is learnt while sound plays (a line fitted to the
// frames played against the host time) and taken out by a resampling ratio: the host time each
// frame stands for is stretched or shrunk, so tones and the rests between them keep their lengths
// on the device's own clock and nothing jumps. A steady offset (the device's own buffers) is left
// alone, a growing one pulled back far more slowly than the ear notices; in silence, with nothing
// queued, it may jump at once, unheard.
class AudioClock {
 public:
  // A device up to 1 % off, with room to spare.
  static constexpr double kMaxRatio = 0.02;
  // The most an offset is pulled back by while sound plays: half of the 0.1 % a length may be off.
  static constexpr double kMaxPull = 0.0005;

  // What differs from host to host.
  struct Limits {
    // Beyond this apart the clocks have jumped (a stall, a sleeping page): start again.
    Time resyncAfter = 0;
    // Whether the device's clock runs on in silence, so its speed can be learnt then too.
    bool runsInSilence = false;
    // Whether the device asks for its first buffers in a burst, ahead of its pace, rather than
    // standing still until it is given sound.
    bool burstsAtStart = false;
  };

  AudioClock(int rate, Limits limits) : rate_(rate), limits_(limits) {}
  int rate() const { return rate_; }

  // Frame `frame` stands for host time `at` from now on; what was learnt of the drift stays.
  void anchor(Time at, std::int64_t frame);
  // Audio that wakes from rest: frame `frame` plays now and stands for `wanted`, or for the start
  // of the first record that sounds in `timeline` when that is earlier, so the record that woke it
  // plays whole.
  void wake(Time wanted, std::int64_t frame, const std::vector<TimelineEntry>& timeline);
  // The device reached `frame` when it should have reached the host time `wanted`. `quiet`: nothing
  // sounds or is queued, so the mapping may jump.
  void observe(Time wanted, std::int64_t frame, bool quiet);

  Time timeOf(std::int64_t frame) const;
  // The first frame whose time is at or after `t`.
  std::int64_t frameAt(Time t) const;
  // The host time one frame stands for, less one frame's time, as a fraction: the resampling ratio.
  double ratio() const { return ratio_; }
  // The drift learnt, as that fraction: 1 / the device's speed - 1.
  double drift() const { return drift_; }

  // Renders frames [first, first + count) from `timeline` through the mapping.
  void render(SquareWaveRenderer& renderer, const std::vector<TimelineEntry>& timeline, std::int64_t first,
              float* out, int count);

 private:
  // Frame `frame` stands for `at`; what was learnt stays.
  void jump(Time at, std::int64_t frame);

  int rate_;
  Limits limits_;
  Time anchorTime_ = 0;
  std::int64_t anchorFrame_ = 0;
  double ratio_ = 0;
  // Frames played against host time, weighted to forget the past; the origin is the latest.
  struct Fit {
    double weight = 0, x = 0, y = 0, xx = 0, xy = 0;  // x in seconds, y in frames
    Time originTime = 0;
    std::int64_t originFrame = 0;
    void add(Time t, std::int64_t frame);
    // Frames a second; 0 while the points span too short a time to tell.
    double slope() const;
  };

  double drift_ = 0;
  double error_ = 0;         // smoothed, in seconds: positive when frames stand for times too early
  Time lastWanted_ = 0;
  bool observed_ = false;    // since the last anchor
  Time settledAt_ = 0;       // a device's first buffers come in a burst: learn from here on
  bool sounded_ = false;     // since the last anchor: until then a jump cuts nothing
  Fit fit_;
};

}  // namespace ironfury
