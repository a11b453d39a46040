// Test support: the SDL host on SDL's dummy drivers, and key events pushed as a keyboard would.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/sdl/sdl_host.h"

namespace ironfury::testing {

inline SDL_Event textEvent(char c) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  event.text.text[0] = c;
  return event;
}

// Alt+Enter pressed: the window's own, never a key of the game's.
inline SDL_Event altEnterEvent() {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = SDLK_RETURN;
  event.key.keysym.scancode = SDL_SCANCODE_RETURN;
  event.key.keysym.mod = KMOD_LALT;
  return event;
}

// On the dummy drivers; `keepNamedDriver`: a video driver named in the environment stays (the
// pads need one that reads them).
inline std::unique_ptr<SdlHost> openDummy(const char* title, bool keepNamedDriver = false) {
  setenv("SDL_VIDEODRIVER", "dummy", keepNamedDriver ? 0 : 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::string error;
  std::unique_ptr<SdlHost> host = SdlHost::open(title, error);
  EXPECT_TRUE(host) << error;
  return host;
}

}  // namespace ironfury::testing
