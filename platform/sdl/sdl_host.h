// The SDL host: a real window, real keys, a real audio device, on the steady clock.
#pragma once

#include <SDL.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "display/host.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_keys.h"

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

  // Turns SIGINT and SIGTERM into a clean end at the next yield point.
  static void catchSignals();

 private:
  SdlHost() = default;
  void pumpEvents(KeyBuffer& keys);
  void present(const Frame& frame);
  void drawToWindow();
  void toggleFullscreen();
  void makeScaledTarget(int outputWidth, int outputHeight);

  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* picture_ = nullptr;  // 640 x 200, filled through the palette
  SDL_Texture* scaled_ = nullptr;   // whole multiples of it, nearest
  int scaledWidth_ = 0, scaledHeight_ = 0;
  bool targetsWork_ = true;
  Time refreshPeriod_ = kTimeUnitsPerSecond / 60;
  Time lastPump_ = -kTimeUnitsPerSecond;
  Time lastPresent_ = -kTimeUnitsPerSecond;
  std::uint64_t presentedVersion_ = ~std::uint64_t{0};
  bool mustPresent_ = true;
  int idlePolls_ = 0;
  KeyMapper keyMapper_;
  std::unique_ptr<SdlAudio> audio_;
};

}  // namespace ironfury
