// The key stream under delay and loss, on the simulated link with the real game on both machines:
// how long a key takes from its press until each machine's game clock passes its time, and how often the game waits
// for the other's keys, against the input delay and beside the link's own round trip.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <random>
#include <string_view>
#include <vector>

#include "display/display.h"
#include "editions/editions.h"
#include "game/flow.h"
#include "platform/headless/headless_host.h"
#include "platform/lockstep/key_message.h"
#include "platform/lockstep/input_delay.h"
#include "platform/lockstep/watch_feed.h"
#include "tests/support/late_watcher.h"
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

// What the transport adds to each watcher message it seals, about.
constexpr std::size_t kSealingBytes = 40;

// What a watcher costs its serving player in a match: its messages' bytes a second, with their
// sealing, beside the players' own datagrams; one watcher from the start, one that joins late.
bool watcherTraffic(const char* name, const lockstep::LinkSettings& link) {
  MatchPlan plan;
  plan.edition = &kEnglishEdition;
  plan.link = link;
  plan.settings.inputDelay = 3 * kRefreshPeriod;
  plan.machines = {{0, 0, keysOf(0, 21), {}, Time{0}}, {1, kSecondStartsLate, keysOf(1, 22), {}, Time{0}}};
  const Time joinsLate = 30 * kTimeUnitsPerSecond;
  plan.machines.push_back({std::nullopt, 0, {}, {}, {}});
  plan.machines.push_back({std::nullopt, joinsLate, {}, {}, {}});
  plan.settings.until = std::max(plan.machines[0].keys.back().at, plan.machines[1].keys.back().at) + 2 * kTimeUnitsPerSecond;
  const std::vector<MachineResult> r = playLockstep(plan);
  for (const MachineResult& m : r) {
    if (!m.reachedEnd) {
      std::fprintf(stderr, "lockstep_bench: on the %s link a machine did not reach the end: %s\n", name,
                   m.desync ? m.desync->what() : m.failure.c_str());
      return false;
    }
  }
  const double seconds = toSeconds(plan.settings.until);
  auto perSecond = [](const lockstep::MemoryWorld::WatchTraffic& t, double s) {
    return static_cast<double>(t.bytes + kSealingBytes * t.messages) / s;
  };
  const std::size_t keys = plan.machines[0].keys.size() + plan.machines[1].keys.size();
  std::printf("%-10s %5.1f keys/s | watcher from the start %6.1f bytes/s (%4.2f messages/s, %5.1f without sealing) | "
              "joined at %.0f s %6.1f bytes/s | player 1's datagrams %6.0f bytes/s, player 2's %6.0f | watchers' "
              "stalls %zu, %zu\n", name, static_cast<double>(keys) / seconds, perSecond(r[2].watched, seconds),
              static_cast<double>(r[2].watched.messages) / seconds, static_cast<double>(r[2].watched.bytes) / seconds,
              toSeconds(joinsLate), perSecond(r[3].watched, seconds - toSeconds(joinsLate)),
              static_cast<double>(r[0].stats.sentBytes) / seconds, static_cast<double>(r[1].stats.sentBytes) / seconds,
              r[2].stats.stalls, r[3].stats.stalls);
  return true;
}

// How fast a late watcher runs the game through keys it already holds, beside the headless host
// running the same keys at the same game times (the same game work; its idle jumps go straight to
// the next key).
void fastForward(const char* what, const ScriptedPlay& play) {
  const FastForward watcher = fastForwardWatcher(play);
  if (!watcher.reachedEnd) std::fprintf(stderr, "lockstep_bench: the watcher did not reach the end of %s\n", what);
  const double headless = headlessSeconds(watcher.typed, play.until);
  const double minutes = toSeconds(play.until) / 60;
  std::printf("a late watcher fast-forwards %s: %.0f minutes of play (%zu keys) in %.2f s (an hour in %.2f s); the "
              "headless host %.2f s: %.2f x the headless\n", what, minutes, play.keys[0].size() + play.keys[1].size(),
              watcher.seconds, watcher.seconds * 60 / minutes, headless, watcher.seconds / headless);
}

// Both players at the keys all the time, every 30 to 430 ms: the most work a watcher can be given.
ScriptedPlay nonStop(Time length) {
  ScriptedPlay play;
  play.until = length;
  std::mt19937 random(31);
  static const char* kSeatKeys[2][7] = {{"a", "s", "q", "z", "w", "x", "5"}, {"4", "6", "8", "/", "2", "0", "\x1b"}};
  for (int seat = 0; seat < 2; ++seat) {
    for (Time at = 500 * kMs + seat * kMs; at < length - kTimeUnitsPerSecond; at += (30 + static_cast<Time>(random() % 400)) * kMs) {
      play.keys[static_cast<std::size_t>(seat)].push_back({at, kSeatKeys[seat][random() % 7]});
    }
  }
  return play;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fastForward("an hour of menus and matches", scriptedPlay(3600 * kTimeUnitsPerSecond, 41));
  fastForward("non-stop keys", nonStop(600 * kTimeUnitsPerSecond));
  // --fast-forward: the late watcher alone (to profile it).
  if (argc > 1 && std::string_view(argv[1]) == "--fast-forward") return 0;
  std::printf("\n");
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
  std::printf("\nwhat a watcher costs its serving player (sealing counted at %zu bytes a message)\n", kSealingBytes);
  if (!watcherTraffic("20ms", {20 * kMs, 1 * kMs, 0.0, 7})) return 1;
  if (!watcherTraffic("50ms 2%", {50 * kMs, 1 * kMs, 0.02, 8})) return 1;
  return 0;
}
