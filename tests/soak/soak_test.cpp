// The soak: each program for hours of virtual time under random keys, weighted toward its own
// keys, with what must always hold checked at every key. IRONFURY_SOAK_HOURS sets the hours of
// each edition (default 6).
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "display/errors.h"
#include "editions/editions.h"
#include "fight/match.h"
#include "tests/support/runs.h"

namespace ironfury::testing {
namespace {

constexpr int kKeysPerSession = 3000;
constexpr int kMenuHeadingRow = 5, kMenuHeadingColumn = 33, kFirstItemRow = 9, kCursorColumn = 13;
constexpr int kBodyLineY = 125;                // between shoulders and hips: only body lines cross it
constexpr std::size_t kMemoryGrowthLimit = 1 << 20;  // bytes over the first session's peak

double soakHours() {
  const char* hours = std::getenv("IRONFURY_SOAK_HOURS");
  return hours ? std::atof(hours) : 6.0;
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

// Random keys: mostly the game's own, some of anything a keyboard gives, gaps from 1 ms to 3 s.
std::vector<ScriptedKey> randomKeys(std::mt19937& random, Time& clock) {
  static const std::vector<std::string> kGameKeys{"8", "2", "4", "6", "5", "a", "s", "q", "z", "w", "x",
                                                  "8", "/", "2", "0", "4", "6", " ", "\x1b", "5", "2", "2"};
  std::vector<ScriptedKey> keys;
  std::uniform_real_distribution<double> gap(0.001, 3.0);
  for (int i = 0; i < kKeysPerSession; ++i) {
    // Short gaps are more common: a player hammering keys.
    clock += seconds(random() % 4 == 0 ? gap(random) : gap(random) / 30);
    std::string key;
    switch (random() % 10) {
      case 0: key = std::string(1, static_cast<char>(32 + random() % 95)); break;
      case 1: key = std::string{'\0', static_cast<char>(random() % 134)}; break;
      case 2: key = std::string(1, static_cast<char>(1 + random() % 31)); break;
      default: key = kGameKeys[random() % kGameKeys.size()]; break;
    }
    keys.push_back({clock, key});
  }
  return keys;
}

// What must hold in a menu picture; a menu still being drawn shows no cursor yet and is skipped.
void checkMenu(const Screen& s, const Edition& edition) {
  const int last = kFirstItemRow + static_cast<int>(edition.menuItems.size()) - 1;
  int cursors = 0;
  for (int row = kFirstItemRow; row <= last; ++row) cursors += textAt(s, row, kCursorColumn, 1) == "o";
  ASSERT_LE(cursors, 1) << "the cursor on more than one item row";
  if (cursors == 0) return;
  for (int row = kFirstItemRow; row <= last; ++row) {
    const MenuItem& item = edition.menuItems[static_cast<std::size_t>(row - kFirstItemRow)];
    const std::string value = trimmed(textAt(s, row, item.valueColumn, item.valueBlanks));
    if (value.empty()) continue;  // colour 0 prints black on black
    switch (item.kind) {
      case MenuItemKind::Speed: {
        bool known = false;
        for (const SpeedEntry& speed : edition.speeds) known = known || speed.name == value;
        ASSERT_TRUE(known) << "speed '" << value << "'";
        break;
      }
      case MenuItemKind::Sound:
        ASSERT_TRUE(value == edition.soundOn || value == edition.soundOff) << "sound '" << value << "'";
        break;
      case MenuItemKind::Player1Colour:
      case MenuItemKind::Player2Colour: {
        const int colour = std::atoi(value.c_str());
        ASSERT_TRUE(colour >= 0 && colour <= 15 && colour != 11 && value == std::to_string(colour))
            << "colour '" << value << "'";
        break;
      }
      default: break;
    }
  }
}

// What must hold in a match picture: the body lines on multiples of 5 inside the walking bounds,
// and no health bar longer than at the start. Result sequences (rings cross the body row) are skipped.
void checkMatch(const Screen& s, const MatchStyle& style) {
  const int background = style.topBarAndSky ? style.eraseColour : 0;
  std::vector<int> lines;
  for (int x = 0; x < kScreenWidth; ++x) {
    if (pixelAt(s, x, kBodyLineY) != background) lines.push_back(x);
  }
  if (lines.size() > 2) return;
  for (const int x : lines) {
    ASSERT_EQ(x % static_cast<int>(kStepPixels), 0) << "a fighter at " << x;
    ASSERT_LE(x, kRightBound + kStepPixels) << "a fighter at " << x;
  }
  const int fullBarEnd = static_cast<int>(style.startingHealth) * 5 + (style.topBarAndSky ? 6 : 0);
  ASSERT_NE(pixelAt(s, fullBarEnd + 2, style.topBarAndSky ? 7 : 4), 14) << "player one's bar above its start";
}

bool showsMenu(const Screen& s, const Edition& edition) {
  return textAt(s, kMenuHeadingRow, kMenuHeadingColumn, static_cast<int>(edition.menuHeading.size())) ==
         edition.menuHeading;
}

bool showsMatch(const Screen& s, const MatchStyle& style) {
  return style.topBarAndSky ? pixelAt(s, 4, 7) == 14 && pixelAt(s, 389, 7) == 14
                            : pixelAt(s, 1, 4) != 0 && pixelAt(s, 639, 4) != 0 && pixelAt(s, 320, 4) == 0;
}

void soak(const Edition& edition, const MatchStyle& style, unsigned seed) {
  std::mt19937 random(seed);
  const Time target = seconds(soakHours() * 3600);
  Time played = 0;
  std::size_t heapLimit = 0;
  int sessions = 0, checks = 0, menus = 0, matches = 0;
  while (played < target) {
    Time clock = seconds(0.5);
    std::vector<ScriptedKey> keys = randomKeys(random, clock);
    const Time end = clock + seconds(5);
    GameRun run(edition, keys, toSeconds(end));
    Display& display = run.scenario.display();
    for (const ScriptedKey& key : keys) {
      run.scenario.host().addDump(key.at, [&](const Screen& s) {
        ++checks;
        ASSERT_LE(display.keys().size(), KeyBuffer::kCapacity);
        ASSERT_LE(display.sound().counters(display.host().now()).queued, SoundOutput::kQueueCapacity);
        if (heapLimit) {
          ASSERT_LE(heapInUse(), heapLimit) << "the heap grew";
        }
        if (showsMenu(s, edition)) {
          ++menus;
          checkMenu(s, edition);
        }
        if (showsMatch(s, style)) {
          ++matches;
          checkMatch(s, style);
        }
      });
    }
    try {
      run.play();
    } catch (const IllegalFunctionCall&) {
      FAIL() << "Illegal function call in session " << sessions << " (seed " << seed << ")";
    }
    if (::testing::Test::HasFatalFailure()) return;
    played += run.status >= 0 ? run.quitAt : end;
    if (++sessions == 1) heapLimit = heapInUse() + kMemoryGrowthLimit;
  }
  std::printf("%s: %.2f hours of virtual time, %d sessions, %d keys checked (%d in the menu, %d in a match)\n",
              edition.titleLine.data(), toSeconds(played) / 3600, sessions, checks, menus, matches);
  EXPECT_GT(menus, 0);
  EXPECT_GT(matches, 0);
}

TEST(Soak, English) { soak(kEnglishEdition, kEnglishMatch, 1); }
TEST(Soak, Italian) { soak(kItalianEdition, kItalianMatch, 2); }

}  // namespace
}  // namespace ironfury::testing
