// The key stream under delay and loss, on the simulated link with the real game on both machines:
// how long a key takes from its press until each machine's game clock passes its time, and how often the game waits
// for the other's keys, against the input delay and beside the link's own round trip.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <random>
#include <vector>

#include "display/display.h"
#include "editions/editions.h"
#include "game/flow.h"
#include "platform/headless/headless_host.h"
#include "platform/lockstep/key_message.h"
#include "platform/lockstep/input_delay.h"
#include "tests/support/lockstep_match.h"

namespace {

using namespace ironfury;
using namespace ironfury::testing;
using lockstep::kRefreshPeriod;

constexpr Time kMs = kTimeUnitsPerMillisecond;
constexpr int kKeysEach = 200;
constexpr Time kSecondStartsLate = 3 * kMs;

std::vector<TimedKey> keysOf(int seat, unsigned seed) {
  static const char* kSeatKeys[2][6] = {{"a", "s", "q", "z", "w", "x"}, {"4", "6", "8", "/", "2", "0"}};
  std::mt19937 random(seed);
  std::vector<TimedKey> keys;
  if (seat == 0) keys = {{500 * kMs, " "}, {1000 * kMs, "5"}};
  Time at = 1500 * kMs;
  while (keys.size() < kKeysEach) {
    at += (60 + static_cast<Time>(random() % 240)) * kMs;
    keys.push_back({at, kSeatKeys[seat][random() % 6]});
  }
  return keys;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

struct Row {
  const char* name;
  lockstep::LinkSettings link;
  int delayRefreshesMore;  // added to the chosen delay
};

bool run(const Row& row) {
  MatchPlan plan;
  plan.edition = &kEnglishEdition;
  plan.link = row.link;
  const Time trip = 2 * row.link.delay + row.link.jitter;  // the link's own, at its most
  const Time delay = lockstep::chooseInputDelay({2 * row.link.delay, trip}, plan.settings.sendInterval).delay +
                     row.delayRefreshesMore * kRefreshPeriod;
  plan.settings.inputDelay = delay;
  // The second machine's program starts later, but both count game time from the start they agreed.
  plan.machines = {{0, 0, keysOf(0, 21), {}, Time{0}}, {1, kSecondStartsLate, keysOf(1, 22), {}, Time{0}}};
  plan.settings.until = std::max(plan.machines[0].keys.back().at, plan.machines[1].keys.back().at) + 2 * kTimeUnitsPerSecond;
  const std::vector<MachineResult> r = playLockstep(plan);
  const double refresh = static_cast<double>(kRefreshPeriod);
  const double roundTrip = static_cast<double>(2 * row.link.delay + row.link.jitter / 2);
  for (int m = 0; m < 2; ++m) {
    const MachineResult& res = r[static_cast<std::size_t>(m)];
    if (!res.reachedEnd) {
      std::fprintf(stderr, "lockstep_bench: on the %s link machine %d did not reach the end: %s\n", row.name, m + 1,
                   res.desync ? res.desync->what() : res.failure.c_str());
      return false;
    }
    std::vector<double> own, other;
    for (const lockstep::TypedKey& k : res.typed) {
      // When the game clock passed the key's time: the key's time where the clock then trailed
      // real time as it did when the key was typed. What the game does with it after is its own.
      const Time pressed = plan.machines[static_cast<std::size_t>(k.seat)].keys[k.seq].at;
      const Time stamp = lockstep::unitsOf(res.streams[static_cast<std::size_t>(k.seat)].keys[k.seq].at);
      const Time effect = stamp + (k.realAt - k.gameAt);
      (k.seat == m ? own : other).push_back(static_cast<double>(effect - pressed));
    }
    const double minutes = toSeconds(plan.settings.until) / 60;
    std::printf("%-16s %6.1f %5.2f | %d %-6s %6.2f %6.2f %6.2f | %6.2f %6.2f %6.2f | %7.1f %8.1f %7.0f\n", row.name,
                toSeconds(2 * row.link.delay) * 1000, toSeconds(delay) / toSeconds(kRefreshPeriod), m + 1,
                "own", quantile(own, 0.5) / refresh, quantile(own, 0.99) / refresh,
                quantile(own, 0.5) / roundTrip, quantile(other, 0.5) / refresh, quantile(other, 0.99) / refresh,
                quantile(other, 0.5) / roundTrip, static_cast<double>(res.stats.stalls) / minutes,
                toSeconds(res.stats.stalledFor) * 1000 / minutes,
                static_cast<double>(res.stats.sentBytes) / toSeconds(plan.settings.until));
  }
  return true;
}

// A watcher's device that has every key of a long match at once, and real time long past it.
class CaughtUpIo : public lockstep::LockstepIo {
 public:
  CaughtUpIo(const std::array<std::vector<TimedKey>, 2>& keys, Time until) {
    for (std::uint8_t seat = 0; seat < 2; ++seat) {
      const auto& k = keys[seat];
      for (std::size_t first = 0; first < k.size(); first += lockstep::kMaxKeysPerSection) {
        lockstep::KeyMessage m;
        lockstep::StreamSection s{seat, 0, static_cast<std::uint32_t>(first), {}};
        for (std::size_t i = first; i < std::min(k.size(), first + lockstep::kMaxKeysPerSection); ++i) {
          s.keys.push_back({lockstep::microsecondsFrom(k[i].at), k[i].key});
        }
        s.below = first + lockstep::kMaxKeysPerSection >= k.size() ? lockstep::microsecondsFrom(until) + 1 : s.keys.back().at;
        m.sections = {s};
        datagrams_.push_back(lockstep::encode(m));
      }
    }
    until_ = until;
  }
  Time realNow() override { return 2 * until_; }
  void restUntil(Time) override {}
  void send(int, std::span<const std::uint8_t>) override {}
  bool receive(int& peer, std::vector<std::uint8_t>& d) override {
    if (datagrams_.empty()) return false;
    peer = 0;
    d = std::move(datagrams_.front());
    datagrams_.pop_front();
    return true;
  }
  bool takeLocalKey(KeyText&) override { return false; }

 private:
  std::deque<std::vector<std::uint8_t>> datagrams_;
  Time until_ = 0;
};

// How fast a late watcher runs the game through keys it already holds: minutes of play a second.
void fastForward(double minutes) {
  const Time until = static_cast<Time>(minutes * 60) * kTimeUnitsPerSecond;
  std::array<std::vector<TimedKey>, 2> keys;
  std::mt19937 random(31);
  static const char* kSeatKeys[2][7] = {{"a", "s", "q", "z", "w", "x", "5"}, {"4", "6", "8", "/", "2", "0", "\x1b"}};
  for (int seat = 0; seat < 2; ++seat) {
    Time at = 500 * kMs + seat * kMs;
    while (at < until - kTimeUnitsPerSecond) {
      keys[static_cast<std::size_t>(seat)].push_back({at, kSeatKeys[seat][random() % 7]});
      at += (30 + static_cast<Time>(random() % 400)) * kMs;
    }
  }
  auto timed = [](auto&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<ScriptedKey> typed;  // as the watcher's game took them, for the reference
  const double lockstepSeconds = timed([&] {
    CaughtUpIo io(keys, until);
    lockstep::LockstepSettings settings;
    settings.until = until;
    settings.realStart = 0;
    lockstep::LockstepHost host(io, settings);
    Display display(host);
    try {
      for (;;) runGame(display, kEnglishEdition);  // a quit starts the program again
    } catch (const lockstep::RunStopped&) {
    }
    for (const lockstep::TypedKey& k : host.typed()) {
      typed.push_back({k.gameAt, host.clock().stream(k.seat).keys[k.seq].text});
    }
  });
  // The reference: the headless host typing the same keys at the same game times, so the game does
  // the same work; its idle jumps go straight to the next key.
  const double headlessSeconds = timed([&] {
    HeadlessHost host(typed, until);
    Display display(host);
    try {
      for (;;) runGame(display, kEnglishEdition);
    } catch (const RunStopped&) {
    }
  });
  std::printf("a late watcher fast-forwards %.0f minutes of play (%zu keys) in %.2f s (an hour in %.1f s); the "
              "headless host %.2f s: %.2f x the headless\n\n", minutes, keys[0].size() + keys[1].size(), lockstepSeconds,
              lockstepSeconds * 60 / minutes, headlessSeconds, lockstepSeconds / headlessSeconds);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fastForward(10);
  std::printf("key from press to the game on each machine, in refreshes (and the median as a ratio to the link's round trip)\n");
  std::printf("%-16s %6s %5s | %-8s %6s %6s %6s | %6s %6s %6s | %7s %8s %7s\n", "link", "rtt ms", "D", "machine",
              "median", "p99", "/rtt", "other", "p99", "/rtt", "stall/m", "ms st/m", "bytes/s");
  const std::vector<Row> rows{
      {"loopback", {50 * kTimeUnitsPerMicrosecond, 0, 0.0, 1}, 0},
      {"20ms", {20 * kMs, 1 * kMs, 0.0, 2}, 0},
      {"50ms", {50 * kMs, 1 * kMs, 0.0, 3}, 0},
      {"50ms +1D", {50 * kMs, 1 * kMs, 0.0, 3}, 1},
      {"50ms 2%", {50 * kMs, 1 * kMs, 0.02, 4}, 0},
      {"50ms 2% +1D", {50 * kMs, 1 * kMs, 0.02, 4}, 1},
      {"50ms 10%", {50 * kMs, 1 * kMs, 0.10, 5}, 0},
      {"50ms 10% +1D", {50 * kMs, 1 * kMs, 0.10, 5}, 1},
      {"100ms 2%", {100 * kMs, 1 * kMs, 0.02, 6}, 0},
  };
  for (const Row& row : rows) {
    if (!run(row)) return 1;
  }
  return 0;
}
