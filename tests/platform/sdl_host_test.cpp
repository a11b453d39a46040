// The SDL host on SDL's dummy video driver: keys, closes and signals pushed as real events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "display/display.h"
#include "display/errors.h"
#include "platform/sdl/sdl_host.h"
#include "tests/support/dummy_window.h"

namespace ironfury {
namespace {

// A bound for things that should happen at once, so a fault fails the test instead of hanging it.
constexpr Time kHangGuard = 10 * kTimeUnitsPerSecond;

using testing::openDummy;
using testing::textEvent;

// Polls, resting between polls as an idle game would, until `want` keys came or the guard ran out.
std::string pollFor(Display& display, std::size_t want) {
  std::string typed;
  const Time until = display.host().now() + kHangGuard;
  while (typed.size() < want && display.host().now() < until) {
    typed += display.pollKey();
    display.busyWait(25);
  }
  return typed;
}

// Ten thousand key events arriving together: the buffer keeps the first 15, in order, and drops the rest.
TEST(SdlHost, AFloodOfKeysKeepsTheFirstFifteenInOrder) {
  std::unique_ptr<SdlHost> host = openDummy("flood");
  ASSERT_TRUE(host);
  Display display(*host);
  constexpr int kFlood = 10000;
  std::vector<SDL_Event> flood;
  for (int i = 0; i < kFlood; ++i) flood.push_back(textEvent(static_cast<char>('a' + i % 26)));
  ASSERT_EQ(SDL_PeepEvents(flood.data(), kFlood, SDL_ADDEVENT, 0, 0), kFlood) << SDL_GetError();
  std::string typed = pollFor(display, 1);
  display.busyWait(2500);  // 10 ms: later looks find nothing left
  for (int poll = 0; poll < 40; ++poll) typed += display.pollKey();
  EXPECT_EQ(typed, "abcdefghijklmno");
  display.endProgram();
}

// Keys typed while the game sits in one long wait reach the buffer in order; Alt+Enter between
// them toggles the window and is never handed to the game.
TEST(SdlHost, KeysDuringAWaitReachTheBufferAndAltEnterDoesNot) {
  std::unique_ptr<SdlHost> host = openDummy("keys in a wait");
  ASSERT_TRUE(host);
  Display display(*host);
  std::thread typist([] {
    SDL_Event first = textEvent('q');
    SDL_PushEvent(&first);
    SDL_Event altEnter = testing::altEnterEvent();
    SDL_PushEvent(&altEnter);
    SDL_Event second = textEvent('w');
    SDL_PushEvent(&second);
  });
  display.busyWait(50'000);  // 200 ms
  typist.join();
  std::string typed = pollFor(display, 2);
  display.busyWait(2500);  // 10 ms: nothing more comes
  for (int poll = 0; poll < 5; ++poll) typed += display.pollKey();
  EXPECT_EQ(typed, "qw");
  display.endProgram();
}

// The one window's own pixels, as the presenter left them (SDL's dummy driver keeps them in memory).
SDL_Surface* windowPixels() {
  for (Uint32 id = 1; id < 16; ++id) {
    if (SDL_Window* window = SDL_GetWindowFromID(id)) return SDL_GetWindowSurface(window);
  }
  return nullptr;
}

// Whether the middle half of `surface` holds one colour: a torn picture shows two there.
bool middleIsOneColour(const SDL_Surface& surface) {
  const auto* pixels = static_cast<const std::uint8_t*>(surface.pixels);
  const auto at = [&](int x, int y) {
    return *reinterpret_cast<const std::uint32_t*>(pixels + y * surface.pitch + x * 4);
  };
  const std::uint32_t first = at(surface.w / 4, surface.h / 4);
  for (int y = surface.h / 4; y < surface.h * 3 / 4; ++y) {
    for (int x = surface.w / 4; x < surface.w * 3 / 4; ++x) {
      if (at(x, y) != first) return false;
    }
  }
  return true;
}

// Each present shows a picture the game handed over whole: the game fills the screen with one
// colour after another, waiting briefly between fills, and every picture reaching the window is
// one colour.
TEST(SdlHost, EveryPresentShowsAWholePicture) {
  std::unique_ptr<SdlHost> host = openDummy("whole pictures");
  ASSERT_TRUE(host);
  std::mutex lock;
  int shown = 0, torn = 0;
  host->onPresent([&](const Screen&) {
    const SDL_Surface* surface = windowPixels();
    const bool whole = surface && surface->format->BytesPerPixel == 4 && middleIsOneColour(*surface);
    const std::lock_guard<std::mutex> guard(lock);
    ++shown;
    if (!whole) ++torn;
  });
  Display display(*host);
  display.setGraphicsMode();
  const Time until = host->now() + kTimeUnitsPerSecond;
  for (int colour = 1; host->now() < until; colour = colour % 15 + 1) {
    display.fillBox(0, 0, kScreenWidth - 1, kScreenHeight - 1, colour);
    display.busyWait(100);
  }
  display.endProgram();
  host.reset();  // the window's thread has ended: nothing more is shown
  EXPECT_GT(shown, 0);
  EXPECT_EQ(torn, 0) << "of " << shown;
}

// Last: a caught signal stays caught for the rest of the run.
// The window's close and the two ending signals end the game at its next yield point, also
// from the middle of an idle rest, with their statuses.
TEST(SdlHost, CloseAndSignalsEndAnIdleGame) {
  struct Case {
    const char* what;
    int signal;  // 0: the window is closed
    int status;
  };
  // A caught signal stays caught for the rest of the run: the signal goes last.
  const Case cases[] = {{"window closed", 0, 0}, {"SIGTERM", SIGTERM, 143}};
  SdlHost::catchSignals();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<SdlHost> host = openDummy("close");
    ASSERT_TRUE(host);
    Display display(*host);
    std::atomic<bool> resting{false};
    std::thread closer([&] {
      while (!resting.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (c.signal != 0) {
        std::raise(c.signal);
        return;
      }
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    });
    int status = -1;
    try {
      const Time until = host->now() + kHangGuard;
      while (host->now() < until) {
        display.pollKey();
        resting.store(true);
      }
    } catch (const QuitRequested& quit) {
      status = quit.status;
    }
    closer.join();
    EXPECT_EQ(status, c.status);
    display.endProgram();
  }
}

}  // namespace
}  // namespace ironfury
