// The joining program's loop: network, window events, keys, presents, and the audio device.
#include "platform/desktop/guest_window.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_keys.h"
#include "platform/sdl/sdl_presenter.h"

namespace ironfury::net {

namespace {

// Connects to a host first and opens the window only once joined, then repeats one pass until
// something ends it: check for a signal, service the connection, drain the window's events, send
// the keys gathered, present. Servicing fills the picture, its changed flag and the sound, and the
// audio device pulls from that same sound through a callback on the loop's clock. Exits from the
// loop by signal or closed window tell the host through leave() first.
constexpr int kServiceWaitMs = 1;
constexpr int kFailureStatus = 1;
constexpr int kDefaultWidth = 1280, kDefaultHeight = 960;

std::atomic<int> gSignal{0};  // the one thing a signal handler may touch

// Only stores the number; the loop reads it at the top of its next pass and does the leaving
// there.
void onSignal(int sig) { gSignal.store(sig); }

// SDL_Quit runs even when no window was made, so an early return after a failed start still shuts
// SDL down.
struct Window {
  SDL_Window* window = nullptr;
  ~Window() {
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

// A variable set to an empty string counts as not given. SDL_VIDEODRIVER alone is enough, since it
// may name a driver that needs no display server.
bool displayGiven() {
  const auto given = [](const char* name) { return SDL_getenv(name) && *SDL_getenv(name); };
  return given("DISPLAY") || given("WAYLAND_DISPLAY") || given("SDL_VIDEODRIVER");
}

Time steadyNow(std::chrono::steady_clock::time_point start) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  return us.count() * kTimeUnitsPerMicrosecond;
}

}  // namespace

int runGuest(const char* programName, std::string_view title, const GuestConfig& config) {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  // Checked before connecting, so a machine with no display never joins the host.
  if (!displayGiven()) {
    std::fprintf(stderr, "%s: cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set)\n",
                 programName);
    return kFailureStatus;
  }
  std::string error;
  std::unique_ptr<NetGuest> guest = NetGuest::connect(config, error);
  if (!guest) {
    std::fprintf(stderr, "%s: %s\n", programName, error.c_str());
    return kFailureStatus;
  }
  std::fprintf(stderr, "%s: %s %s:%u\n", programName,
               guest->role() == Role::Player ? "joined as the second player at" : "watching the game at",
               config.host.c_str(), static_cast<unsigned>(config.port));
  Window w;
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0 ||
      !(w.window = SDL_CreateWindow(std::string(title).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    kDefaultWidth, kDefaultHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI))) {
    std::fprintf(stderr, "%s: cannot open a window: %s\n", programName, SDL_GetError());
    guest->leave();
    return kFailureStatus;
  }
  // Stands when the display mode cannot be read or reports a rate of 0, SDL's value for unknown.
  Time refreshPeriod = kTimeUnitsPerSecond / 60;
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) {
    refreshPeriod = kTimeUnitsPerSecond / mode.refresh_rate;
  }
  SDL_StartTextInput();
  const auto start = std::chrono::steady_clock::now();
  const auto now = [start] { return steadyNow(start); };
  // Declared before the audio device, whose callback holds a reference to it, so it is destroyed
  // after the device.
  GuestSound sound;
  std::unique_ptr<SdlAudio> audio = SdlAudio::open(
      [&sound](Time t, Time from, std::vector<TimelineEntry>& out) { sound.timelineSince(t, from, out); }, now);
  // Destroyed before the window, whatever ends the loop.
  std::unique_ptr<WindowPresenter> presenter = std::make_unique<WindowPresenter>(w.window);
  KeyMapper mapper;
  Screen picture{};
  bool changed = false, whole = true;
  // One second in the past, so the first present is due at once: at t = 0 the difference is a full
  // second, no less than any refresh period.
  Time lastPresent = -kTimeUnitsPerSecond;
  std::vector<KeyText> typed;
  for (;;) {
    // The shell's convention: SIGINT, 2, gives status 130.
    if (const int sig = gSignal.load()) {
      guest->leave();
      return 128 + sig;
    }
    const GuestStatus status = guest->service(kServiceWaitMs, picture, changed, sound, now());
    if (status != GuestStatus::Running) {
      // Shows a last picture the refresh limit was still holding back.
      if (changed) presenter->present(picture, whole);
      std::fprintf(stderr, "%s: %s\n", programName, guest->reason().c_str());
      return status == GuestStatus::HostEnded ? 0 : kFailureStatus;
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) {
        guest->leave();
        return 0;
      }
      if (event.type == SDL_WINDOWEVENT) {
        // A window shown again, resized or uncovered gets the whole picture again.
        const auto e = event.window.event;
        whole = whole || e == SDL_WINDOWEVENT_EXPOSED || e == SDL_WINDOWEVENT_SHOWN ||
                e == SDL_WINDOWEVENT_SIZE_CHANGED || e == SDL_WINDOWEVENT_RESTORED;
        continue;
      }
      const KeyEventResult result = mapper.map(event);
      if (result.toggleFullscreen) {
        // The desktop flag includes the plain fullscreen bit, so either kind counts as full and
        // goes back to a window.
        const bool full = (SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
        SDL_SetWindowFullscreen(w.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        whole = true;
      }
      typed.insert(typed.end(), result.keys.begin(), result.keys.end());
    }
    // A watcher's keys would go nowhere: they are not sent at all.
    if (!typed.empty() && guest->role() == Role::Player) guest->sendKeys(typed);
    // Cleared for a watcher too, or its unsent keys would pile up.
    typed.clear();
    const Time t = now();
    // The flags are cleared only after a present, so a change that comes too early is kept: at 60
    // Hz, one 5 ms after the last present waits until about 16.7 ms.
    if ((changed || whole) && t - lastPresent >= refreshPeriod) {
      presenter->present(picture, whole);
      changed = whole = false;
      lastPresent = t;
    }
  }
}

}  // namespace ironfury::net
