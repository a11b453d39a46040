// Input latency in the real SDL host: from a key event pushed into SDL's queue to the presented
// frame that shows its effect (player one's step in an idle match), beside the display refresh.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "display/errors.h"
#include "editions/editions.h"
#include "game/flow.h"
#include "platform/sdl/sdl_host.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kKeys = 200;
constexpr auto kBetweenKeys = std::chrono::milliseconds(60);
constexpr auto kMatchOpening = std::chrono::seconds(1);
constexpr double kRefreshMs = 1000.0 / 60;

long long nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void pushText(const char* text) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  std::strncpy(event.text.text, text, sizeof event.text.text - 1);
  SDL_PushEvent(&event);
}

void pushEscape() {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = SDLK_ESCAPE;
  event.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  SDL_PushEvent(&event);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
  using namespace ironfury;
  std::string error;
  std::unique_ptr<SdlHost> host = SdlHost::open("Iron Fury latency", error);
  if (!host) {
    std::fprintf(stderr, "input_latency: %s\n", error.c_str());
    return 1;
  }
  std::atomic<long long> pushedAt{0};
  std::vector<double> latenciesMs;
  // Nothing else changes in an idle match, so the first frame shown after a push is its effect.
  host->onPresent([&](const Screen&) {
    if (const long long at = pushedAt.exchange(0)) latenciesMs.push_back(static_cast<double>(nowNs() - at) / 1e6);
  });
  Display display(*host);
  GameSettings settings = defaultSettings(kEnglishEdition);
  prepareMatch(settings, kEnglishEdition);
  std::thread keys([&] {
    std::this_thread::sleep_for(kMatchOpening);
    for (int i = 0; i < kKeys; ++i) {
      pushedAt.store(nowNs());
      pushText(i % 2 ? "a" : "s");  // player one steps right, then back
      std::this_thread::sleep_for(kBetweenKeys);
    }
    pushEscape();
  });
  try {
    kEnglishEdition.runMatch(display, matchSettings(settings));
  } catch (const QuitRequested&) {
  }
  keys.join();
  display.endProgram();
  if (latenciesMs.size() < kKeys / 2) {
    std::fprintf(stderr, "input_latency: only %zu of %d keys showed\n", latenciesMs.size(), kKeys);
    return 1;
  }
  const double median = percentile(latenciesMs, 0.5), p99 = percentile(latenciesMs, 0.99);
  std::printf("%-34s %10s %12s %10s\n", "input to presented step", "ms", "limit ms", "ratio");
  std::printf("%-34s %10.3f %12.3f %10.3f\n", "median", median, kRefreshMs / 2, median / (kRefreshMs / 2));
  std::printf("%-34s %10.3f %12.3f %10.3f\n", "99th percentile", p99, kRefreshMs, p99 / kRefreshMs);
  std::printf("(%zu of %d keys, refresh %.1f ms)\n", latenciesMs.size(), kKeys, kRefreshMs);
  return 0;
}
