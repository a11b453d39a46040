// Test support.
#include <gtest/gtest.h>

#include "tests/support/scenario.h"

#include <algorithm>
#include <filesystem>

#include "display/font.h"
#include "tools/png/png.h"

namespace ironfury::testing {

Scenario::Scenario(std::vector<ScriptedKey> keys, double untilSeconds)
    : host_(std::make_unique<HeadlessHost>(std::move(keys), seconds(untilSeconds))),
      display_(std::make_unique<Display>(*host_)) {
  display_->sound().setListener([log = sound_](const TimelineEntry& e) { log->push_back(e); });
}

void Scenario::pictureAt(double secondsAt) {
  const Time at = seconds(secondsAt);
  host_->addDump(at, [this, at](const Screen& s) { pictures_[at] = s; });
}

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

std::vector<ScriptedKey> keysEvery(double start, double gap, const std::vector<std::string>& keys) {
  std::vector<ScriptedKey> out;
  for (std::size_t i = 0; i < keys.size(); ++i) out.push_back({seconds(start + gap * static_cast<double>(i)), keys[i]});
  return out;
}

std::vector<std::string> walkTo(int x1, int x2) {
  std::vector<std::string> keys;
  for (int x = 20; x != x1; x += x1 > x ? 5 : -5) keys.push_back(x1 > x ? "s" : "a");
  for (int x = 600; x != x2; x += x2 > x ? 5 : -5) keys.push_back(x2 > x ? "6" : "4");
  return keys;
}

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
  if (!expected) {
    writeScreenPng(golden.string(), s);
    return ::testing::AssertionFailure() << "no golden " << golden << ": written; look at it, then commit it";
  }
  if (*expected == s) return ::testing::AssertionSuccess();
  Screen diff{};
  int differing = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    diff[i] = s[i] == (*expected)[i] ? 0 : 15;
    differing += s[i] != (*expected)[i];
  }
  const std::filesystem::path actual = dir / (name + "-ACTUAL.png");
  writeScreenPng(actual.string(), s);
  writeScreenPng((dir / (name + "-DIFF.png")).string(), diff);
  return ::testing::AssertionFailure() << differing << " pixels differ from " << golden << "; see " << actual;
}

}  // namespace ironfury::testing
