// The audio clock keeping: the drift estimate, the resampling ratio and the rendering through it.
#include "platform/media/audio_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ironfury {

namespace {

// Callback and page jitter is smoothed out over this before it counts as an offset.
constexpr double kSmoothingSeconds = 0.25;
// The device's speed is fitted over about this much of the past, once the points span at least
// kFitSpanSeconds: enough that callback jitter moves the estimate by far less than 0.1 %.
constexpr double kFitSeconds = 2.0;
constexpr double kFitSpanSeconds = 0.25;
// A device settles into its pace after this much of its first buffers.
constexpr Time kSettling = 100 * kTimeUnitsPerMillisecond;
// An offset this small is the device's buffering and is left alone; a larger one is pulled back
// at kMaxPull at most, over about kPullSeconds.
constexpr double kOffsetDeadbandSeconds = 0.002;
constexpr double kPullSeconds = 4.0;
// In silence the mapping jumps back once it is this far off: a callback's jitter never moves it.
constexpr double kQuietJumpSeconds = 0.008;
// The ratio holds for this many frames at a time: within them the frames are a whole sample
// apart, between them the mapping moves by a small fraction of a sample.
constexpr int kFramesPerStep = 64;

}  // namespace

void AudioClock::Fit::add(Time t, std::int64_t frame) {
  const double dx = toSeconds(t - originTime);
  const auto dy = static_cast<double>(frame - originFrame);
  const double keep = weight > 0 ? std::exp(-dx / kFitSeconds) : 0.0;
  // Moved to the new origin, then faded, then the new point at (0, 0).
  xx = keep * (xx - 2 * dx * x + dx * dx * weight);
  xy = keep * (xy - dx * y - dy * x + dx * dy * weight);
  x = keep * (x - dx * weight);
  y = keep * (y - dy * weight);
  weight = keep * weight + 1;
  originTime = t;
  originFrame = frame;
}

double AudioClock::Fit::slope() const {
  if (weight <= 1) return 0;
  const double spread = xx * weight - x * x;  // weight^2 x the variance of x
  // Points spread evenly over a span have a variance of span^2 / 12.
  if (spread < weight * weight * kFitSpanSeconds * kFitSpanSeconds / 12) return 0;
  return (xy * weight - x * y) / spread;
}

void AudioClock::jump(Time at, std::int64_t frame) {
  // The frames played against host time are what they were: only the mapping moves.
  anchorTime_ = at;
  anchorFrame_ = frame;
  error_ = 0;
  ratio_ = drift_;
}

void AudioClock::anchor(Time at, std::int64_t frame) {
  anchorTime_ = at;
  anchorFrame_ = frame;
  error_ = 0;
  ratio_ = drift_;
  observed_ = false;
  settledAt_ = at + kSettling;
  sounded_ = false;
  fit_ = Fit{};
}

void AudioClock::wake(Time wanted, std::int64_t frame, const std::vector<TimelineEntry>& timeline) {
  for (const TimelineEntry& e : timeline) {
    if (SquareWaveRenderer::audibleAt(e.divisor, rate_)) {
      wanted = std::min(wanted, e.startPeriod * kTimeUnitsPerSoundPeriod);
      break;
    }
  }
  anchor(wanted, frame);
}

Time AudioClock::timeOf(std::int64_t frame) const {
  const std::int64_t k = frame - anchorFrame_;
  const Time plain = k >= 0 ? sampleToTime(k, rate_) : -sampleToTime(-k, rate_);
  return anchorTime_ + plain + static_cast<Time>(std::llround(ratio_ * static_cast<double>(plain)));
}

std::int64_t AudioClock::frameAt(Time t) const {
  const double frames = static_cast<double>(t - anchorTime_) / (1.0 + ratio_) * rate_ / kTimeUnitsPerSecond;
  std::int64_t f = anchorFrame_ + static_cast<std::int64_t>(std::ceil(frames));
  while (timeOf(f - 1) >= t) --f;
  while (timeOf(f) < t) ++f;
  return f;
}

void AudioClock::observe(Time wanted, std::int64_t frame, bool quiet) {
  const Time now = timeOf(frame);
  const Time apart = wanted - now;
  if (std::llabs(apart) > limits_.resyncAfter) {
    anchor(wanted, frame);
    return;
  }
  const double dt = observed_ ? std::max(toSeconds(wanted - lastWanted_), 0.0) : 0.0;
  observed_ = true;
  lastWanted_ = wanted;
  // The ratio changes from this frame on: the frames before keep the times they had.
  anchorTime_ = now;
  anchorFrame_ = frame;
  error_ += (toSeconds(apart) - error_) * (1.0 - std::exp(-dt / kSmoothingSeconds));
  if (limits_.burstsAtStart && !sounded_ && std::fabs(toSeconds(apart)) > kOffsetDeadbandSeconds) {
    // A device filling its first buffers at once asks ahead of its pace; nothing was heard yet,
    // so the mapping starts again from where it asks, and renders nothing before its records come.
    jump(wanted, frame);
    return;
  }
  if (quiet && std::fabs(error_) > kQuietJumpSeconds) {
    jump(wanted, frame);
    if (!limits_.runsInSilence) fit_ = Fit{};
    return;
  }
  if (quiet && !limits_.runsInSilence) {
    // A clock that may stand still in silence teaches nothing of its speed.
    fit_ = Fit{};
    ratio_ = drift_;
    return;
  }
  if (wanted >= settledAt_) fit_.add(wanted, frame);
  if (const double framesPerSecond = fit_.slope(); framesPerSecond > 0) {
    drift_ = std::clamp(rate_ / framesPerSecond - 1.0, -kMaxRatio, kMaxRatio);
  }
  const double offset = std::fabs(error_) > kOffsetDeadbandSeconds ? error_ : 0.0;
  ratio_ = std::clamp(drift_ + std::clamp(offset / kPullSeconds, -kMaxPull, kMaxPull), -kMaxRatio, kMaxRatio);
}

void AudioClock::render(SquareWaveRenderer& renderer, const std::vector<TimelineEntry>& timeline,
                        std::int64_t first, float* out, int count) {
  for (int done = 0; done < count; done += kFramesPerStep) {
    const std::int64_t f = first + done;
    const Time base = timeOf(f) - sampleToTime(f, rate_);
    renderer.render(timeline, base, f, out + done, std::min(kFramesPerStep, count - done));
  }
  sounded_ = sounded_ || std::any_of(out, out + count, [](float v) { return v != 0.0f; });
}

}  // namespace ironfury
