// Test support: whole runs of a program, and matches, on the headless host with scripted keys.
#pragma once

#include <string>
#include <vector>

#include "fight/match.h"
#include "game/edition.h"
#include "game/flow.h"
#include "tests/support/scenario.h"

namespace ironfury::testing {

// A whole run of an edition's program.
struct GameRun {
  GameRun(const Edition& edition, std::vector<ScriptedKey> keys, double until = 120)
      : edition(edition), scenario(std::move(keys), until) {}
  bool play() {
    return scenario.run([&](Display& d) {
      status = runGame(d, edition);
      quitAt = scenario.host().now();
      d.drainSound();  // so the log holds every jingle queued before Quit
    });
  }
  const Edition& edition;
  Scenario scenario;
  int status = -1;
  Time quitAt = 0;
};

// Keys that reach the menu at once (a key cuts the siren), then `keys` from 1 s on, `gap` apart.
inline std::vector<ScriptedKey> fromMenu(const std::vector<std::string>& keys, double gap = 0.1) {
  auto out = keysEvery(1.0, gap, keys);
  out.insert(out.begin(), ScriptedKey{seconds(0.5), " "});
  return out;
}
// A moment just after the n-th key; with menu draws between keys, leave the jingle time to queue.
inline double afterKey(std::size_t n, double gap = 0.1) { return 1.0 + gap * static_cast<double>(n) + gap / 2; }

// A match script: walking keys 0.1 ms apart from 0.01 s, then `then` from 1 s on, `gap` apart, then Esc.
struct MatchRun {
  static constexpr std::uint16_t kHitDivisor = 1193180 / 50;

  MatchRun(const MatchStyle& style, const std::vector<std::string>& walk, const std::vector<std::string>& then = {},
           double gap = 0.5)
      : style(style), scenario([&] {
          auto keys = keysEvery(0.01, 0.0001, walk);
          auto more = keysEvery(1.0, gap, then);
          keys.insert(keys.end(), more.begin(), more.end());
          keys.push_back({seconds(1.0 + gap * static_cast<double>(then.size()) + 0.5), "\x1b"});
          return keys;
        }()) {}
  // Time of the n-th key of `then`.
  static double at(std::size_t n, double gap = 0.5) { return 1.0 + gap * static_cast<double>(n); }
  bool play(const MatchSettings& s) {
    return scenario.run([&](Display& d) {
      runMatch(d, s, style);
      returnedAt = scenario.host().now();
    });
  }
  int hitTones() const {
    int n = 0;
    for (const TimelineEntry& e : scenario.sound()) n += e.divisor == kHitDivisor;
    return n;
  }
  const MatchStyle& style;
  Scenario scenario;
  Time returnedAt = -1;  // when runMatch returned
};

// Health read back from the English framed bars: fighter 1's first red pixel of row 7 (the first
// frame's edge at 256 stays yellow), fighter 2's last yellow one.
inline int englishHealth(const Screen& s, int fighter) {
  if (fighter == 1) {
    for (int x = 5; x <= 256; ++x) {
      if (pixelAt(s, x, 7) == 4) return (x - 7) / 5;
    }
    return 50;
  }
  int last = 389;
  for (int x = 390; x <= 639; ++x) {
    if (pixelAt(s, x, 7) == 14) last = x;
  }
  return (last - 391 + 2) / 5;  // at full health the frame's edge lies beyond the screen
}

// Health read back from the Italian bars: the last yellow pixel of row 4 (at full health
// fighter 1's ends at 99 and fighter 2's is cut at 639).
inline int italianHealth(const Screen& s, int fighter) {
  const int base = fighter == 1 ? 0 : 540;  // yellow runs from here + 1 (fighter 1) or here to here + 5h
  int last = base;
  for (int x = base; x <= base + 100 && x < kScreenWidth; ++x) {
    if (pixelAt(s, x, 4) == 14) last = x;
  }
  return (last - base + 4) / 5;
}

}  // namespace ironfury::testing
