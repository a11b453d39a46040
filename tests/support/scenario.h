// Test support: a Display on the headless host, pictures at chosen times, the sound log, goldens.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display/display.h"
#include "platform/headless/headless_host.h"

namespace ironfury::testing {

inline Time seconds(double s) { return static_cast<Time>(s * static_cast<double>(kTimeUnitsPerSecond)); }
// The host time that a busy wait of `n` counts holds the game.
inline Time counts(long n) { return n * kBusyWaitCountDuration; }

// One hold of the game thread on the host clock (a busy wait or a sound wait).
struct Wait {
  Time start = 0;
  Time length = 0;
};
using WaitWatcher = std::function<void(const Wait&, const Screen&)>;
// `waits` as runs of equal length: how many in a row, and how many busy-wait counts each lasted.
std::vector<std::pair<int, double>> countRuns(const std::vector<Wait>& waits);

// A fresh Display on a headless host with scripted keys; pictures asked for
// with pictureAt() are kept by time; every record the output takes is logged,
// and so is every wait that holds the game.
class Scenario {
 public:
  explicit Scenario(std::vector<ScriptedKey> keys = {}, double untilSeconds = 600);
  ~Scenario();

  Display& display() { return *display_; }
  HeadlessHost& host();
  void pictureAt(double secondsAt);
  const Screen& picture(double secondsAt) const { return pictures_.at(seconds(secondsAt)); }
  const std::vector<TimelineEntry>& sound() const { return *sound_; }
  const std::vector<Wait>& waits() const;
  // Also shows each wait, as it begins, with the picture it holds.
  void watchWaits(WaitWatcher watcher);
  // The waits that began at or after `from` and before `to`.
  std::vector<Wait> waitsBetween(Time from, Time to) const;

  // Runs `body`; true when it returned, false when the run reached its end first.
  bool run(const std::function<void(Display&)>& body);

 private:
  class WaitLog;
  std::unique_ptr<WaitLog> host_;
  std::unique_ptr<Display> display_;
  std::map<Time, Screen> pictures_;
  std::shared_ptr<std::vector<TimelineEntry>> sound_ = std::make_shared<std::vector<TimelineEntry>>();
};

// Keys at `start`, `start + gap`, ... in order.
std::vector<ScriptedKey> keysEvery(double start, double gap, const std::vector<std::string>& keys);

// Match keys that walk fighter 1 from 20 to x1 and fighter 2 from 600 to x2.
std::vector<std::string> walkTo(int x1, int x2);

// Counts the pixels of `colour` in the rectangle, both corners included.
int countColour(const Screen& s, int colour, int x1, int y1, int x2, int y2);
int pixelAt(const Screen& s, int x, int y);
// The colours that occur in the screen.
std::vector<int> coloursIn(const Screen& s);

// Reads `length` text cells from row, column back as characters ('?' where no glyph fits).
std::string textAt(const Screen& s, int row, int column, int length);
// The colour of the ink in a text cell, or 0 for a blank cell.
int inkAt(const Screen& s, int row, int column);

// Compares with tests/golden/NAME.png. A missing golden is written and the
// test fails; a mismatch writes NAME-ACTUAL.png and NAME-DIFF.png beside it.
::testing::AssertionResult matchesGolden(const Screen& s, const std::string& name);

}  // namespace ironfury::testing
