// The SDL host's game-thread side: opening the window, and the window as the paced loop's device.
#include "platform/sdl/sdl_host.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "display/errors.h"
#include "platform/sdl/sdl_pads.h"

namespace ironfury {

namespace {

constexpr unsigned long kTimerSlackNs = 1000;
constexpr Time kLongestIdleRest = 2 * kTimeUnitsPerSecond;

// The only things a signal handler may touch: the signal, and the descriptor that ends a rest.
std::atomic<int> gSignal{0};
std::atomic<int> gWakeFd{-1};

void onSignal(int sig) {
  gSignal.store(sig);
  if (const int fd = gWakeFd.load(); fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
  }
}

// On the window's thread: SDL's video and the window, sized for the desktop.
WindowThread::Window openWindow(const std::string& title, std::string& error) {
  const auto given = [](const char* name) { return SDL_getenv(name) && *SDL_getenv(name); };
  // What was tried, for a message that tells a dead display from none at all.
  std::string tried;
  for (const char* name : {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "DISPLAY"}) {
    if (given(name)) tried += std::string(tried.empty() ? "" : ", ") + name + "=" + SDL_getenv(name);
  }
  if (tried.empty()) {
    error = "cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    return {};
  }
  // With no Wayland display named, only X is tried: a dead X display then gets our one line,
  // not also the Wayland library's complaint about a display nobody asked for.
  if (!given("WAYLAND_DISPLAY") && !given("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  const auto noAnswer = [&](const std::string& why) {
    return "cannot open a window: no display answered (tried " + tried + ")" + (why.empty() ? "" : ": " + why);
  };
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    error = noAnswer(SDL_GetError());
    return {};
  }
  // Without a desktop SDL may fall back to a driver that shows nothing; only take one when asked for.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy" || driver == "evdev") && !given("SDL_VIDEODRIVER")) {
    SDL_Quit();
    error = noAnswer("");
    return {};
  }
  WindowThread::Window opened;
  opened.refreshPeriod = kTimeUnitsPerSecond / 60;
  int width = SdlHost::kDefaultWidth, height = SdlHost::kDefaultHeight;
  SDL_DisplayMode mode{};
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    if (mode.refresh_rate > 0) opened.refreshPeriod = kTimeUnitsPerSecond / mode.refresh_rate;
    // Smaller desktops get a smaller window, still 4:3.
    const int fitHeight = std::min(height, mode.h * 9 / 10);
    const int fitWidth = std::min(width, mode.w * 9 / 10);
    height = std::min(fitHeight, fitWidth * kPictureAspectHeight / kPictureAspectWidth);
    width = height * kPictureAspectWidth / kPictureAspectHeight;
  }
  opened.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!opened.window) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    SDL_Quit();
  }
  return opened;
}

// The pads as an input source of the window's thread: what they type goes with the keyboard's keys.
class PadSource : public InputSource {
 public:
  PadSource()
      : pads_([](std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }) {}
  bool handle(const SDL_Event& event, Time now, std::vector<KeyText>& typed) override {
    return pads_.handle(event, now, typed);
  }
  void update(Time now, std::vector<KeyText>& typed) override {
    now_ = now;
    pads_.repeat(now, typed);
  }
  Time nextDeadline() const override { return pads_.nextRepeat().value_or(kNoDeadline); }
  bool needsPolling() const override { return pads_.needPolling(now_); }
  void descriptors(std::vector<int>& fds) const override { pads_.descriptors(fds); }
  void drain(int fd, Time now) override { pads_.drain(fd, now); }
  void screenStarts(ScreenKind kind) override { pads_.screenStarts(kind); }
  void playOnly(int fighter) override { pads_.playOnly(fighter); }

 private:
  SdlPads pads_;
  Time now_ = 0;  // of the last update
};

}  // namespace

// Takes the window's keys, hands it pictures that changed, and rests on its wake-up descriptor.
class SdlHost::Device : public PacedDevice {
 public:
  Device(SdlHost& host, WindowThread& window) : host_(host), window_(window) {}

  Time now() override { return host_.now(); }
  void atYieldPoint(KeyBuffer& /*keys*/, Time /*at*/) override {
    if (const int sig = gSignal.load()) throw QuitRequested{128 + sig};
  }
  bool inputWaiting() override { return window_.inputWaiting(); }
  void takeInput(KeyBuffer& keys) override {
    if (const int quit = window_.takeInput(keys); quit != WindowThread::kNoQuit) throw QuitRequested{quit};
  }
  std::optional<Time> show(const Frame& frame, Time /*at*/) override { return host_.showIfChanged(frame); }
  bool rest(Time /*from*/, Time until, bool /*idle*/) override { return host_.restUntil(until); }

 private:
  SdlHost& host_;
  WindowThread& window_;
};

SdlHost::SdlHost() = default;

std::optional<Time> SdlHost::showIfChanged(const Frame& frame) {
  if (handedAny_ && frame.pixels == *handed_) return std::nullopt;
  *handed_ = frame.pixels;
  handedAny_ = true;
  window_->handOver(frame.pixels);
  return now();
}

bool SdlHost::restUntil(Time until) {
  const Time left = until - now();
  if (left > 0) {
    pollfd wake{window_->wakeDescriptor(), POLLIN, 0};
    const Time us = left / kTimeUnitsPerMicrosecond;
    const timespec timeout{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
    if (ppoll(&wake, 1, &timeout, nullptr) > 0) window_->clearWake();
  }
  // The descriptor may also have been left readable by input taken since: only what waits counts.
  return window_->inputWaiting();
}

void SdlHost::takeKeys(std::vector<KeyText>& keys) {
  if (const int sig = gSignal.load()) throw QuitRequested{128 + sig};
  if (const int quit = window_->takeInput(keys); quit != WindowThread::kNoQuit) throw QuitRequested{quit};
}

void SdlHost::catchSignals() {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
}

std::unique_ptr<SdlHost> SdlHost::open(std::string_view title, std::string& error) {
  // Threads made from here on inherit it: rests end within a microsecond of their deadline.
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
  std::unique_ptr<SdlHost> host(new SdlHost());
  SdlHost* self = host.get();
  const std::string name(title);
  host->window_ = WindowThread::start([&name](std::string& why) { return openWindow(name, why); },
                                      [self] { return self->now(); }, error);
  if (!host->window_) return nullptr;
  PacingSettings pacing;
  pacing.refreshPeriod = host->window_->refreshPeriod();
  // Keys, pads, a close and the signals all end a rest at once: an idle game needs to look only
  // for what nothing announces, and here nothing goes unannounced.
  pacing.longestIdleRest = kLongestIdleRest;
  host->device_ = std::make_unique<Device>(*host, *host->window_);
  host->loop_ = std::make_unique<PacedLoop>(*host->device_, pacing);
  gWakeFd.store(host->window_->wakeDescriptor());
  // The pads open SDL's controller subsystem: on the window's thread, like all of SDL's video.
  WindowThread& window = *host->window_;
  window.call([&window] { window.addInputSource(std::make_unique<PadSource>()); });
  return host;
}

SdlHost::~SdlHost() {
  endProgram();
  gWakeFd.store(-1);
  window_.reset();
}

Time SdlHost::now() {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  return fromNanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

void SdlHost::attachSound(SoundOutput& output) {
  window_->call([&] { audio_ = SdlAudio::open(output, [this] { return now(); }); });
}

void SdlHost::attachSound(SoundOutput& output, SdlAudio::Clock clock, SdlAudio::Clock decided) {
  window_->call([&] { audio_ = SdlAudio::openFollowing(output, std::move(clock), std::move(decided)); });
}

void SdlHost::endProgram() {
  if (audio_) window_->call([&] { audio_.reset(); });
}

void SdlHost::onPresent(WindowThread::PresentListener presented) {
  window_->call([&] { window_->setPresentListener(std::move(presented)); });
}

void SdlHost::addInputSource(std::unique_ptr<InputSource> source) {
  window_->call([&] { window_->addInputSource(std::move(source)); });
}

void SdlHost::setTitle(const std::string& title) {
  window_->call([&] { window_->setTitle(title); });
}

void SdlHost::padsPlayOnly(int fighter) {
  window_->call([&] { window_->playOnly(fighter); });
}

std::string SdlHost::title() {
  std::string shown;
  window_->call([&] { shown = window_->title(); });
  return shown;
}

void SdlHost::screenStarts(ScreenKind kind) {
  // On the window's thread and before the game goes on, so the screen's first key is mapped for it.
  window_->call([&] { window_->screenStarts(kind); });
}

void SdlHost::service(KeyBuffer& keys, const Frame& frame) { loop_->service(keys, frame); }

void SdlHost::waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) { loop_->waitUntil(deadline, keys, frame); }

void SdlHost::polled(bool gotKey) { loop_->polled(gotKey); }

}  // namespace ironfury
