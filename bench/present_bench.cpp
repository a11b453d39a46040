// The SDL host's presentation under a real display: converting and showing a whole changed frame,
// and a logo walk step, beside a plain SDL_UpdateTexture of the same 640 x 200 frame and a
// memset of the window's pixels.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "display/display.h"
#include "fight/figure.h"
#include "platform/headless/headless_host.h"
#include "platform/sdl/sdl_presenter.h"

namespace ironfury {
namespace {

constexpr int kWindowWidth = 1280, kWindowHeight = 960;  // the default window

SDL_Window* gPresented = nullptr;   // shown through the presenter
SDL_Renderer* gReference = nullptr;  // a second window, with a renderer for the reference
SDL_Texture* gTexture = nullptr;

Screen filled(int colour) {
  Screen s;
  s.fill(static_cast<std::uint8_t>(colour));
  return s;
}

// The logo's walker at x, on the logo's field colour.
Screen walker(float x) {
  HeadlessHost host{{}, kTimeUnitsPerSecond};
  Display display(host);
  display.setGraphicsMode();
  display.floodFill(1, 1, 1, 1);
  drawStandingFigure(display, x, 15, Facing::Right);
  return display.screen();
}

// The reference: one upload of the frame's 32-bit pixels into a streaming texture.
void UpdateTexture(benchmark::State& state) {
  std::vector<Uint32> argb(static_cast<std::size_t>(kScreenWidth * kScreenHeight), 0xFF0000AAu);
  for (auto _ : state) {
    argb[0] ^= 1;
    SDL_UpdateTexture(gTexture, nullptr, argb.data(), kScreenWidth * static_cast<int>(sizeof(Uint32)));
  }
}
BENCHMARK(UpdateTexture);

// The floor for a whole frame: a memset of the window's 32-bit pixels (4,915,200 bytes).
void WindowMemset(benchmark::State& state) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(kWindowWidth * kWindowHeight));
  int value = 0;
  for (auto _ : state) {
    std::memset(out.data(), ++value & 255, out.size() * sizeof(std::uint32_t));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(WindowMemset);

// Shows the two pictures in turn, each present sending what changed from the other.
void presentInTurn(benchmark::State& state, const Screen& a, const Screen& b) {
  WindowPresenter presenter(gPresented);
  presenter.present(b, true);
  const Screen* frames[2] = {&a, &b};
  int i = 1;
  for (auto _ : state) presenter.present(*frames[i ^= 1], false);
}

// Every pixel changed: converted, scaled to the whole window and shown.
void PresentWholeFrame(benchmark::State& state) { presentInTurn(state, filled(1), filled(2)); }
BENCHMARK(PresentWholeFrame);

// The conversion and scaling alone, into memory, for the whole window.
void ScaleWholeFrame(benchmark::State& state) {
  CrispScaler scaler;
  scaler.resize(kWindowWidth, kWindowHeight);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(kWindowWidth * kWindowHeight));
  const OutputPalette palette{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const Screen frames[2] = {filled(1), filled(2)};
  int i = 0;
  for (auto _ : state) {
    scaler.draw(frames[i ^= 1], {0, 0, kScreenWidth, kScreenHeight}, palette, out.data(), kWindowWidth);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(ScaleWholeFrame);

// One step of the logo's walker: only the figure's rectangle changes.
void PresentWalkerStep(benchmark::State& state) { presentInTurn(state, walker(300), walker(305)); }
BENCHMARK(PresentWalkerStep);

}  // namespace
}  // namespace ironfury

int main(int argc, char** argv) {
  using namespace ironfury;
  benchmark::Initialize(&argc, argv);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "present_bench: %s\n", SDL_GetError());
    return 1;
  }
  gPresented = SDL_CreateWindow("present", 0, 0, kWindowWidth, kWindowHeight, 0);
  SDL_Window* reference = SDL_CreateWindow("reference", 0, 0, kWindowWidth, kWindowHeight, 0);
  gReference = reference ? SDL_CreateRenderer(reference, -1, 0) : nullptr;
  gTexture = gReference ? SDL_CreateTexture(gReference, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                            kScreenWidth, kScreenHeight)
                        : nullptr;
  if (!gPresented || !gTexture) {
    std::fprintf(stderr, "present_bench: %s\n", SDL_GetError());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SDL_Quit();
  return 0;
}
