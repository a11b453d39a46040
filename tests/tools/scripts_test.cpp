// The replay tool's key scripts and draw commands: what they accept, what they refuse and where.
#include <gtest/gtest.h>

#include "display/errors.h"
#include "tests/support/scenario.h"
#include "tools/replay/scripts.h"

namespace ironfury {
namespace {

// Feeds script text to the two parsers and checks the variant that comes back: a list of keys or
// commands, or a ScriptError with a line number. Key scripts are only parsed, while draw commands
// are also run on a scenario's display and read back from its pixels. Draw faults fall into two
// stages: malformed text is refused by the parser, but a well-formed command with an impossible
// value parses and throws IllegalFunctionCall when run.
TEST(KeyScript, TimesNamesCommentsAndOrder) {
  const auto parsed = parseKeyScript("# a comment\n\n0.5 Space\n1 q\n2.25 Esc\n3 Up\n4 F12\n5 /\n");
  const auto& keys = std::get<std::vector<ScriptedKey>>(parsed);
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[0].at, testing::seconds(0.5));
  EXPECT_EQ(keys[0].key, " ");
  EXPECT_EQ(keys[2].key, "\x1b");
  // The length is given because the key starts with a zero byte; built from the bare literal, the
  // string would be empty.
  EXPECT_EQ(keys[3].key, std::string("\0H", 2));
  EXPECT_EQ(keys[4].key, std::string("\0\x86", 2));
  EXPECT_EQ(keys[5].key, "/");
}

TEST(KeyScript, FaultsNameTheirLine) {
  const std::vector<std::pair<std::string, int>> cases{
      {"1 q\nsoon q\n", 2}, {"1 Escape\n", 1}, {"1\n", 1}, {"-1 q\n", 1}, {"1 q w\n", 1}, {"\n\n1 é\n", 3}};
  for (const auto& [text, line] : cases) {
    const auto parsed = parseKeyScript(text);
    ASSERT_TRUE(std::holds_alternative<ScriptError>(parsed)) << text;
    EXPECT_EQ(std::get<ScriptError>(parsed).line, line) << text;
  }
}

TEST(DrawScript, FaultsNameTheirLine) {
  const std::vector<std::pair<std::string, int>> cases{{"line 0 0 10\n", 1},      {"mode\nsquare 1 2\n", 2},
                                                       {"circle 1 2 x 4\n", 1},   {"print Hello\n", 1},
                                                       {"print \"a\" b\n", 1},    {"music \"mb\";\n", 1},
                                                       {"paint 1 1 same same\n", 1}};
  for (const auto& [text, line] : cases) {
    const auto parsed = parseDrawScript(text);
    ASSERT_TRUE(std::holds_alternative<ScriptError>(parsed)) << text;
    EXPECT_EQ(std::get<ScriptError>(parsed).line, line) << text;
  }
}

TEST(DrawScript, CommandsDrawWhatTheySay) {
  const auto parsed = parseDrawScript(
      "cls\nline 0 0 10 1 14\ncolour 4\ncircle 100 100 0 cur\nbox 200 50 210 60 1\npaint 205 55 2 1\n"
      "locate 5 33\nprint \"Main Menu\";\nnumber 7\n");
  const auto& commands = std::get<std::vector<DrawCommand>>(parsed);
  testing::Scenario s;
  s.display().setGraphicsMode();
  for (const DrawCommand& c : commands) runDrawCommand(s.display(), c);
  const Screen& p = s.display().screen();
  // A shallow line has one pixel in each column, so x from 0 to 10 gives 11.
  EXPECT_EQ(testing::countColour(p, 14, 0, 0, 10, 1), 11);
  // A circle of radius 0 is its centre alone, and `cur` takes the 4 set by the colour command.
  EXPECT_EQ(testing::pixelAt(p, 100, 100), 4);
  // The border in colour 1 stops the fill, leaving x 201 to 209 and y 51 to 59: 9 x 9 = 81 pixels.
  EXPECT_EQ(testing::countColour(p, 2, 201, 51, 209, 59), 81);
  // The semicolon keeps the cursor on the row, and the number prints with a space on each side: 9
  // + 3 = 12 cells.
  EXPECT_EQ(testing::textAt(p, 5, 33, 12), "Main Menu 7 ");
}

TEST(DrawScript, OutOfRangeArgumentsAreIllegalWhenRun) {
  for (const char* text : {"colour 16\n", "locate 0 1\n", "circle 1 1 -2 1\n", "line 0 0 1 1 -4\n",
                           "tone 20 1\n", "music \"B#\"\n", "colour 1.5\n"}) {
    const auto parsed = parseDrawScript(text);
    // std::get throws if the parser refused the text, so this line also proves that the fault is
    // left to the run.
    const auto& commands = std::get<std::vector<DrawCommand>>(parsed);
    testing::Scenario s;
    EXPECT_THROW(runDrawCommand(s.display(), commands.at(0)), IllegalFunctionCall) << text;
  }
}

}  // namespace
}  // namespace ironfury
