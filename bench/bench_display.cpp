// Drawing and sound costs, each beside a memset of the whole 128,000-byte screen in the same run.
#include <benchmark/benchmark.h>

#include <cstring>

#include "display/display.h"
#include "editions/editions.h"
#include "fight/arena.h"
#include "fight/figure.h"
#include "fight/health_bars.h"
#include "fight/match.h"
#include "platform/headless/headless_host.h"
#include "platform/media/square_wave.h"

namespace ironfury {
namespace {

struct Bench {
  HeadlessHost host{{}, kTimeUnitsPerSecond * 1000000};
  Display display{host};
  Bench() { display.setGraphicsMode(); }
};

// The reference: one memset of the screen.
void ScreenMemset(benchmark::State& state) {
  Screen screen{};
  int value = 0;
  for (auto _ : state) {
    std::memset(screen.data(), ++value & 15, screen.size());
    benchmark::DoNotOptimize(screen.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kScreenWidth * kScreenHeight);
}
BENCHMARK(ScreenMemset);

// A flood fill of the whole black screen, alternating colours so each fill paints every pixel.
void FullScreenFloodFill(benchmark::State& state) {
  Bench b;
  int colour = 1;
  for (auto _ : state) {
    colour = colour == 1 ? 2 : 1;
    b.display.floodFill(320, 100, colour);
    benchmark::DoNotOptimize(b.display.screen().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kScreenWidth * kScreenHeight);
}
BENCHMARK(FullScreenFloodFill);

void LinePixels(benchmark::State& state) {
  Bench b;
  for (auto _ : state) b.display.drawLine(0, 0, 639, 199, 14);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 640);
}
BENCHMARK(LinePixels);

void CirclePixels(benchmark::State& state) {
  Bench b;
  for (auto _ : state) b.display.drawCircle(320, 100, 100, 14);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 8 * 71);  // about 8 arcs of r/sqrt 2
}
BENCHMARK(CirclePixels);

// What one idle pass of the match loop draws: both figures and both bars.
void IdleMatchPass(benchmark::State& state) {
  Bench b;
  drawArena(b.display, true);
  const Fighter f1{200, 200, 50, 4}, f2{400, 400, 37, 2};
  for (auto _ : state) {
    drawFighter(b.display, f1, f2);
    drawFighter(b.display, f2, f1);
    drawHealthBars(b.display, f1, f2);
  }
}
BENCHMARK(IdleMatchPass);

// One step of the closing ring after the first: ring, the fill that paints nothing, erase.
void RingStep(benchmark::State& state) {
  Bench b;
  drawArena(b.display, true);
  b.display.floodFill(1, 1, 11, 11);
  int r = 300;
  for (auto _ : state) {
    b.display.drawCircle(320, 100, static_cast<float>(r), kCurrentColour);
    b.display.floodFill(1, 1, 11, 11);
    b.display.drawCircle(320, 100, static_cast<float>(r + 1), 11);
    r = r > 2 ? r - 1 : 300;
  }
}
BENCHMARK(RingStep);

// One second of the siren rendered as the audio device asks for it, 1024 samples at a time.
void SoundSecond(benchmark::State& state) {
  constexpr int kRate = 48000, kBlock = 1024;
  constexpr std::uint16_t kTonePeriods = 6;  // what a siren tone lasts
  std::vector<TimelineEntry> timeline;
  for (std::int64_t start = 0, hz = 550; start * kTimeUnitsPerSoundPeriod < kTimeUnitsPerSecond + kTimeUnitsPerSoundPeriod * kTonePeriods; start += kTonePeriods) {
    const Time end = (start + kTonePeriods) * kTimeUnitsPerSoundPeriod;
    timeline.push_back({start, end, static_cast<std::uint16_t>(1193180 / hz), kTonePeriods, true});
    hz = hz > 42 ? hz - 5 : 550;
  }
  std::vector<float> out(kBlock);
  for (auto _ : state) {
    SquareWaveRenderer renderer(kRate);
    for (int n = 0; n < kRate; n += kBlock) {
      renderer.render(timeline, 0, n, out.data(), kBlock);
      benchmark::DoNotOptimize(out.data());
    }
  }
}
BENCHMARK(SoundSecond);

}  // namespace
}  // namespace ironfury

BENCHMARK_MAIN();
