// The browser host's logic on a fake page: the audio feeder's frames and clocks, the host's keys, presents and rests.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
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
  std::map<std::int64_t, float> frames;  // what was played, by frame: the last given
  std::map<std::int64_t, int> given;     // how often each frame was given
  int plays = 0;
  int rate() override { return kRate; }
  std::int64_t position() override {
    return static_cast<std::int64_t>(std::floor(toSeconds(now) * kRate * speed));
  }
  void play(const float* samples, int count, std::int64_t first) override {
    ++plays;
    for (int i = 0; i < count; ++i) {
      frames[first + i] = samples[i];
      ++given[first + i];
    }
  }
  float at(std::int64_t f) const {
    const auto it = frames.find(f);
    return it == frames.end() ? 0.0f : it->second;
  }
  // The longest run of silent frames in [from, to): a band-limited edge passes zero within one.
  int longestSilence(std::int64_t from, std::int64_t to) const {
    int run = 0, longest = 0;
    for (std::int64_t f = from; f < to; ++f) {
      run = std::fabs(at(f)) < 0.02f ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  }
  std::int64_t firstSounding(std::int64_t from = 0) const {
    for (const auto& [f, v] : frames) {
      if (f >= from && std::fabs(v) > 0.01f) return f;
    }
    return -1;
  }
  std::int64_t lastSounding(std::int64_t upTo = INT64_MAX) const {
    std::int64_t last = -1;
    for (const auto& [f, v] : frames) {
      if (f <= upTo && std::fabs(v) > 0.01f) last = f;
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
  EXPECT_LE(sink.longestSilence(frameOf(0), frameOf(200 * kTimeUnitsPerSoundPeriod)), 1);
  // Every sounding frame was given once and only once: nothing changed after the first feed.
  for (std::int64_t f = frameOf(0); f < frameOf(200 * kTimeUnitsPerSoundPeriod); ++f) {
    ASSERT_EQ(sink.given[f], 1) << f;
  }
}

// A page that does not feed for longer than was rendered ahead loses the frames past that to
// silence; what follows keeps its place.
TEST(AudioFeeder, AStalledFeedIsSilenceNotAShift) {
  SoundOutput output;
  FakeSink sink;
  AudioFeeder feeder(output, sink);
  ASSERT_TRUE(output.tryQueue(0, tone(2712, 800)));  // 1.37 s
  feedUntil(feeder, sink, 100 * kMs, 5 * kMs);
  sink.now = 700 * kMs;  // 600 ms without a feed: 300 ms were rendered ahead
  feedUntil(feeder, sink, 1600 * kMs, 5 * kMs);
  // Sound up to where the first feed rendered (half of it was left at the last), then silence up
  // to where the audio clock stood.
  const std::int64_t renderedTo = frameOf(AudioFeeder::kRenderAhead);
  EXPECT_EQ(sink.firstSounding(), frameOf(0));
  EXPECT_EQ(sink.lastSounding(renderedTo) + 1, renderedTo);
  const std::int64_t resumed = sink.firstSounding(renderedTo + 1);
  EXPECT_EQ(resumed, static_cast<std::int64_t>(std::floor(0.7 * kRate)));
  EXPECT_EQ(sink.lastSounding() + 1, frameOf(800 * kTimeUnitsPerSoundPeriod));
}

// Sound is rendered ahead and handed over a few times a second, not at every yield point.
TEST(AudioFeeder, SoundGoesToThePageInAFewChunksASecond) {
  SoundOutput output;
  FakeSink sink;
  AudioFeeder feeder(output, sink);
  ASSERT_TRUE(output.tryQueue(0, tone(2712, 1200)));  // 2.06 s
  feedUntil(feeder, sink, 2000 * kMs, kMs);           // a yield point every millisecond
  EXPECT_GE(sink.plays, 5);
  EXPECT_LE(sink.plays, 2000 / 150 + 2);
  for (std::int64_t f = frameOf(0); f < frameOf(1200 * kTimeUnitsPerSoundPeriod); ++f) ASSERT_EQ(sink.given[f], 1) << f;
  EXPECT_LE(sink.longestSilence(frameOf(0), frameOf(1200 * kTimeUnitsPerSoundPeriod)), 1);
}

// Tones queued one at a time, each as the one before nearly ends (the title's siren): every one
// sounds with no gap between, and each is rendered about once, not the whole while ahead again.
TEST(AudioFeeder, TonesQueuedJustInTimeMeetWithoutAGapAndCostLittle) {
  SoundOutput output;
  FakeSink sink;
  AudioFeeder feeder(output, sink);
  constexpr int kTones = 60;
  constexpr std::uint16_t kPeriods = 6;  // 10.3 ms each
  int queued = 0;
  for (; sink.now <= 1500 * kMs; sink.now += kMs) {
    if (queued < kTones && output.whenForegroundReady(sink.now) <= sink.now) {
      ASSERT_TRUE(output.tryQueue(sink.now, tone(queued % 2 ? 1807 : 2712, kPeriods)));
      ++queued;
    }
    feeder.feed(sink.now);
  }
  ASSERT_EQ(queued, kTones);
  const std::int64_t first = sink.firstSounding(), last = sink.lastSounding();
  EXPECT_NEAR(static_cast<double>(last + 1 - first), kTones * kPeriods * toSeconds(kTimeUnitsPerSoundPeriod) * kRate, 2.0);
  std::size_t givenFrames = 0;
  for (const auto& [f, n] : sink.given) givenFrames += static_cast<std::size_t>(n);
  EXPECT_LE(sink.longestSilence(first, last + 1), 1);
  EXPECT_LE(givenFrames, 3 * static_cast<std::size_t>(last + 1 - first)) << "frames handed over again and again";
}

// What was rendered ahead gives way to what the game does next: a record queued behind the
// sounding one follows it with no gap, a record queued in silence sounds a latency after it came,
// and a flush silences what was rendered after it.
TEST(AudioFeeder, ARecordOrAFlushAfterTheRenderingIsHeardALatencyLater) {
  constexpr std::uint16_t kPeriods = 300;  // 515 ms
  const Time toneEnd = kPeriods * kTimeUnitsPerSoundPeriod;
  {
    SoundOutput output;
    FakeSink sink;
    AudioFeeder feeder(output, sink);
    ASSERT_TRUE(output.tryQueue(0, tone(2712, kPeriods)));
    feedUntil(feeder, sink, 100 * kMs, 5 * kMs);
    ASSERT_TRUE(output.tryQueue(sink.now, tone(1807, kPeriods)));
    feedUntil(feeder, sink, 1500 * kMs, 5 * kMs);
    EXPECT_EQ(sink.firstSounding(), frameOf(0));
    EXPECT_EQ(sink.lastSounding() + 1, frameOf(2 * toneEnd));
    EXPECT_LE(sink.longestSilence(frameOf(0), frameOf(2 * toneEnd)), 1) << "a gap between the tone rendered ahead and the one queued behind it";
  }
  {
    SoundOutput output;
    FakeSink sink;
    AudioFeeder feeder(output, sink);
    feedUntil(feeder, sink, 500 * kMs, 5 * kMs);
    const Time queued = 200 * kTimeUnitsPerSoundPeriod;  // on a period, between two feeds
    sink.now = queued;
    ASSERT_TRUE(output.tryQueue(queued, tone(2712, 30)));
    feedUntil(feeder, sink, 1000 * kMs, 5 * kMs);
    // The audio found afresh after silence: within a sample of the latency.
    EXPECT_NEAR(static_cast<double>(sink.firstSounding()), static_cast<double>(frameOf(queued)), 1.0);
  }
  {
    SoundOutput output;
    FakeSink sink;
    AudioFeeder feeder(output, sink);
    ASSERT_TRUE(output.tryQueue(0, tone(2712, kPeriods)));
    feedUntil(feeder, sink, 100 * kMs, 5 * kMs);
    sink.now -= 5 * kMs;  // right after the last feed: nothing sounds from there on
    output.flush(sink.now);
    const Time flushed = sink.now;
    feedUntil(feeder, sink, 1000 * kMs, 5 * kMs);
    EXPECT_NEAR(static_cast<double>(sink.lastSounding() + 1), static_cast<double>(frameOf(flushed)), kRate / 1000.0);
  }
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
  double sleepLateMs = 0;  // how late a timed sleep wakes
  int paints = 0;
  double paintMs = 0.1;  // what a paint holds the page
  std::vector<double> wokeAt;
  std::vector<std::string> said;
  double nowMs() override { return ms += readCost; }
  double refreshMs() override { return 16.0; }
  void present(const std::uint32_t*, int, int, const PixelRect& part) override {
    presents.push_back(part);
    presentedAt.push_back(ms);
  }
  void sleep(double span) override {
    sleeps.push_back(span);
    ms += span > 0 ? span + sleepLateMs : 0.1;
    wokeAt.push_back(ms);
    if (duringSleep) std::exchange(duringSleep, nullptr)();
  }
  void paint() override {
    ++paints;
    ms += paintMs;
  }
  void say(std::string_view line) override { said.emplace_back(line); }
  int audioRate = 0;  // no audio unless set
  int rate() override { return audioRate; }
  std::int64_t position() override { return static_cast<std::int64_t>(ms * audioRate / 1000); }
  double playedEndMs = 0;  // the audio time after the last frame given
  void play(const float*, int count, std::int64_t first) override { playedEndMs = (first + count) * 1000.0 / audioRate; }
};

TEST(WebHost, KeysTypedDuringARestReachTheGameAtTheNextYieldPoint) {
  FakePage page;
  WebHost host(page);
  KeyBuffer keys;
  Screen screen{};
  page.duringSleep = [&] {
    EXPECT_TRUE(host.keyDown({"ArrowUp", "ArrowUp"}).handled());
    EXPECT_TRUE(host.keyDown({"s", "KeyS"}).handled());  // the other player, at the same moment
    EXPECT_TRUE(keys.empty()) << "typed before the game yielded";
    // The next turn comes after a yield point: both keys are the game's by then.
    page.duringSleep = [&] { EXPECT_EQ(keys.size(), 2u) << "at the first yield point after the rest"; };
  };
  // The rest reaches the first wait's end; the second wait's rest is the next turn.
  host.waitUntil(host.now() + 40 * kMs, keys, {screen, 1});
  host.waitUntil(host.now() + 40 * kMs, keys, {screen, 1});
  EXPECT_EQ(page.duringSleep, nullptr) << "no turn after the keys came";
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.take(), (KeyText{'\0', 72}));
  EXPECT_EQ(keys.take(), "s");
}

// A wait rests with the page's timers right up to its deadline, however late they were seen to
// wake: the page lands its sleep on the deadline itself, and turns spun before it would cost a
// busy page more than the rest of its work.
TEST(WebHost, WaitsRestToTheirDeadlineWithNoTurnsSpun) {
  for (const double timerLateMs : {0.0, 1.0}) {
    FakePage page;
    page.sleepLateMs = timerLateMs;
    WebHost host(page);
    KeyBuffer keys;
    Screen screen{};
    host.resized(640, 480);
    for (int i = 0; i < 20; ++i) {
      page.sleeps.clear();
      const Time deadline = host.now() + 100 * kMs;
      host.waitUntil(deadline, keys, {screen, 1});
      EXPECT_GE(host.now(), deadline) << "timers " << timerLateMs << " ms late";
    }
    ASSERT_FALSE(page.sleeps.empty());
    EXPECT_EQ(std::count(page.sleeps.begin(), page.sleeps.end(), 0.0), 0) << "timers " << timerLateMs << " ms late";
    EXPECT_DOUBLE_EQ(page.sleeps.front(), 100.0) << "timers " << timerLateMs << " ms late";
  }
}

// Before the game the canvas gets a blank picture whole and the browser paints it, so the game's
// first picture is only what it changed, and no present of the game's is counted for it.
TEST(WebHost, TheCanvasIsReadiedWithABlankPictureBeforeTheGame) {
  FakePage page;
  WebHost host(page);
  host.warmUp();
  EXPECT_TRUE(page.presents.empty()) << "no canvas yet: nothing to ready";
  host.resized(640, 480);
  host.warmUp();
  ASSERT_EQ(page.presents.size(), 1u);
  EXPECT_EQ(page.presents[0].w, 640);
  EXPECT_EQ(page.presents[0].h, 480);
  EXPECT_EQ(page.paints, 1);
  EXPECT_EQ(host.presents(), 0u);
  KeyBuffer keys;
  Screen screen{};
  screen[static_cast<std::size_t>(100 * kScreenWidth + 10)] = 14;
  page.ms += 20;
  host.waitUntil(host.now() + 5 * kMs, keys, {screen, 1});
  ASSERT_EQ(page.presents.size(), 2u);
  EXPECT_LT(page.presents[1].w * page.presents[1].h, 640 * 480 / 10) << "the game's first picture whole again";
  EXPECT_EQ(host.presents(), 1u);
}

// The browser may hold the page for tens of milliseconds painting the game's first picture. The
// game's clock stands still meanwhile, and the picture is painted before the tone queued with it
// goes to the audio: the tone sounds whole after the paint and the next, queued just in time,
// follows with no gap. Later pictures are painted in the game's time.
TEST(WebHost, TheGamesClockStandsStillWhileItsFirstPictureIsPainted) {
  FakePage page;
  page.audioRate = kRate;
  page.paintMs = 40;
  WebHost host(page);
  SoundOutput output;
  host.attachSound(output);
  host.resized(640, 480);
  KeyBuffer keys;
  Screen screen{};
  screen[static_cast<std::size_t>(100 * kScreenWidth + 10)] = 14;
  const Time queuedAt = host.now();
  ASSERT_TRUE(output.tryQueue(queuedAt, tone(2712, 6)));
  host.service(keys, {screen, 1});
  EXPECT_EQ(page.paints, 1);
  ASSERT_EQ(page.presents.size(), 1u);
  EXPECT_EQ(host.presents(), 1u);
  EXPECT_LT(host.now() - queuedAt, 1 * kMs) << "the paint counted in the game's time";
  // The tone went to the audio after the paint: it is heard from then on, a latency late.
  EXPECT_GE(page.playedEndMs, page.presentedAt[0] + page.paintMs) << "the tone was given before the paint";
  // The next picture is the game's as before: its paint takes the game's time.
  screen[static_cast<std::size_t>(101 * kScreenWidth + 10)] = 14;
  page.ms += 20;
  host.polled(true);
  host.service(keys, {screen, 2});
  const Time before = host.now();
  host.polled(false);
  EXPECT_EQ(page.paints, 2);
  EXPECT_GE(host.now() - before, 40 * kMs) << "a later paint held the game's clock too";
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

// A canvas resized (or put in full screen) while the picture stands still shows it whole at its
// new size at the next yield point; the same size again draws nothing.
TEST(WebHost, AResizedCanvasShowsTheStillPictureWholeAtTheNextYieldPoint) {
  FakePage page;
  WebHost host(page);
  KeyBuffer keys;
  host.resized(640, 480);
  Screen screen{};
  screen[0] = 15;
  host.waitUntil(host.now() + 1 * kMs, keys, {screen, 1});
  for (int i = 0; i < 50; ++i) host.waitUntil(host.now() + 1 * kMs, keys, {screen, 1});
  ASSERT_EQ(page.presents.size(), 1u);
  host.resized(640, 480);
  host.service(keys, {screen, 1});
  EXPECT_EQ(page.presents.size(), 1u);
  host.resized(1600, 1200);
  host.service(keys, {screen, 1});
  ASSERT_EQ(page.presents.size(), 2u);
  EXPECT_EQ(page.presents.back().w, 1600);
  EXPECT_EQ(page.presents.back().h, 1200);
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
                        Case{"audio, sounding", kRate, true, 0.0}}) {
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
    page.wokeAt.clear();
    double playedEndMs = 0;  // when the first idle rest began
    page.duringSleep = [&] { playedEndMs = page.playedEndMs; };
    for (int i = 0; i < WebHost::kIdlePollsBeforeSleep + 2; ++i) {
      host.service(keys, {screen, 1});
      host.polled(false);
    }
    ASSERT_EQ(page.sleeps.size(), 3u) << c.what;
    if (c.sounding) {
      // A feed is due once half of what was rendered ahead is left: the host time of the last frame
      // given (a latency before its audio time) less half the rendering ahead.
      const double due = playedEndMs - toSeconds(AudioFeeder::kLatency + AudioFeeder::kRenderAhead / 2) * 1000;
      EXPECT_NEAR(page.wokeAt.front(), due, 0.2) << c.what;
      EXPECT_LT(page.sleeps.front(), toSeconds(AudioFeeder::kRenderAhead) * 1000 / 2 + 0.2) << c.what;
    } else {
      EXPECT_NEAR(page.sleeps.front(), c.expectedSleep, 0.2) << c.what;
    }
  }
}

// After a key changed the picture the browser paints it before the game polls on: the program
// yields once after the present, not a thousand polls later.
TEST(WebHost, APictureAKeyChangedIsPaintedBeforeThePollsGoOn) {
  FakePage page;
  WebHost host(page);
  KeyBuffer keys;
  Screen screen{};
  host.resized(640, 480);
  host.waitUntil(host.now() + 20 * kMs, keys, {screen, 1});
  // The game's first picture is painted with its clock standing still; what follows is counted.
  ASSERT_EQ(page.paints, 1);
  page.paints = 0;
  host.service(keys, {screen, 1});
  host.polled(false);
  EXPECT_EQ(page.paints, 0) << "the wait's rest let the browser paint already";
  // A picture drawn with no key (the title as its siren plays): the game goes on at once.
  screen[1] = 14;
  host.service(keys, {screen, 2});
  ASSERT_EQ(host.shown(), screen);
  host.polled(false);
  EXPECT_EQ(page.paints, 0) << "a yield for a paint nobody asked for";
  page.ms += 20;  // a refresh later
  host.keyDown({"s", "KeyS"});
  host.service(keys, {screen, 3});
  host.polled(true);
  screen[0] = 15;
  host.service(keys, {screen, 4});
  ASSERT_EQ(host.shown(), screen);
  host.polled(false);
  EXPECT_EQ(page.paints, 1);
  for (int i = 0; i < 10; ++i) {
    host.service(keys, {screen, 4});
    host.polled(false);
  }
  EXPECT_EQ(page.paints, 1) << "painted again with nothing new presented";
}

// The browser's gamepads by its standard layout, and the on-screen pads, each fighter's at that
// player's side: the keys a keyboard player would type, through the desktop's pad rules.
TEST(WebHost, GamepadsAndOnScreenPadsTypeTheKeysOfTheScreen) {
  struct Case {
    const char* what;
    ScreenKind screen;
    std::function<void(WebHost&)> act;
    std::vector<KeyText> typed;
  };
  const auto pads = [](WebHost& h) {
    h.padConnected(3, "first");
    h.padConnected(8, "second");
  };
  const std::vector<Case> cases{
      {"first pad, button 0 (bottom) kicks", ScreenKind::Match, [&](WebHost& h) { pads(h), h.padButton(3, 0, true); }, {"w"}},
      {"second pad, button 2 (left) punches", ScreenKind::Match, [&](WebHost& h) { pads(h), h.padButton(8, 2, true); }, {"8"}},
      {"button 3 (top) punches high", ScreenKind::Match, [&](WebHost& h) { pads(h), h.padButton(3, 3, true); }, {"z"}},
      {"button 1 (right) kicks low", ScreenKind::Match, [&](WebHost& h) { pads(h), h.padButton(8, 1, true); }, {"0"}},
      {"d-pad left, button 14", ScreenKind::Match, [&](WebHost& h) { pads(h), h.padButton(3, 14, true); }, {"a"}},
      {"d-pad right, button 15", ScreenKind::Match, [&](WebHost& h) { pads(h), h.padButton(8, 15, true); }, {"6"}},
      {"Start, button 9, leaves", ScreenKind::Match, [&](WebHost& h) { pads(h), h.padButton(3, 9, true); }, {"\x1b"}},
      {"Back, button 8, leaves", ScreenKind::Match, [&](WebHost& h) { pads(h), h.padButton(3, 8, true); }, {"\x1b"}},
      {"stick left", ScreenKind::Match, [&](WebHost& h) { pads(h), h.padAxis(3, 0, -1.0); }, {"a"}},
      {"stick in its dead zone", ScreenKind::Match, [&](WebHost& h) { pads(h), h.padAxis(3, 0, 0.3); }, {}},
      {"the right stick", ScreenKind::Match, [&](WebHost& h) { pads(h), h.padAxis(3, 2, -1.0); }, {}},
      {"an axis beyond its travel", ScreenKind::Match, [&](WebHost& h) { pads(h), h.padAxis(3, 0, -7.0); }, {}},
      {"a button beyond the layout", ScreenKind::Match, [&](WebHost& h) { pads(h), h.padButton(3, 40, true); }, {}},
      {"menu: d-pad up", ScreenKind::Menu, [&](WebHost& h) { pads(h), h.padButton(3, 12, true); }, {"8"}},
      {"menu: bottom chooses", ScreenKind::Menu, [&](WebHost& h) { pads(h), h.padButton(8, 0, true); }, {"5"}},
      {"any key: a shoulder", ScreenKind::AnyKey, [&](WebHost& h) { pads(h), h.padButton(8, 5, true); }, {" "}},
      {"a third pad waits", ScreenKind::Match, [&](WebHost& h) { pads(h), h.padConnected(9, "third"), h.padButton(9, 0, true); }, {}},
      {"touch: the left pad plays fighter 1", ScreenKind::Match,
       [](WebHost& h) { h.touchButton(TouchPad::Left, PadButton::DpadRight, true); }, {"s"}},
      {"touch: the right pad plays fighter 2, whatever gamepads came first", ScreenKind::Match,
       [&](WebHost& h) { pads(h), h.touchButton(TouchPad::Right, PadButton::West, true); }, {"8"}},
      {"touch: both at once", ScreenKind::Match,
       [](WebHost& h) {
         h.touchButton(TouchPad::Left, PadButton::DpadRight, true);
         h.touchButton(TouchPad::Right, PadButton::DpadLeft, true);
       },
       {"s", "4"}},
      {"touch: menu down", ScreenKind::Menu, [](WebHost& h) { h.touchButton(TouchPad::Right, PadButton::DpadDown, true); }, {"2"}},
      {"touch: any key", ScreenKind::AnyKey, [](WebHost& h) { h.touchButton(TouchPad::Left, PadButton::Start, true); }, {" "}},
  };
  for (const Case& c : cases) {
    FakePage page;
    WebHost host(page);
    host.screenStarts(c.screen);
    KeyBuffer keys;
    Screen screen{};
    c.act(host);
    host.service(keys, {screen, 1});
    std::vector<KeyText> got;
    while (!keys.empty()) got.push_back(keys.take());
    EXPECT_EQ(got, c.typed) << c.what;
  }
}

// A held on-screen direction repeats as a held pad's does, and the host rests only until each repeat.
TEST(WebHost, AHeldTouchDirectionRepeatsAndEndsTheRestForIt) {
  FakePage page;
  WebHost host(page);
  host.screenStarts(ScreenKind::Match);
  KeyBuffer keys;
  Screen screen{};
  host.resized(640, 480);
  host.touchButton(TouchPad::Left, PadButton::DpadLeft, true);
  const double pressedMs = page.ms;
  page.wokeAt.clear();
  host.waitUntil(host.now() + 400 * kMs, keys, {screen, 1});
  // The press, then 250 ms on and every thirtieth of a second after: 250, 283, 317, 350, 383 ms.
  std::vector<KeyText> typed;
  while (!keys.empty()) typed.push_back(keys.take());
  EXPECT_EQ(typed, std::vector<KeyText>(6, "a"));
  // Each repeat is typed by a yield point a rest ended for, within a millisecond of its time.
  for (int n = 0; n < 5; ++n) {
    const double due = pressedMs + 250.0 + n * 1000.0 / 30;
    EXPECT_TRUE(std::any_of(page.wokeAt.begin(), page.wokeAt.end(), [&](double t) { return t >= due - 1e-6 && t <= due + 1.0; }))
        << "no rest ended for the repeat due at " << due - pressedMs << " ms";
  }
  host.touchButton(TouchPad::Left, PadButton::DpadLeft, false);
  host.waitUntil(host.now() + 1000 * kMs, keys, {screen, 1});
  EXPECT_TRUE(keys.empty());
}

TEST(WebHost, GamepadsAreToldOnTheConsole) {
  FakePage page;
  WebHost host(page);
  host.padConnected(4, "Pad\x1b[2J");
  host.padRemoved(4);
  EXPECT_EQ(page.said, (std::vector<std::string>{"gamepad 4 (Pad?[2J) plays fighter 1", "gamepad 4 (Pad?[2J) removed",
                                                 "fighter 1 has no gamepad"}));
}

}  // namespace
}  // namespace ironfury
