// The audio clock keeping on fake devices whose clocks run 1 % fast or slow: the window's pulled
// buffers and the page's fed frames both keep every tone's and every rest's length, with no hole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/audio_clock.h"
#include "platform/sdl/audio_pull.h"
#include "platform/web/audio_feeder.h"
#include "tests/support/stretches.h"

namespace ironfury {
namespace {

constexpr int kRate = 48000;
constexpr int kBuffer = 1024;
constexpr Time kMs = kTimeUnitsPerMillisecond;

// A siren of short tones back to back, a rest, then a jingle of notes and rests, as the title and
// the menu play them.
struct Tune {
  std::vector<SoundRecord> records;
  Tune() {
    for (int i = 0; i < 400; ++i) {
      const int hz = 300 + (i % 100) * 15;
      records.push_back({true, 6, static_cast<std::uint16_t>(kTimerHz / hz)});
    }
    records.push_back({true, 55, kSilenceDivisor});
    for (int note = 0; note < 12; ++note) {
      records.push_back({true, static_cast<std::uint16_t>(20 + 5 * note), static_cast<std::uint16_t>(kTimerHz / (400 + 40 * note))});
      records.push_back({true, static_cast<std::uint16_t>(note % 3 == 2 ? 55 : 5), kSilenceDivisor});
    }
  }
  // What should be heard, in periods: sounding and silent stretches alternating, sounding first.
  std::vector<int> stretches() const {
    std::vector<int> out;
    bool sounding = false;
    for (const SoundRecord& r : records) {
      const bool audible = r.divisor != kSilenceDivisor;
      if (out.empty() || audible != sounding) out.push_back(0);
      sounding = audible;
      out.back() += r.periods;
    }
    if (!sounding) out.pop_back();  // the last rest runs into the silence after
    return out;
  }
  // A little after the last record, before a device could rest.
  Time end() const {
    int periods = 0;
    for (const SoundRecord& r : records) periods += r.periods;
    return periods * kTimeUnitsPerSoundPeriod + 300 * kTimeUnitsPerMillisecond;
  }
  // Queues what fits at `now`, as the game would from its sound waits.
  void queueInto(SoundOutput& output, Time now) {
    while (next < records.size() && output.tryQueue(now, records[next])) ++next;
  }
  std::size_t next = 0;
};

// Every stretch as long as the rule within 0.1 % (or the two samples its ends may round to),
// on the device's own clock, and as many stretches as the rule has: a hole would add two.
void expectLengthsKept(const std::vector<float>& samples, double deviceRate, const Tune& tune) {
  const std::vector<int> rule = tune.stretches();
  const std::vector<std::int64_t> heard = testing::heardStretches(samples);
  ASSERT_EQ(heard.size(), rule.size()) << "a hole in a tone, or a tone lost";
  double worst = 0, siren = 0;
  for (std::size_t i = 0; i < rule.size(); ++i) {
    const double want = rule[i] * toSeconds(kTimeUnitsPerSoundPeriod);
    const double got = static_cast<double>(heard[i]) / deviceRate;
    const double bound = std::max(0.001 * want, 2.0 / deviceRate);
    worst = std::max(worst, std::fabs(got - want) / want);
    if (i == 0) siren = (got - want) / want;
    EXPECT_NEAR(got, want, bound) << (i % 2 == 0 ? "tone stretch " : "rest ") << i << " of " << rule[i] << " periods";
  }
  std::printf("the siren %+.4f %% off, the worst stretch %.4f %% (or within 2 samples)\n", siren * 100, worst * 100);
}

// The window's device: asks for a buffer whenever it has played the last, on a clock `speed`
// times the host's, two buffers at once at the start as a device fills its own, with callbacks
// a little late by a jitter that repeats every seven.
std::vector<float> pulledFrom(double speed, Tune& tune, Time until) {
  SoundOutput output;
  Time now = 0;
  AudioPull pull([&](Time at, Time from, std::vector<TimelineEntry>& out) { output.timelineSince(at, from, out); },
                 [&](Time at) { return output.whenSilent(at); }, [&] { return now; }, kRate,
                 kBuffer * kTimeUnitsPerSecond / kRate + 15 * kMs);
  std::vector<float> played;
  std::vector<float> buffer(kBuffer);
  for (std::int64_t n = 0;; ++n) {
    const double due = static_cast<double>(std::max<std::int64_t>(n - 1, 0) * kBuffer) / (kRate * speed);
    const Time jitter = (n * 3 % 7) * 300 * kTimeUnitsPerMicrosecond;
    const Time at = static_cast<Time>(due * kTimeUnitsPerSecond) + jitter;
    if (at > until) break;
    for (Time t = now; t <= at; t += kMs) tune.queueInto(output, t);
    now = at;
    pull.fill(buffer.data(), kBuffer);
    played.insert(played.end(), buffer.begin(), buffer.end());
  }
  return played;
}

// The page's audio clock, `speed` times the host's, and a page that feeds every 20 ms.
struct DriftingSink : AudioSink {
  Time now = 0;
  double speed = 1.0;
  std::map<std::int64_t, float> frames;
  int rate() override { return kRate; }
  std::int64_t position() override { return static_cast<std::int64_t>(std::floor(toSeconds(now) * kRate * speed)); }
  void play(const float* samples, int count, std::int64_t first) override {
    for (int i = 0; i < count; ++i) frames[first + i] = samples[i];
  }
};

std::vector<float> fedTo(double speed, Tune& tune, Time until) {
  SoundOutput output;
  DriftingSink sink;
  sink.speed = speed;
  AudioFeeder feeder(output, sink);
  for (; sink.now <= until; sink.now += 20 * kMs) {
    tune.queueInto(output, sink.now);
    feeder.feed(sink.now);
  }
  std::vector<float> played(static_cast<std::size_t>(sink.frames.empty() ? 0 : sink.frames.rbegin()->first + 1));
  for (const auto& [f, v] : sink.frames) played[static_cast<std::size_t>(f)] = v;
  return played;
}

class OddDevice : public ::testing::TestWithParam<double> {};

TEST_P(OddDevice, TheWindowsDeviceKeepsEveryLengthAndLeavesNoHole) {
  Tune tune;
  const std::vector<float> played = pulledFrom(GetParam(), tune, tune.end());
  ASSERT_EQ(tune.next, tune.records.size());
  expectLengthsKept(played, kRate * GetParam(), tune);
}

TEST_P(OddDevice, ThePagesAudioKeepsEveryLengthAndLeavesNoHole) {
  Tune tune;
  const std::vector<float> played = fedTo(GetParam(), tune, tune.end());
  ASSERT_EQ(tune.next, tune.records.size());
  expectLengthsKept(played, kRate * GetParam(), tune);
}

INSTANTIATE_TEST_SUITE_P(OnePercentOff, OddDevice, ::testing::Values(0.99, 1.01, 1.0),
                         [](const ::testing::TestParamInfo<double>& p) {
                           return p.param < 1 ? std::string("Slow") : p.param > 1 ? std::string("Fast") : std::string("Exact");
                         });

// The window's device after a tone: it rests once a second has passed with nothing to sound (its
// callback no longer returns, so its thread wakes no more), and the next tone queued wakes it in
// time to play whole, a latency after it was queued, however long it rested.
TEST(AudioRest, TheDeviceRestsInSilenceAndTheNextToneWakesItWhole) {
  constexpr Time kLatency = kBuffer * kTimeUnitsPerSecond / kRate + 15 * kMs;
  constexpr std::uint16_t kTonePeriods = 32;
  const SoundRecord tone{true, kTonePeriods, 2712};
  SoundOutput output;
  std::atomic<Time> now{0};
  AudioPull pull([&](Time at, Time from, std::vector<TimelineEntry>& out) { output.timelineSince(at, from, out); },
                 [&](Time at) { return output.whenSilent(at); }, [&] { return now.load(); }, kRate, kLatency);
  output.setWakeListener([&] { pull.wake(); });
  std::mutex mutex;
  std::vector<float> played;
  std::atomic<int> fills{0};
  std::atomic<Time> stopAt{kTimeUnitsPerSecond * 3600};
  ASSERT_TRUE(output.tryQueue(0, tone));
  // The device on a clock of its own: each buffer asked for when the last has played.
  std::thread device([&] {
    std::vector<float> buffer(kBuffer);
    while (now.load() < stopAt.load()) {
      pull.fill(buffer.data(), kBuffer);
      ++fills;
      {
        std::lock_guard lock(mutex);
        played.insert(played.end(), buffer.begin(), buffer.end());
      }
      now += kBuffer * kTimeUnitsPerSecond / kRate;
    }
  });
  const auto waitFor = [](const std::function<bool()>& met) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!met()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  const bool rested = waitFor([&] { return pull.resting(); });
  EXPECT_TRUE(rested) << "the device never rested";
  const Time restedAt = now.load();
  // A second after the buffer that held the tone's end was rendered, a buffer before it was heard.
  const Time toneEnd = kTonePeriods * kTimeUnitsPerSoundPeriod + kLatency - kBuffer * kTimeUnitsPerSecond / kRate;
  EXPECT_GE(restedAt, toneEnd + AudioPull::kRestAfter);
  EXPECT_LE(restedAt, toneEnd + AudioPull::kRestAfter + 3 * kBuffer * kTimeUnitsPerSecond / kRate);
  const int fillsAtRest = fills.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(fills.load(), fillsAtRest) << "the device's thread went on while resting";
  // Five seconds later, on a period boundary, the next tone.
  const Time queued = (restedAt / kTimeUnitsPerSoundPeriod + 2900) * kTimeUnitsPerSoundPeriod;
  std::size_t stood = 0;
  {
    std::lock_guard lock(mutex);
    stood = played.size();
  }
  now = queued;
  stopAt = queued + 500 * kMs;
  ASSERT_TRUE(output.tryQueue(queued, tone));
  const bool woke = waitFor([&] { return now.load() >= stopAt.load(); });
  pull.close();  // a device that never woke is let go, so the test ends
  device.join();
  ASSERT_TRUE(rested);
  ASSERT_TRUE(woke) << "the tone queued did not wake the device";
  std::size_t first = stood;
  while (first < played.size() && played[first] == 0.0f) ++first;
  std::size_t last = first;
  for (std::size_t i = first; i < played.size(); ++i) {
    if (played[i] != 0.0f) last = i;
  }
  ASSERT_LT(first, played.size()) << "the tone that should have woken the device never sounded";
  std::int64_t latencyFrames = 0;
  while (sampleToTime(latencyFrames, kRate) < kLatency) ++latencyFrames;
  std::int64_t toneFrames = 0;
  while (sampleToTime(toneFrames, kRate) < kTonePeriods * kTimeUnitsPerSoundPeriod) ++toneFrames;
  EXPECT_NEAR(static_cast<double>(first - stood), static_cast<double>(latencyFrames), 1.0);
  EXPECT_NEAR(static_cast<double>(last + 1 - first), static_cast<double>(toneFrames), 2.0);
}

}  // namespace
}  // namespace ironfury
