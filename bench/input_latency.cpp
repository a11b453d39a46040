// Input latency in the real SDL host: from a real key event (typed by xdotool through the X
// server) to the presented frame that shows its effect (player one's step in an idle match).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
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
constexpr double kMedianGoalMs = 4.0;
constexpr const char* kTitle = "Iron Fury latency";

long long nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Types into the window through one long-lived xdotool, which runs each line as it arrives.
class Typist {
 public:
  Typist() : pipe_(popen("xdotool -", "w")) {}
  ~Typist() {
    if (pipe_) pclose(pipe_);
  }
  bool ok() const { return pipe_ != nullptr; }
  void send(const std::string& line) {
    std::fputs((line + "\n").c_str(), pipe_);
    std::fflush(pipe_);
  }

 private:
  FILE* pipe_ = nullptr;
};

}  // namespace

int main() {
  using namespace ironfury;
  std::string error;
  std::unique_ptr<SdlHost> host = SdlHost::open(kTitle, error);
  if (!host) {
    std::fprintf(stderr, "input_latency: %s\n", error.c_str());
    return 1;
  }
  Typist typist;
  if (!typist.ok()) {
    std::fprintf(stderr, "input_latency: cannot start xdotool\n");
    return 1;
  }
  std::atomic<long long> typedAt{0};
  std::mutex resultsLock;
  std::vector<double> latenciesMs;
  // Nothing else changes in an idle match, so the first frame shown after a key is its effect.
  host->onPresent([&](const Screen&) {
    if (const long long at = typedAt.exchange(0)) {
      const std::lock_guard<std::mutex> lock(resultsLock);
      latenciesMs.push_back(static_cast<double>(nowNs() - at) / 1e6);
    }
  });
  Display display(*host);
  GameSettings settings = defaultSettings(kEnglishEdition);
  prepareMatch(settings, kEnglishEdition);
  std::thread keys([&] {
    typist.send(std::string("search --sync --name '^") + kTitle + "$' windowfocus --sync");
    std::this_thread::sleep_for(kMatchOpening);
    for (int i = 0; i < kKeys; ++i) {
      typedAt.store(nowNs());
      typist.send(i % 2 ? "key a" : "key s");  // player one steps right, then back
      std::this_thread::sleep_for(kBetweenKeys);
    }
    typist.send("key Escape");
  });
  try {
    kEnglishEdition.runMatch(display, matchSettings(settings));
  } catch (const QuitRequested&) {
  }
  keys.join();
  display.endProgram();
  const std::lock_guard<std::mutex> lock(resultsLock);
  if (latenciesMs.size() < kKeys / 2) {
    std::fprintf(stderr, "input_latency: only %zu of %d keys showed\n", latenciesMs.size(), kKeys);
    return 1;
  }
  const double median = percentile(latenciesMs, 0.5), p99 = percentile(latenciesMs, 0.99);
  std::printf("%-34s %10s %12s %10s\n", "xdotool key to presented step", "ms", "limit ms", "ratio");
  std::printf("%-34s %10.3f %12.3f %10.3f\n", "median", median, kMedianGoalMs, median / kMedianGoalMs);
  std::printf("%-34s %10.3f %12.3f %10.3f\n", "99th percentile", p99, kRefreshMs, p99 / kRefreshMs);
  std::printf("(%zu of %d keys; 10th %.3f, 90th %.3f, slowest %.3f ms; refresh %.1f ms)\n", latenciesMs.size(), kKeys,
              percentile(latenciesMs, 0.1), percentile(latenciesMs, 0.9), percentile(latenciesMs, 1.0), kRefreshMs);
  return 0;
}
