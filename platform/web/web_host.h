// The browser host: a canvas, the page's keys and Web Audio, on the browser's monotonic clock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "display/host.h"
#include "platform/media/crisp_scaler.h"
#include "platform/pacing/paced_loop.h"
#include "platform/web/audio_feeder.h"
#include "platform/web/browser_keys.h"

namespace ironfury {

// The page side of the host: everything the browser does for it. Implemented in the page's
// glue in the browser build; the methods are called at yield points only.
class WebPage : public AudioSink {
 public:
  // Milliseconds on the browser's monotonic clock.
  virtual double nowMs() = 0;
  // The display's refresh period as the page measured it, in milliseconds.
  virtual double refreshMs() = 0;
  // Puts the part (x, y, w, h) of `pixels` (RGBA, `width` x `height`) on the canvas.
  virtual void present(const std::uint32_t* pixels, int width, int height, const PixelRect& part) = 0;
  // Gives the browser its turn for up to `ms`; input wakes it sooner. 0 only lets events in.
  virtual void sleep(double ms) = 0;
};

// The page as the paced loop's device: its keys wait in memory and are typed at every yield point.
class WebHost : public Host, private PacedDevice {
 public:
  static constexpr int kIdlePollsBeforeSleep = PacingSettings{}.idlePollsBeforeRest;
  static constexpr std::size_t kPendingKeys = 64;

  explicit WebHost(WebPage& page);

  Time now() override;
  void service(KeyBuffer& keys, const Frame& frame) override;
  void waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) override;
  void polled(bool gotKey) override;
  void attachSound(SoundOutput& output) override;

  // From the page, between yields: a key-down (its key texts wait for the next yield point) and
  // the canvas's new size in device pixels.
  BrowserKeyResult keyDown(const BrowserKeyDown& event);
  void resized(int width, int height);

  // For the page's tests: the last picture on the canvas and how many presents showed one.
  const Screen& shown() const { return shown_; }
  std::uint64_t presents() const { return presents_; }
  // The sound output, once the display has attached it.
  SoundOutput* sound() { return sound_; }
  // Makes the next yield point fail as a display operation given a bad argument would.
  void failAtNextYield() { failDue_ = true; }

 private:
  void atYieldPoint(KeyBuffer& keys, Time at) override;
  bool inputWaiting() override { return false; }
  void takeInput(KeyBuffer& /*keys*/) override {}
  bool mustShow() const override { return mustPresent_; }
  std::optional<Time> show(const Frame& frame, Time at) override;
  // Sleeps until `until` or the next feed of the audio, less the timer margin in a wait.
  bool rest(Time from, Time until, bool idle) override;
  void spin(Time deadline) override;
  // The rest the loop asks for, shortened to the next feed of the audio.
  Time restLimit(Time t, Time end);

  WebPage& page_;
  double startMs_ = 0;
  Time lastNow_ = 0;
  CrispScaler scaler_;
  OutputPalette palette_{};
  std::vector<std::uint32_t> pixels_;
  Screen shown_{};
  std::uint64_t presents_ = 0;
  bool mustPresent_ = true;  // the canvas was resized: show the picture whole, changed or not
  bool failDue_ = false;
  bool keyArrived_ = false;  // during the current rest
  std::deque<KeyText> pending_;
  SoundOutput* sound_ = nullptr;
  std::optional<AudioFeeder> audio_;
  PacedLoop loop_;
};

}  // namespace ironfury
