// The SDL host on SDL's dummy video driver: keys pushed as real events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "display/display.h"
#include "platform/sdl/sdl_host.h"

namespace ironfury {
namespace {

void pushText(char c) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  event.text.text[0] = c;
  SDL_PushEvent(&event);
}

// Ten thousand key events in one frame: the buffer keeps the first 15, in order, and drops the rest.
TEST(SdlHost, AFloodOfKeysKeepsTheFirstFifteenInOrder) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::string error;
  std::unique_ptr<SdlHost> host = SdlHost::open("flood", error);
  ASSERT_TRUE(host) << error;
  {
    Display display(*host);
    constexpr int kFlood = 10000;
    for (int i = 0; i < kFlood; ++i) pushText(static_cast<char>('a' + i % 26));
    std::string typed;
    for (int poll = 0; poll < 40; ++poll) typed += display.pollKey();
    display.busyWait(2500);  // 10 ms: later pumps find nothing left
    for (int poll = 0; poll < 40; ++poll) typed += display.pollKey();
    EXPECT_EQ(typed, "abcdefghijklmno");
    display.endProgram();
  }
}

}  // namespace
}  // namespace ironfury
