// The audio feeder's clock keeping and rendering.
#include "platform/web/audio_feeder.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

namespace ironfury {

namespace {

// Beyond this the clocks have jumped apart (a tab put to sleep): start again from now. Twice the
// window's, as the page reads its audio clock through a message from the audio thread and a
// busy page may see it that much later.
constexpr Time kResyncAfter = 200 * kTimeUnitsPerMillisecond;
// Feed again once no more than this is rendered ahead of the host clock.
constexpr Time kFeedHeadroom = AudioFeeder::kRenderAhead / 2;
// At most this much before now is rendered in one go (a long stall is silence, not a burst).
constexpr Time kLongestFeed = 250 * kTimeUnitsPerMillisecond;

}  // namespace

Time AudioFeeder::timeOf(std::int64_t f) const { return clock_ ? clock_->timeOf(f) : 0; }

// Nothing that sounds is queued, sounding, or left to render: the mapping may jump unheard.
bool AudioFeeder::silentAhead(Time now) {
  if (output_.whenSilent(now) > now) return false;
  output_.timelineSince(now, timeOf(std::max(nextFrame_, sink_.position())), timeline_);
  const int rate = renderer_->sampleRate();
  return std::none_of(timeline_.begin(), timeline_.end(),
                      [rate](const TimelineEntry& e) { return SquareWaveRenderer::audibleAt(e.divisor, rate); });
}

std::int64_t AudioFeeder::frameAt(Time t) const { return std::max<std::int64_t>(clock_->frameAt(t), 0); }

void AudioFeeder::synchronise(Time wanted, std::int64_t playing) {
  clock_->anchor(wanted, playing);
  nextFrame_ = renderedEnd_ = playing;
}

// Nothing sounds, so the clock may have stood still for any while: the frame playing now stands
// for a latency ago, or for the waking record's start if the game is already later than that.
void AudioFeeder::wake(Time now, std::int64_t playing) {
  Time wanted = now - kLatency;
  // The waking record came after the last feed, and may have ended already.
  output_.timelineSince(now, std::min(wanted, lastFeed_), timeline_);
  clock_->wake(wanted, playing, timeline_);
  nextFrame_ = renderedEnd_ = playing;
}

// Keeps the frame the audio clock plays at the host time a latency ago.
void AudioFeeder::keepClocksTogether(Time now, std::int64_t playing, bool silentAhead) {
  const Time wanted = now - kLatency;
  const Time error = wanted - timeOf(playing);
  if (std::llabs(error) > kResyncAfter) {
    synchronise(wanted, playing);
    return;
  }
  clock_->observe(wanted, playing, silentAhead);
}

void AudioFeeder::feed(Time now) {
  const int rate = sink_.rate();
  if (rate <= 0) return;
  const std::int64_t playing = sink_.position();
  // A record queued or a flush since the last feed changes what sounds from then on, never before:
  // what was rendered ahead from there is rendered again.
  const std::uint64_t changes = output_.changes();
  const bool changed = changes != planned_;
  planned_ = changes;
  if (!renderer_ || renderer_->sampleRate() != rate) {
    renderer_.emplace(rate);
    // The page's audio may suspend itself in silence, its clock standing still until it is fed.
    clock_.emplace(rate, AudioClock::Limits{.resyncAfter = kResyncAfter, .runsInSilence = false, .burstsAtStart = false});
    timeline_.reserve(SoundOutput::kTimelineCapacity);
    synchronise(now - kLatency, playing);
    wasSilent_ = silentAhead(now);
  } else {
    if (changed) nextFrame_ = std::min(nextFrame_, std::max(playing, frameAt(lastFeed_)));
    const bool silent = silentAhead(now);
    if (wasSilent_ && !silent && playing >= playedEnd_) {
      wake(now, playing);
    } else {
      keepClocksTogether(now, playing, silent);
    }
    wasSilent_ = silent;
  }
  lastFeed_ = now;
  // Frames the audio clock has passed are silence now; the rest keep their places.
  nextFrame_ = std::max(nextFrame_, playing);
  renderedEnd_ = std::max(renderedEnd_, nextFrame_);
  const Time from = timeOf(nextFrame_);
  if (!changed && from > now + kFeedHeadroom) return;
  std::int64_t end = std::min(frameAt(now + kRenderAhead), frameAt(from + kLongestFeed + kRenderAhead));
  // After a change only what it can reach is rendered again: up to the end of what sounds, as
  // planned now or before; beyond that both plans are silence.
  if (nextFrame_ < renderedEnd_) {
    end = std::min(end, std::max({frameAt(output_.whenSilent(now)) + 1, playedEnd_, nextFrame_ + 1}));
  }
  const auto count = static_cast<int>(end - nextFrame_);
  if (count <= 0) return;
  output_.plannedUntil(now, from, timeOf(nextFrame_ + count), timeline_);
  samples_.resize(static_cast<std::size_t>(count));
  clock_->render(*renderer_, timeline_, nextFrame_, samples_.data(), count);
  // Silence is what the page plays unfed, and a page given nothing may let its audio rest; but
  // sound given before and no longer planned is overwritten.
  const auto lastSound = std::find_if(samples_.rbegin(), samples_.rend(), [](float v) { return v != 0.0f; });
  const bool sounds = lastSound != samples_.rend();
  if (sounds || nextFrame_ < playedEnd_) {
    sink_.play(samples_.data(), count, nextFrame_);
    // Sound given before beyond this chunk still stands.
    if (end >= playedEnd_) playedEnd_ = nextFrame_ + (samples_.rend() - lastSound);
  }
  nextFrame_ = renderedEnd_ = std::max(end, renderedEnd_);
}

std::optional<Time> AudioFeeder::feedDue(Time now) {
  if (!renderer_) return sink_.rate() > 0 ? std::optional<Time>(now) : std::nullopt;
  if (silentAhead(now)) return std::nullopt;  // silence is what the page plays unfed
  return std::max(now, timeOf(nextFrame_) - kFeedHeadroom);
}

}  // namespace ironfury
