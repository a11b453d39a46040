// Busy-wait accuracy in the real SDL host: how far each wait's end falls from N x 4 us while the
// whole picture changes between waits, beside plain sleeps to the same deadlines in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "platform/sdl/sdl_host.h"

namespace {

using namespace ironfury;

struct Series {
  int counts = 0;
  int waits = 0;
};
constexpr Series kSeries[] = {{100, 2000}, {1000, 1000}, {25000, 150}};
constexpr double kGoalUs = 100.0;

double percentile(std::vector<double>& v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void print(const char* what, int counts, std::vector<double> errorsUs) {
  const double p99 = percentile(errorsUs, 0.99);
  std::printf("%-12s %6d %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %10.3f\n", what, counts, percentile(errorsUs, 0.0),
              percentile(errorsUs, 0.5), percentile(errorsUs, 0.9), p99, percentile(errorsUs, 0.999),
              percentile(errorsUs, 1.0), p99 / kGoalUs);
}

}  // namespace

int main() {
  std::string error;
  std::unique_ptr<SdlHost> host = SdlHost::open("Iron Fury busy waits", error);
  if (!host) {
    std::fprintf(stderr, "busy_wait_accuracy: %s\n", error.c_str());
    return 1;
  }
  Display display(*host);
  display.setGraphicsMode();
  std::printf("how late each wait ends, in us (early is negative); goal: 99th percentile within %.0f us\n", kGoalUs);
  std::printf("%-12s %6s %9s %9s %9s %9s %9s %9s %10s\n", "", "N", "earliest", "median", "90th", "99th", "99.9th",
              "latest", "99th/goal");
  int colour = 1;
  for (const Series& series : kSeries) {
    const Time length = series.counts * kBusyWaitCountDuration;
    std::vector<double> game, plain;
    for (int i = 0; i < series.waits; ++i) {
      colour = colour % 15 + 1;
      display.fillBox(0, 0, kScreenWidth - 1, kScreenHeight - 1, colour);  // every pixel changes
      const Time start = host->now();
      display.busyWait(static_cast<float>(series.counts));
      game.push_back(toSeconds(host->now() - start - length) * 1e6);
    }
    // The reference: the same deadlines reached by one plain sleep each, with the same timer slack.
    for (int i = 0; i < series.waits; ++i) {
      const auto start = std::chrono::steady_clock::now();
      std::this_thread::sleep_until(start + std::chrono::microseconds(series.counts * 4));
      const auto late = std::chrono::steady_clock::now() - start - std::chrono::microseconds(series.counts * 4);
      plain.push_back(std::chrono::duration<double, std::micro>(late).count());
    }
    print("game", series.counts, game);
    print("plain sleep", series.counts, plain);
  }
  display.endProgram();
  return 0;
}
