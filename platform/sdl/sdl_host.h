// The SDL host: a real window, real keys, a real audio device, on the steady clock.
#pragma once

#include <SDL.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "display/host.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_keys.h"
#include "platform/sdl/sdl_pads.h"
#include "platform/sdl/sdl_presenter.h"

namespace ironfury {

class SdlHost : public Host {
 public:
  static constexpr int kDefaultWidth = 1280, kDefaultHeight = 960;
  static constexpr int kIdlePollsBeforeYield = 1000;

  // Opens the window; nothing, with the cause in `error`, when there is no display.
  static std::unique_ptr<SdlHost> open(std::string_view title, std::string& error);
  ~SdlHost() override;
  SdlHost(const SdlHost&) = delete;
  SdlHost& operator=(const SdlHost&) = delete;

  Time now() override;
  void service(KeyBuffer& keys, const Frame& frame) override;
  void waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) override;
  void polled(bool gotKey) override;
  void attachSound(SoundOutput& output) override;
  void endProgram() override;
  void screenStarts(ScreenKind kind) override;

  // Turns SIGINT and SIGTERM into a clean end at the next yield point.
  static void catchSignals();

  // For measuring tools: called on the game thread after each picture reaches the window. It may
  // throw QuitRequested to end the game.
  void onPresent(std::function<void(const Screen&)> presented) { presented_ = std::move(presented); }

 private:
  SdlHost() = default;
  void serviceAt(KeyBuffer& keys, const Frame& frame, bool mayPresent);
  void pumpEvents(KeyBuffer& keys, Time at);
  // Input SDL cannot wake a rest for (pads): while there is some, events are pumped at the pump
  // interval whatever the display's socket says.
  bool inputNeedsPolling() const { return pads_ && pads_->needPolling(); }
  // The next moment input falls due with no event to wake for (a held pad direction's repeat).
  std::optional<Time> nextInputDeadline() const { return pads_ ? pads_->nextRepeat() : std::nullopt; }
  void present(const Frame& frame, Time at);
  void toggleFullscreen();
  // Sleeps for `span`, or less when input arrives on the display's socket.
  void rest(Time span);

  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  SDL_Window* window_ = nullptr;
  std::unique_ptr<WindowPresenter> presenter_;
  Time refreshPeriod_ = kTimeUnitsPerSecond / 60;
  Time lastPump_ = -kTimeUnitsPerSecond;
  Time lastPresent_ = -kTimeUnitsPerSecond;
  Time lastCompare_ = -kTimeUnitsPerSecond;
  bool compareNow_ = false;
  std::uint64_t presentedVersion_ = ~std::uint64_t{0};
  bool mustPresent_ = true;
  int idlePolls_ = 0;
  bool polledSinceWait_ = false;
  int displayFd_ = -1;  // the X11 connection's socket, when there is one
  Time quietSeen_ = -kTimeUnitsPerSecond;  // when a rest last ended with nothing arrived
  KeyMapper keyMapper_;
  std::unique_ptr<SdlPads> pads_;
  std::unique_ptr<SdlAudio> audio_;
  std::function<void(const Screen&)> presented_;
};

}  // namespace ironfury
