// Showing the picture in an SDL window: only what changed, scaled crisply into the window's own pixels.
#pragma once

#include <SDL.h>

#include "platform/media/crisp_scaler.h"

namespace ironfury {

class WindowPresenter {
 public:
  explicit WindowPresenter(SDL_Window* window);
  ~WindowPresenter();
  WindowPresenter(const WindowPresenter&) = delete;
  WindowPresenter& operator=(const WindowPresenter&) = delete;

  // Shows `picture`: the pixels that differ from the last picture shown, or everything when
  // `whole` (the window was uncovered, resized or recreated). Returns false when nothing needed showing.
  bool present(const Screen& picture, bool whole);

 private:
  bool prepare(SDL_Surface* surface);

  SDL_Window* window_ = nullptr;
  SDL_Surface* surface_ = nullptr;  // the window's, valid until the window changes size
  SDL_Surface* canvas_ = nullptr;   // 32-bit pixels to convert from, for windows of another format
  CrispScaler scaler_;
  OutputPalette palette_{};
  Screen shown_{};
};

}  // namespace ironfury
