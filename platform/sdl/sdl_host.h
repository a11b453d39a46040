// The SDL host: a real window, real keys, a real audio device, on the steady clock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/host.h"
#include "platform/pacing/paced_loop.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_input_source.h"
#include "platform/sdl/sdl_window_thread.h"

namespace ironfury {

// The game thread's side of the window: the paced loop on the window as its device. The window,
// its events and its presents live on the window's own thread; the game thread takes keys from
// it, hands it copies of finished pictures, and rests on a descriptor that input makes readable.
class SdlHost : public Host {
 public:
  static constexpr int kDefaultWidth = 1280, kDefaultHeight = 960;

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

  // For measuring tools and tests: called on the window's thread after each picture reaches the
  // window, with the picture shown.
  void onPresent(WindowThread::PresentListener presented);
  // Input arrived outside the window (a guest's keys): ends the game thread's rest at once. Any thread.
  void wakeForInput() { window_->wakeGame(); }
  // Ends the game at its next yield point with `status`, as a closed window does. Any thread.
  void quitSoon(int status) { window_->requestQuit(status); }
  // Replaces the window's title. The game's thread.
  void setTitle(const std::string& title);
  // Every pad plays `fighter` (1 or 2): the one this machine plays in a match across the network.
  void padsPlayOnly(int fighter);
  // The title the window shows now. Any thread but the window's.
  std::string title();
  // An input beside the keyboard (a pad); it lives on the window's thread from now on.
  void addInputSource(std::unique_ptr<InputSource> source);

  // The window for a game whose Host is another (a lockstep match): its pieces, on the game's thread.
  // The pacing the window's own loop follows.
  const PacingSettings& pacing() const { return loop_->policy().settings(); }
  // Hands `frame` to the window when it differs from the last one handed; when that ended, if it did.
  std::optional<Time> showIfChanged(const Frame& frame);
  // Rests until `until` (of now()) or until input, a close or a signal arrives; true when input waits.
  bool restUntil(Time until);
  // Appends the keys typed since the last look; throws QuitRequested for a close or a signal.
  void takeKeys(std::vector<KeyText>& keys);
  // Plays `output` on the audio device by `clock`, never stepping it past `decided` (the game's own
  // time, where another clock leads the game's).
  void attachSound(SoundOutput& output, SdlAudio::Clock clock, SdlAudio::Clock decided);

 private:
  // The window as the paced loop sees it.
  class Device;

  SdlHost();

  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::unique_ptr<WindowThread> window_;
  std::unique_ptr<SdlAudio> audio_;  // opened and closed on the window's thread
  std::unique_ptr<Device> device_;
  std::unique_ptr<PacedLoop> loop_;
  std::unique_ptr<Screen> handed_ = std::make_unique<Screen>();  // the last picture handed over
  bool handedAny_ = false;
};

}  // namespace ironfury
