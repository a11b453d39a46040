// The browser host's logic on a fake page: the audio feeder's frames and clocks, the host's keys, presents and rests.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "platform/web/audio_feeder.h"
#include "platform/web/web_host.h"

namespace ironfury {
namespace {

constexpr int kRate = 48000;
constexpr Time kMs = kTimeUnitsPerMillisecond;

// An audio clock that counts frames from host time 0, `speed` times as fast as the host's.
struct FakeSink : AudioSink {
  Time now = 0;
  double speed = 1.0;
  std::map<std::int64_t, float> frames;  // what was played, by frame
  int rate() override { return kRate; }
  std::int64_t position() override {
    return static_cast<std::int64_t>(std::floor(toSeconds(now) * kRate * speed));
  }
  void play(const float* samples, int count, std::int64_t first) override {
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(frames.count(first + i), 0u) << "frame " << first + i << " given twice";
      frames[first + i] = samples[i];
    }
  }
  float at(std::int64_t f) const {
    const auto it = frames.find(f);
    return it == frames.end() ? 0.0f : it->second;
  }
  std::int64_t firstSounding(std::int64_t from = 0) const {
    for (const auto& [f, v] : frames) {
      if (f >= from && std::fabs(v) > 0.01f) return f;
    }
    return -1;
  }
  std::int64_t lastSounding() const {
    std::int64_t last = -1;
    for (const auto& [f, v] : frames) {
      if (std::fabs(v) > 0.01f) last = f;
    }
    return last;
  }
};

SoundRecord tone(std::uint16_t divisor, std::uint16_t periods) {
  return {.counted = true, .periods = periods, .divisor = divisor};
}

// The first frame whose time is at or after host time t, with the clocks in step and frame 0 at -latency.
std::int64_t frameOf(Time t) {
  const Time since = t + AudioFeeder::kLatency;
  return (since * kRate + kTimeUnitsPerSecond - 1) / kTimeUnitsPerSecond;
}

void feedUntil(AudioFeeder& feeder, FakeSink& sink, Time until, Time step) {
  for (; sink.now <= until; sink.now += step) feeder.feed(sink.now);
}

TEST(AudioFeeder, BackToBackRecordsSoundAFixedLatencyLateWithNoGap) {
  SoundOutput output;
  FakeSink sink;
  AudioFeeder feeder(output, sink);
  ASSERT_TRUE(output.tryQueue(0, tone(2712, 100)));
  ASSERT_TRUE(output.tryQueue(0, tone(1807, 100)));
  feedUntil(feeder, sink, 600 * kMs, 5 * kMs);
  EXPECT_EQ(sink.firstSounding(), frameOf(0));
  EXPECT_EQ(sink.lastSounding() + 1, frameOf(200 * kTimeUnitsPerSoundPeriod));
  int silentRun = 0, longest = 0;
  for (std::int64_t f = frameOf(0); f < frameOf(200 * kTimeUnitsPerSoundPeriod); ++f) {
    silentRun = std::fabs(sink.at(f)) < 0.02f ? silentRun + 1 : 0;
    longest = std::max(longest, silentRun);
  }
  EXPECT_LE(longest, 1);
  // Every sounding frame was given once and only once (play() checks the once).
  for (std::int64_t f = frameOf(0); f < frameOf(200 * kTimeUnitsPerSoundPeriod); ++f) {
    ASSERT_EQ(sink.frames.count(f), 1u) << f;
  }
}

// A page that does not feed for a while loses those frames to silence; what follows keeps its place.
TEST(AudioFeeder, AStalledFeedIsSilenceNotAShift) {
  SoundOutput output;
  FakeSink sink;
  AudioFeeder feeder(output, sink);
  ASSERT_TRUE(output.tryQueue(0, tone(2712, 400)));  // 0.69 s
  feedUntil(feeder, sink, 100 * kMs, 5 * kMs);
  sink.now = 400 * kMs;  // 300 ms without a feed
  feedUntil(feeder, sink, 1000 * kMs, 5 * kMs);
  const std::int64_t resumed = sink.firstSounding(frameOf(100 * kMs));
  EXPECT_EQ(resumed, static_cast<std::int64_t>(std::floor(0.4 * kRate)));  // where the audio clock stood
  EXPECT_EQ(sink.lastSounding() + 1, frameOf(400 * kTimeUnitsPerSoundPeriod));
}

// An audio clock that runs fast is kept a latency behind the host: in silence, where a jump is unheard.
TEST(AudioFeeder, ClocksDriftingApartAreBroughtBackTogether) {
  for (const double speed : {1.002, 0.998}) {
    SoundOutput output;
    FakeSink sink;
    sink.speed = speed;
    AudioFeeder feeder(output, sink);
    feedUntil(feeder, sink, 60'000 * kMs, 10 * kMs);  // 60 s: 120 ms apart if left alone
    ASSERT_TRUE(output.tryQueue(sink.now, tone(2712, 60)));
    const Time queued = sink.now;
    feedUntil(feeder, sink, queued + 300 * kMs, 10 * kMs);
    const std::int64_t first = sink.firstSounding();
    ASSERT_GE(first, 0) << speed;
    // The host time at which the audio clock plays that frame, less the record's start.
    const double heard = first / (kRate * speed) - toSeconds(queued);
    EXPECT_NEAR(heard, toSeconds(AudioFeeder::kLatency), 0.010) << speed;
  }
}

// Audio that rests as the page's does: two seconds after its last samples it suspends and its
// clock stands still; samples given wake it at once, its clock running on from where it stood.
struct RestingSink : FakeSink {
  static constexpr Time kRestAfter = 2000 * kMs;
  Time lastPlay = 0;
  Time resumedAt = 0;
  std::int64_t stoodAt = 0;  // the frame the clock stood at when it last resumed
  bool resting = false;
  std::int64_t position() override {
    if (!resting && now >= lastPlay + kRestAfter) {
      stoodAt = running(lastPlay + kRestAfter);
      resting = true;
    }
    return resting ? stoodAt : running(now);
  }
  void play(const float* samples, int count, std::int64_t first) override {
    if (resting) {
      resting = false;
      resumedAt = now;
    }
    lastPlay = now;
    FakeSink::play(samples, count, first);
  }
  std::int64_t running(Time t) const { return stoodAt + (t - resumedAt) * kRate / kTimeUnitsPerSecond; }
};

// A tone that wakes resting audio plays whole, however long the audio rested: a latency after it
// was queued by the audio clock, or at once where the game's first feed came later than that.
TEST(AudioFeeder, AToneThatWakesRestingAudioPlaysWholeFromItsStart) {
  constexpr std::uint16_t kTickPeriods = 32;  // one clock tick, 55 ms
  struct Case {
    Time rest;
    Time firstFeedAfter;        // from the queueing
    std::int64_t framesLater;  // the tone's first frame after the one playing when it was queued
  };
  for (const Case c : {Case{200 * kMs, 0, frameOf(0)}, Case{8000 * kMs, 0, frameOf(0)},
                       Case{8000 * kMs, 80 * kMs, 0}}) {
    SCOPED_TRACE(::testing::Message() << "rest " << toSeconds(c.rest) << " s, fed " << toSeconds(c.firstFeedAfter) << " s late");
    SoundOutput output;
    RestingSink sink;
    AudioFeeder feeder(output, sink);
    ASSERT_TRUE(output.tryQueue(0, tone(2712, kTickPeriods)));
    feedUntil(feeder, sink, 300 * kMs, 5 * kMs);
    // An idle game feeds at each of its rests; the key that brings the tone comes between them.
    feedUntil(feeder, sink, RestingSink::kRestAfter + 200 * kMs + c.rest, 250 * kMs);
    ASSERT_TRUE(sink.resting);
    // 130 ms after the last feed, on a sound period, where the record begins.
    const Time lastFeed = sink.now - 250 * kMs;
    sink.now = (lastFeed / kTimeUnitsPerSoundPeriod + 76) * kTimeUnitsPerSoundPeriod;
    const Time queued = sink.now;
    const std::int64_t stood = sink.position();
    sink.frames.clear();
    ASSERT_TRUE(output.tryQueue(queued, tone(2712, kTickPeriods)));
    sink.now += c.firstFeedAfter;
    feedUntil(feeder, sink, queued + 400 * kMs, 5 * kMs);
    EXPECT_EQ(sink.firstSounding(), stood + c.framesLater);
    EXPECT_EQ(sink.lastSounding() + 1 - sink.firstSounding(), frameOf(kTickPeriods * kTimeUnitsPerSoundPeriod) - frameOf(0));
  }
}

// A page whose clock is a number (that each reading may move on), that sleeps exactly (a
// zero-length turn costs 0.1 ms) and keeps what was shown.
struct FakePage : WebPage {
  double ms = 0;
  std::vector<double> sleeps;
  std::vector<PixelRect> presents;
  std::vector<double> presentedAt;
  std::function<void()> duringSleep;
  double readCost = 0;  // ms
  double nowMs() override { return ms += readCost; }
  double refreshMs() override { return 16.0; }
  void present(const std::uint32_t*, int, int, const PixelRect& part) override {
    presents.push_back(part);
    presentedAt.push_back(ms);
  }
  void sleep(double span) override {
    sleeps.push_back(span);
    ms += std::max(span, 0.1);
    if (duringSleep) std::exchange(duringSleep, nullptr)();
  }
  int audioRate = 0;  // no audio unless set
  int rate() override { return audioRate; }
  std::int64_t position() override { return static_cast<std::int64_t>(ms * audioRate / 1000); }
  void play(const float*, int, std::int64_t) override {}
};

TEST(WebHost, KeysTypedDuringARestReachTheGameAtTheNextYieldPoint) {
  FakePage page;
  WebHost host(page);
  KeyBuffer keys;
  Screen screen{};
  page.duringSleep = [&] {
    EXPECT_TRUE(host.keyDown({"ArrowUp", "ArrowUp"}).handled());
    EXPECT_TRUE(keys.empty()) << "typed before the game yielded";
  };
  host.waitUntil(host.now() + 40 * kMs, keys, {screen, 1});
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.take(), (KeyText{'\0', 72}));
}

TEST(WebHost, WaitsEndAtTheirDeadlineAndSleepMostOfThem) {
  FakePage page;
  WebHost host(page);
  KeyBuffer keys;
  Screen screen{};
  host.resized(640, 480);
  const Time deadline = host.now() + 100 * kMs;
  host.waitUntil(deadline, keys, {screen, 1});
  EXPECT_GE(host.now(), deadline);
  EXPECT_LT(host.now(), deadline + kMs / 10 + kTimeUnitsPerMicrosecond);
  ASSERT_FALSE(page.sleeps.empty());
  // The picture shown at the start, then one long sleep to two milliseconds before the end,
  // then turns of no length until it.
  EXPECT_EQ(page.sleeps.front(), 98.0);
}

TEST(WebHost, PresentsOnlyChangedPicturesAtMostOnceARefresh) {
  FakePage page;
  WebHost host(page);
  KeyBuffer keys;
  host.resized(640, 480);
  Screen screen{};
  std::uint64_t version = 1;
  host.waitUntil(host.now() + 1 * kMs, keys, {screen, version});
  ASSERT_EQ(page.presents.size(), 1u);  // the first picture, whole
  // 100 ms of a picture redrawn the same: nothing more to show.
  for (int i = 0; i < 100; ++i) host.waitUntil(host.now() + 1 * kMs, keys, {screen, ++version});
  EXPECT_EQ(page.presents.size(), 1u);
  // 100 ms of a picture that changes every millisecond, each change after a key (which asks for
  // a look at once): a present each refresh (16 ms), a turn (0.1 ms) late at most.
  for (int i = 0; i < 100; ++i) {
    screen[static_cast<std::size_t>(i)] = 15;
    host.polled(true);
    host.waitUntil(host.now() + 1 * kMs, keys, {screen, ++version});
  }
  ASSERT_GE(page.presents.size(), 6u);
  for (std::size_t i = 2; i < page.presentedAt.size(); ++i) {
    const double gap = page.presentedAt[i] - page.presentedAt[i - 1];
    EXPECT_GE(gap, 16.0 - 1e-6) << i;
    EXPECT_LE(gap, 16.1 + 1e-6) << i;
  }
  // Only the changed part is drawn again: the top picture row, all the way across the 4:3 area.
  EXPECT_EQ(page.presents.back().y, 0);
  EXPECT_LT(page.presents.back().h, 480 / 2);
  // The last change is shown within a refresh.
  host.waitUntil(host.now() + 16 * kMs, keys, {screen, version});
  EXPECT_EQ(host.shown(), screen);
}

// With nothing to show and nothing to sound, an idle game sleeps the longest rest at each poll;
// with sound to feed, only until the feed is due.
TEST(WebHost, AnIdleGameSleepsUntilSomethingIsDue) {
  struct Case {
    const char* what;
    int audioRate;
    bool sounding;
    double expectedSleep;
  };
  for (const Case& c : {Case{"no audio", 0, false, 250.0}, Case{"audio, silent", kRate, false, 250.0},
                        Case{"audio, sounding", kRate, true, 25.0}}) {
    FakePage page;
    page.audioRate = c.audioRate;
    page.readCost = 0.05;  // as coarse as a browser's clock may be
    WebHost host(page);
    SoundOutput output;
    host.attachSound(output);
    Screen screen{};
    KeyBuffer keys;
    host.resized(640, 480);
    if (c.sounding) {
      ASSERT_TRUE(output.tryQueue(host.now(), tone(2712, 1000)));
    }
    host.waitUntil(host.now() + 1 * kMs, keys, {screen, 1});  // shows the picture, feeds the audio
    page.sleeps.clear();
    for (int i = 0; i < WebHost::kIdlePollsBeforeSleep + 2; ++i) {
      host.service(keys, {screen, 1});
      host.polled(false);
    }
    ASSERT_EQ(page.sleeps.size(), 3u) << c.what;
    // A feed is due half a latency after what was rendered.
    EXPECT_NEAR(page.sleeps.front(), c.expectedSleep, 0.2) << c.what;
  }
}

}  // namespace
}  // namespace ironfury
