// The window presenter: the window's surface, its pixel format, and the changed rectangle sent to it.
#include "platform/sdl/sdl_presenter.h"

#include <algorithm>
#include <string_view>

namespace ironfury {

namespace {

// Scaling blends byte by byte, so it can write straight into 32-bit surfaces of 8-bit channels.
bool takesBytewiseBlends(const SDL_PixelFormat& format) {
  return format.BytesPerPixel == 4 && format.Rloss == 0 && format.Gloss == 0 && format.Bloss == 0;
}

}  // namespace

WindowPresenter::WindowPresenter(SDL_Window* window) : window_(window) {
  // X11 takes the changed rectangles straight from shared memory; a GPU texture would redraw the
  // whole window for each of them, which without a GPU costs several cores. Read at the first surface.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::string_view(driver) == "x11") SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

WindowPresenter::~WindowPresenter() {
  if (canvas_) SDL_FreeSurface(canvas_);
}

// Follows the window's surface: a new one (after a resize or a mode change) gets a new layout.
bool WindowPresenter::prepare(SDL_Surface* surface) {
  if (surface == surface_ && scaler_.width() == surface->w && scaler_.height() == surface->h) return false;
  surface_ = surface;
  if (canvas_) SDL_FreeSurface(canvas_);
  canvas_ = nullptr;
  SDL_PixelFormat* format = surface->format;
  if (!takesBytewiseBlends(*format)) {
    canvas_ = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!canvas_) return false;
    SDL_SetSurfaceBlendMode(canvas_, SDL_BLENDMODE_NONE);
    format = canvas_->format;
  }
  for (int i = 0; i < kColourCount; ++i) {
    const Rgb& c = kPalette[static_cast<std::size_t>(i)];
    palette_[static_cast<std::size_t>(i)] = SDL_MapRGB(format, c.r, c.g, c.b);
  }
  scaler_.resize(surface->w, surface->h);
  return true;
}

bool WindowPresenter::present(const Screen& picture, bool whole) {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return false;
  if (prepare(surface)) whole = true;
  if (whole) scaler_.redrawAll();
  const PixelRect changed = whole ? PixelRect{0, 0, kScreenWidth, kScreenHeight} : changedArea(shown_, picture);
  if (changed.empty()) return false;
  SDL_Surface* target = canvas_ ? canvas_ : surface;
  if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return false;
  const PixelRect drawn = scaler_.draw(picture, changed, palette_, static_cast<std::uint32_t*>(target->pixels),
                                       target->pitch / static_cast<int>(sizeof(std::uint32_t)));
  if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
  const std::size_t from = static_cast<std::size_t>(changed.y * kScreenWidth);
  const std::size_t count = static_cast<std::size_t>(changed.h * kScreenWidth);
  std::copy_n(picture.begin() + static_cast<std::ptrdiff_t>(from), count,
              shown_.begin() + static_cast<std::ptrdiff_t>(from));
  if (drawn.empty()) return false;
  SDL_Rect rect{drawn.x, drawn.y, drawn.w, drawn.h};
  if (canvas_) SDL_BlitSurface(canvas_, &rect, surface, &rect);
  SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
  return true;
}

}  // namespace ironfury
