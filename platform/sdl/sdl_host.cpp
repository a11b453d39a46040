// The SDL host's window, presentation, events and waits.
#include "platform/sdl/sdl_host.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include <SDL_syswm.h>
#include <poll.h>
#include <sys/prctl.h>

#include "display/errors.h"

namespace ironfury {

namespace {

constexpr Time kPumpInterval = kTimeUnitsPerMillisecond;
// While the display's socket stays quiet, a pump now and then still catches what Xlib queued.
constexpr Time kQuietPumpInterval = 16 * kTimeUnitsPerMillisecond;
constexpr int kIdleYieldMs = 1;
constexpr Time kMaxSleepSlice = kTimeUnitsPerMillisecond;
// Sleep only while more than this is left; spin the rest so no deadline is overslept. Twice the
// wake-up delay seen on an idle desktop, with the timer slack taken down to a microsecond.
constexpr Time kSpinMargin = 150 * kTimeUnitsPerMicrosecond;
constexpr unsigned long kTimerSlackNs = 1000;

std::atomic<int> gSignal{0};  // the one thing a signal handler may touch

void onSignal(int sig) { gSignal.store(sig); }

}  // namespace

void SdlHost::catchSignals() {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
}

std::unique_ptr<SdlHost> SdlHost::open(std::string_view title, std::string& error) {
  const auto given = [](const char* name) { return SDL_getenv(name) && *SDL_getenv(name); };
  // What was tried, for a message that tells a dead display from none at all.
  std::string tried;
  for (const char* name : {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "DISPLAY"}) {
    if (given(name)) tried += std::string(tried.empty() ? "" : ", ") + name + "=" + SDL_getenv(name);
  }
  if (tried.empty()) {
    error = "cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    return nullptr;
  }
  // With no Wayland display named, only X is tried: a dead X display then gets our one line,
  // not also the Wayland library's complaint about a display nobody asked for.
  if (!given("WAYLAND_DISPLAY") && !given("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  const auto noAnswer = [&](const std::string& why) {
    return "cannot open a window: no display answered (tried " + tried + ")" + (why.empty() ? "" : ": " + why);
  };
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    error = noAnswer(SDL_GetError());
    return nullptr;
  }
  // Without a desktop SDL may fall back to a driver that shows nothing; only take one when asked for.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy" || driver == "evdev") && !given("SDL_VIDEODRIVER")) {
    SDL_Quit();
    error = noAnswer("");
    return nullptr;
  }
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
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
  host->presenter_ = std::make_unique<WindowPresenter>(host->window_);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(host->window_, &info) && info.subsystem == SDL_SYSWM_X11) {
    host->displayFd_ = ConnectionNumber(info.info.x11.display);
  }
  SDL_StartTextInput();
  host->pads_ = std::make_unique<SdlPads>([](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
  return host;
}

SdlHost::~SdlHost() {
  pads_.reset();
  audio_.reset();
  presenter_.reset();
  if (window_) SDL_DestroyWindow(window_);
  SDL_Quit();
}

Time SdlHost::now() {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  return fromNanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

void SdlHost::attachSound(SoundOutput& output) {
  audio_ = SdlAudio::open(output, [this] { return now(); });
}

void SdlHost::endProgram() { audio_.reset(); }

void SdlHost::screenStarts(ScreenKind kind) {
  if (pads_) pads_->screenStarts(kind);
}

void SdlHost::toggleFullscreen() {
  const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  mustPresent_ = true;
}

void SdlHost::pumpEvents(KeyBuffer& keys, Time at) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_QUIT:
        throw QuitRequested{0};
      case SDL_WINDOWEVENT:
        // A window shown again, resized or uncovered gets the whole picture again.
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SHOWN ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || event.window.event == SDL_WINDOWEVENT_RESTORED) {
          mustPresent_ = true;
        }
        break;
      default: {
        if (pads_ && pads_->handle(event, at, keys)) break;
        const KeyEventResult result = keyMapper_.map(event);
        if (result.toggleFullscreen) toggleFullscreen();
        // A full buffer drops further keys, as the keyboard would.
        for (const KeyText& key : result.keys) keys.type(key);
        break;
      }
    }
  }
}

void SdlHost::present(const Frame& frame, Time at) {
  lastCompare_ = at;
  compareNow_ = false;
  const bool shown = presenter_->present(frame.pixels, mustPresent_);
  presentedVersion_ = frame.version;
  mustPresent_ = false;
  if (!shown) return;
  lastPresent_ = at;
  quietSeen_ = -kTimeUnitsPerSecond;  // waiting for the display's reply may have read events
  if (presented_) presented_(frame.pixels);
}

void SdlHost::service(KeyBuffer& keys, const Frame& frame) {
  // A lone poll between drawing and a wait sees a picture about to be replaced (the logo's walker
  // erased, not yet redrawn): show what polls see only once the game polls again without waiting.
  serviceAt(keys, frame, polledSinceWait_);
}

void SdlHost::serviceAt(KeyBuffer& keys, const Frame& frame, bool mayPresent) {
  if (const int sig = gSignal.load()) throw QuitRequested{128 + sig};
  const Time t = now();
  // A pump costs more than waiting on the display's socket does: skip it while the socket was
  // seen quiet within the pump interval, but for one now and then that catches what Xlib queued.
  const bool socketQuiet =
      !inputNeedsPolling() && t - quietSeen_ < kPumpInterval && t - lastPump_ < kQuietPumpInterval;
  if (t - lastPump_ >= kPumpInterval && !socketQuiet) {
    lastPump_ = t;
    pumpEvents(keys, t);
  }
  if (pads_) pads_->repeat(t, keys);
  // Telling a picture redrawn the same from a new one takes a pass over both: do it at once
  // after a key, so its effect shows without delay, and else once a refresh.
  const bool compareDue = mustPresent_ || compareNow_ || t - lastCompare_ >= refreshPeriod_;
  if (mayPresent && (mustPresent_ || frame.version != presentedVersion_) && compareDue &&
      t - lastPresent_ >= refreshPeriod_) {
    present(frame, t);
  }
}

void SdlHost::rest(Time span) {
  if (const std::optional<Time> due = nextInputDeadline()) span = std::clamp<Time>(*due - now(), 0, span);
  if (displayFd_ < 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(span / kTimeUnitsPerMicrosecond));
    return;
  }
  pollfd socket{displayFd_, POLLIN, 0};
  const long long us = span / kTimeUnitsPerMicrosecond;
  const timespec timeout{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
  // Events other threads push land in SDL's own queue, not on the socket.
  if (ppoll(&socket, 1, &timeout, nullptr) > 0 || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
    lastPump_ = -kTimeUnitsPerSecond;
    quietSeen_ = -kTimeUnitsPerSecond;
  } else {
    quietSeen_ = now();
  }
}

void SdlHost::waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) {
  idlePolls_ = 0;
  polledSinceWait_ = false;
  for (;;) {
    serviceAt(keys, frame, true);
    const Time left = deadline - now();
    if (left <= 0) return;
    if (left > kSpinMargin) rest(std::min(kMaxSleepSlice, left - kSpinMargin));
  }
}

void SdlHost::polled(bool gotKey) {
  polledSinceWait_ = true;
  if (gotKey) {
    idlePolls_ = 0;
    compareNow_ = true;
    return;
  }
  // The game is idling in a loop: give the processor back until input or a millisecond.
  if (++idlePolls_ < kIdlePollsBeforeYield) return;
  if (displayFd_ >= 0) {
    rest(kMaxSleepSlice);
  } else {
    // The wait pumps the queue itself: pump again at once only if it saw an event arrive.
    lastPump_ = SDL_WaitEventTimeout(nullptr, kIdleYieldMs) ? -kTimeUnitsPerSecond : now();
  }
}

}  // namespace ironfury
