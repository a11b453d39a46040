// The SDL host's window, presentation, events and waits.
#include "platform/sdl/sdl_host.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <thread>

#include "display/errors.h"

namespace ironfury {

namespace {

constexpr Time kPumpInterval = kTimeUnitsPerMillisecond;
// Sleep only while more than this is left; spin the rest so no deadline is overslept.
constexpr Time kSpinMargin = kTimeUnitsPerMillisecond * 6 / 5;
constexpr int kPictureAspectWidth = 4, kPictureAspectHeight = 3;

std::atomic<int> gSignal{0};  // the one thing a signal handler may touch

void onSignal(int sig) { gSignal.store(sig); }

std::array<Uint32, kColourCount> paletteArgb() {
  std::array<Uint32, kColourCount> table{};
  for (int i = 0; i < kColourCount; ++i) {
    const Rgb& c = kPalette[static_cast<std::size_t>(i)];
    table[static_cast<std::size_t>(i)] = 0xFF000000u | (Uint32{c.r} << 16) | (Uint32{c.g} << 8) | c.b;
  }
  return table;
}

// The largest 4:3 rectangle centred in the output.
SDL_Rect letterbox(int width, int height) {
  SDL_Rect r{0, 0, width, height};
  if (width * kPictureAspectHeight > height * kPictureAspectWidth) {
    r.w = height * kPictureAspectWidth / kPictureAspectHeight;
    r.x = (width - r.w) / 2;
  } else {
    r.h = width * kPictureAspectHeight / kPictureAspectWidth;
    r.y = (height - r.h) / 2;
  }
  return r;
}

}  // namespace

void SdlHost::catchSignals() {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
}

std::unique_ptr<SdlHost> SdlHost::open(std::string_view title, std::string& error) {
  const auto given = [](const char* name) { return SDL_getenv(name) && *SDL_getenv(name); };
  if (!given("DISPLAY") && !given("WAYLAND_DISPLAY") && !given("SDL_VIDEODRIVER")) {
    error = "cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    return nullptr;
  }
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    return nullptr;
  }
  // Without a desktop SDL may fall back to a driver that shows nothing; only take one when asked for.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy" || driver == "evdev") && !given("SDL_VIDEODRIVER")) {
    SDL_Quit();
    error = "cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    return nullptr;
  }
  std::unique_ptr<SdlHost> host(new SdlHost());
  int width = kDefaultWidth, height = kDefaultHeight;
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    if (mode.refresh_rate > 0) host->refreshPeriod_ = kTimeUnitsPerSecond / mode.refresh_rate;
    // Smaller desktops get a smaller window, still 4:3.
    const int fitHeight = std::min(height, mode.h * 9 / 10);
    const int fitWidth = std::min(width, mode.w * 9 / 10);
    height = std::min(fitHeight, fitWidth * kPictureAspectHeight / kPictureAspectWidth);
    width = height * kPictureAspectWidth / kPictureAspectHeight;
  }
  host->window_ = SDL_CreateWindow(std::string(title).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                   height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!host->window_) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    return nullptr;
  }
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  host->renderer_ = SDL_CreateRenderer(host->window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
  if (!host->renderer_) host->renderer_ = SDL_CreateRenderer(host->window_, -1, SDL_RENDERER_SOFTWARE);
  if (!host->renderer_) {
    error = std::string("cannot draw in the window: ") + SDL_GetError();
    return nullptr;
  }
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(host->renderer_, &info);
  host->targetsWork_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
  host->picture_ = SDL_CreateTexture(host->renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                     kScreenWidth, kScreenHeight);
  if (!host->picture_) {
    error = std::string("cannot make the picture: ") + SDL_GetError();
    return nullptr;
  }
  SDL_SetTextureScaleMode(host->picture_, SDL_ScaleModeNearest);
  SDL_StartTextInput();
  return host;
}

SdlHost::~SdlHost() {
  audio_.reset();
  if (scaled_) SDL_DestroyTexture(scaled_);
  if (picture_) SDL_DestroyTexture(picture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  SDL_Quit();
}

Time SdlHost::now() {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  constexpr Time kNsPerUs = 1000;
  return (ns / kNsPerUs) * kTimeUnitsPerMicrosecond + (ns % kNsPerUs) * kTimeUnitsPerMicrosecond / kNsPerUs;
}

void SdlHost::attachSound(SoundOutput& output) {
  audio_ = SdlAudio::open(output, [this] { return now(); });
}

void SdlHost::endProgram() { audio_.reset(); }

void SdlHost::toggleFullscreen() {
  const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  mustPresent_ = true;
}

void SdlHost::pumpEvents(KeyBuffer& keys) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_QUIT:
        throw QuitRequested{0};
      case SDL_WINDOWEVENT:
        // A window shown again, resized or uncovered gets the whole picture again.
        mustPresent_ = true;
        break;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        mustPresent_ = true;
        if (scaled_) SDL_DestroyTexture(scaled_);
        scaled_ = nullptr;
        break;
      default: {
        const KeyEventResult result = keyMapper_.map(event);
        if (result.toggleFullscreen) toggleFullscreen();
        // A full buffer drops further keys, as the keyboard would.
        for (const KeyText& key : result.keys) keys.type(key);
        break;
      }
    }
  }
}

void SdlHost::makeScaledTarget(int outputWidth, int outputHeight) {
  const SDL_Rect area = letterbox(outputWidth, outputHeight);
  // Whole factors, rounded up from the real output size, so every row is as tall as the next.
  const int w = kScreenWidth * std::max(1, (area.w + kScreenWidth - 1) / kScreenWidth);
  const int h = kScreenHeight * std::max(1, (area.h + kScreenHeight - 1) / kScreenHeight);
  if (scaled_ && w == scaledWidth_ && h == scaledHeight_) return;
  if (scaled_) SDL_DestroyTexture(scaled_);
  scaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
  if (!scaled_) {
    targetsWork_ = false;
    return;
  }
  SDL_SetTextureScaleMode(scaled_, SDL_ScaleModeLinear);
  scaledWidth_ = w;
  scaledHeight_ = h;
}

void SdlHost::drawToWindow() {
  int outW = 0, outH = 0;
  SDL_GetRendererOutputSize(renderer_, &outW, &outH);
  const SDL_Rect area = letterbox(outW, outH);
  if (targetsWork_) makeScaledTarget(outW, outH);
  if (targetsWork_ && scaled_ && SDL_SetRenderTarget(renderer_, scaled_) == 0) {
    SDL_RenderCopy(renderer_, picture_, nullptr, nullptr);
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, scaled_, nullptr, &area);
  } else {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, picture_, nullptr, &area);
  }
  SDL_RenderPresent(renderer_);
}

void SdlHost::present(const Frame& frame) {
  static const std::array<Uint32, kColourCount> kArgb = paletteArgb();
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(picture_, nullptr, &pixels, &pitch) != 0) return;
  for (int y = 0; y < kScreenHeight; ++y) {
    Uint32* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(pixels) + y * pitch);
    const std::uint8_t* source = &frame.pixels[static_cast<std::size_t>(y * kScreenWidth)];
    for (int x = 0; x < kScreenWidth; ++x) row[x] = kArgb[source[x] & 15];
  }
  SDL_UnlockTexture(picture_);
  drawToWindow();
  presentedVersion_ = frame.version;
  mustPresent_ = false;
}

void SdlHost::service(KeyBuffer& keys, const Frame& frame) {
  const Time t = now();
  if (t - lastPump_ >= kPumpInterval) {
    lastPump_ = t;
    if (const int sig = gSignal.load()) throw QuitRequested{128 + sig};
    pumpEvents(keys);
  }
  if ((mustPresent_ || frame.version != presentedVersion_) && t - lastPresent_ >= refreshPeriod_) {
    lastPresent_ = t;
    present(frame);
  }
}

void SdlHost::waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) {
  idlePolls_ = 0;
  for (;;) {
    service(keys, frame);
    const Time left = deadline - now();
    if (left <= 0) return;
    if (left > kSpinMargin + kTimeUnitsPerMillisecond) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (left > kSpinMargin) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

void SdlHost::polled(bool gotKey) {
  if (gotKey) {
    idlePolls_ = 0;
    return;
  }
  // The game is idling in a loop: give the processor back until input or a millisecond.
  if (++idlePolls_ < kIdlePollsBeforeYield) return;
  SDL_WaitEventTimeout(nullptr, 1);
  lastPump_ = -kTimeUnitsPerSecond;
}

}  // namespace ironfury
