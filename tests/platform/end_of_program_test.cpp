// The end of a program's game: the program ends once, whatever ended the game, with its status.
#include <gtest/gtest.h>

#include <functional>

#include "display/errors.h"
#include "editions/editions.h"
#include "platform/headless/headless_host.h"
#include "platform/run/end_of_program.h"

namespace ironfury {
namespace {

// The headless host, counting the program's ends and failing as a real host may at a yield point.
struct EndingHost : HeadlessHost {
  using HeadlessHost::HeadlessHost;
  void service(KeyBuffer& keys, const Frame& frame) override {
    if (++services == failAt) fail();
    HeadlessHost::service(keys, frame);
  }
  void endProgram() override {
    ++ends;
    servicesAtEnd = services;
  }
  std::function<void()> fail;
  int failAt = 0;  // the yield point that fails; 0 for none
  int services = 0;
  int ends = 0;
  int servicesAtEnd = -1;
};

TEST(EndOfProgram, TheProgramEndsOnceWhateverEndsTheGame) {
  const Time second = kTimeUnitsPerSecond;
  struct Case {
    const char* what;
    std::function<void()> fail;
    int expectedStatus;  // -1: the failure passes on
  };
  const Case cases[] = {
      {"Quit from the menu", nullptr, 0},
      {"a closed window", [] { throw QuitRequested{0}; }, 0},
      {"a signal", [] { throw QuitRequested{128 + 15}; }, 128 + 15},
      {"an illegal function call", [] { throw IllegalFunctionCall(); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Into the menu, down to Quit and Enter: the game's own end, unless the host fails first.
    EndingHost host({{1 * second, "5"}, {3 * second, "8"}, {3 * second + second / 10, "5"}}, 60 * second);
    host.fail = c.fail;
    host.failAt = c.fail ? 50 : 0;
    Display display(host);
    if (c.expectedStatus < 0) {
      EXPECT_THROW(playToTheEnd(display, kEnglishEdition), IllegalFunctionCall);
    } else {
      EXPECT_EQ(playToTheEnd(display, kEnglishEdition), c.expectedStatus);
    }
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(host.servicesAtEnd, host.services) << "the game yielded after the program ended";
    if (c.fail) {
      EXPECT_EQ(host.services, 50) << "the game went on after its host failed";
    }
  }
}

}  // namespace
}  // namespace ironfury
