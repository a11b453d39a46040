// Test support.
#include <gtest/gtest.h>

#include "tests/support/scenario.h"

#include <algorithm>
#include <filesystem>

#include "display/font.h"
#include "tools/png/png.h"

namespace ironfury::testing {

// The headless host, noting each wait that holds the game before it runs it.
class Scenario::WaitLog : public HeadlessHost {
 public:
  using HeadlessHost::HeadlessHost;
  // A deadline that is not ahead of now() goes straight to the base class unlogged, as it holds
  // nothing. Other waits are logged first, while now() is still the moment the wait began.
  void waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) override {
    if (deadline > now()) {
      waits.push_back({now(), deadline - now()});
      // The Wait is passed by reference into the vector, so a watcher must copy it to keep it: the
      // next push_back may move the storage.
      if (watcher) watcher(waits.back(), frame.pixels);
    }
    HeadlessHost::waitUntil(deadline, keys, frame);
  }
  std::vector<Wait> waits;
  WaitWatcher watcher;
};

// The host is built before the display, which takes a reference to it, and is destroyed after it.
Scenario::Scenario(std::vector<ScriptedKey> keys, double untilSeconds)
    : host_(std::make_unique<WaitLog>(std::move(keys), seconds(untilSeconds))),
      display_(std::make_unique<Display>(*host_)) {
  // The listener holds its own share of the log. sound_ is declared after display_ and so
  // destroyed first, yet the vector lives as long as the listener does.
  display_->sound().setListener([log = sound_](const TimelineEntry& e) { log->push_back(e); });
}

// Defined here because deleting a WaitLog through unique_ptr needs the complete class.
Scenario::~Scenario() = default;

HeadlessHost& Scenario::host() { return *host_; }

const std::vector<Wait>& Scenario::waits() const { return host_->waits; }

void Scenario::watchWaits(WaitWatcher watcher) { host_->watcher = std::move(watcher); }

// Only the start decides: a wait that begins before `to` counts in full even if it ends later, and
// one already under way at `from` is left out.
std::vector<Wait> Scenario::waitsBetween(Time from, Time to) const {
  std::vector<Wait> out;
  for (const Wait& w : host_->waits) {
    if (w.start >= from && w.start < to) out.push_back(w);
  }
  return out;
}

// The picture is filed under the converted Time, so picture() must be asked with the same number
// of seconds. For a time the run never reached, its map lookup throws.
void Scenario::pictureAt(double secondsAt) {
  const Time at = seconds(secondsAt);
  host_->addDump(at, [this, at](const Screen& s) { pictures_[at] = s; });
}

// Only RunStopped is turned into false. Other exceptions pass through to the test, and
// endProgram() is then not called.
bool Scenario::run(const std::function<void(Display&)>& body) {
  try {
    body(*display_);
  } catch (const RunStopped&) {
    display_->endProgram();
    return false;
  }
  display_->endProgram();
  return true;
}

std::vector<std::pair<int, double>> countRuns(const std::vector<Wait>& waits) {
  std::vector<std::pair<int, double>> out;
  for (const Wait& w : waits) {
    const double n = static_cast<double>(w.length) / static_cast<double>(kBusyWaitCountDuration);
    // Exact comparison of doubles works here because equal integer lengths give equal quotients.
    // Waits of 3, 3 and 5 counts become {2, 3}, {1, 5}.
    if (!out.empty() && out.back().second == n) {
      ++out.back().first;
    } else {
      out.push_back({1, n});
    }
  }
  return out;
}

std::vector<ScriptedKey> keysEvery(double start, double gap, const std::vector<std::string>& keys) {
  std::vector<ScriptedKey> out;
  // Each time is worked out from the index, not added up, so rounding does not build up over a
  // long script.
  for (std::size_t i = 0; i < keys.size(); ++i) out.push_back({seconds(start + gap * static_cast<double>(i)), keys[i]});
  return out;
}

// Both targets must be a multiple of 5 away from the starting places, as the loops end only on an
// exact match. walkTo(30, 590) gives s, s, 4, 4: fighter 1 finishes walking before fighter 2
// starts.
std::vector<std::string> walkTo(int x1, int x2) {
  std::vector<std::string> keys;
  for (int x = 20; x != x1; x += x1 > x ? 5 : -5) keys.push_back(x1 > x ? "s" : "a");
  for (int x = 600; x != x2; x += x2 > x ? 5 : -5) keys.push_back(x2 > x ? "6" : "4");
  return keys;
}

// Pixels lie row by row, and x is not checked against the width: x = kScreenWidth in row 0 is the
// first pixel of row 1.
int pixelAt(const Screen& s, int x, int y) { return s[static_cast<std::size_t>(y * kScreenWidth + x)]; }

int countColour(const Screen& s, int colour, int x1, int y1, int x2, int y2) {
  int n = 0;
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) n += pixelAt(s, x, y) == colour;
  }
  return n;
}

std::vector<int> coloursIn(const Screen& s) {
  std::vector<int> out;
  for (int c = 0; c < kColourCount; ++c) {
    if (std::find(s.begin(), s.end(), c) != s.end()) out.push_back(c);
  }
  return out;
}

std::string textAt(const Screen& s, int row, int column, int length) {
  std::string out;
  for (int c = column; c < column + length; ++c) {
    Glyph cell{};
    for (int dy = 0; dy < kCellSize; ++dy) {
      for (int dx = 0; dx < kCellSize; ++dx) {
        // Rows and columns count from 1. Any colour but 0 is ink, so text is read whatever its
        // colour, but only on a background of colour 0.
        if (pixelAt(s, (c - 1) * kCellSize + dx, (row - 1) * kCellSize + dy) != 0) {
          cell[static_cast<std::size_t>(dy)] |= static_cast<std::uint8_t>(0x80u >> dx);
        }
      }
    }
    char found = '?';
    for (int ch = 0x20; ch < 0x7f; ++ch) {
      if (kFont[static_cast<std::size_t>(ch)] == cell) {
        found = static_cast<char>(ch);
        break;
      }
    }
    out += found;
  }
  return out;
}

// Scans the cell from its top left, row by row, so in a cell of several colours the first one met
// is the answer.
int inkAt(const Screen& s, int row, int column) {
  for (int dy = 0; dy < kCellSize; ++dy) {
    for (int dx = 0; dx < kCellSize; ++dx) {
      if (const int p = pixelAt(s, (column - 1) * kCellSize + dx, (row - 1) * kCellSize + dy)) return p;
    }
  }
  return 0;
}

::testing::AssertionResult matchesGolden(const Screen& s, const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(IRONFURY_SOURCE_DIR) / "tests" / "golden";
  const std::filesystem::path golden = dir / (name + ".png");
  const std::optional<Screen> expected = readScreenPng(golden.string());
  // Nothing comes back for an absent file, and also for one readScreenPng does not accept; either
  // way the current picture is written in its place.
  if (!expected) {
    writeScreenPng(golden.string(), s);
    return ::testing::AssertionFailure() << "no golden " << golden << ": written; look at it, then commit it";
  }
  if (*expected == s) return ::testing::AssertionSuccess();
  Screen diff{};
  int differing = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The difference picture has colour 15 where the two disagree and 0 elsewhere.
    diff[i] = s[i] == (*expected)[i] ? 0 : 15;
    differing += s[i] != (*expected)[i];
  }
  const std::filesystem::path actual = dir / (name + "-ACTUAL.png");
  writeScreenPng(actual.string(), s);
  writeScreenPng((dir / (name + "-DIFF.png")).string(), diff);
  return ::testing::AssertionFailure() << differing << " pixels differ from " << golden << "; see " << actual;
}

}  // namespace ironfury::testing
