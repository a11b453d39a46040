// The browser host: a canvas, the page's keys and Web Audio, on the browser's monotonic clock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "display/host.h"
#include "platform/input/pad_mapper.h"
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
  // Gives the browser its turn for `ms`, ending as near that as its timers allow; input wakes it
  // sooner. 0 only lets events in.
  virtual void sleep(double ms) = 0;
  // Gives the browser its turn until it has painted what was presented; input wakes it sooner.
  virtual void paint() { sleep(0); }
  // A line for the console: which pad plays which fighter.
  virtual void say(std::string_view /*line*/) {}
};

// The on-screen pads of a touch screen: one a fighter, at that player's side.
enum class TouchPad { Left, Right };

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
  void screenStarts(ScreenKind kind) override;

  // From the page, between yields: a key-down (its key texts wait for the next yield point) and
  // the canvas's new size in device pixels.
  BrowserKeyResult keyDown(const BrowserKeyDown& event);
  void resized(int width, int height);
  // Before the game: a blank picture put on the canvas whole, uncounted, and painted, so what a
  // first picture costs the page (its canvas made, the drawing run for the first time) is paid
  // before the game's first tones, which follow each other too closely to wait for it.
  void warmUp();
  // From the page, between yields: gamepads by the browser's standard layout (buttons and axes
  // by index, axes from -1 to 1), and the on-screen pads' buttons. Pads other than the standard
  // layout's are not the game's.
  void padConnected(PadId pad, std::string_view name);
  void padRemoved(PadId pad);
  void padButton(PadId pad, int index, bool down);
  void padAxis(PadId pad, int index, double value);
  void touchButton(TouchPad pad, PadButton button, bool down);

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
  // Sleeps until `until`, the next feed of the audio or the pads' next repeat.
  bool rest(Time from, Time until, bool idle) override;
  void spin(Time deadline) override;
  // The rest the loop asks for, shortened to the next feed of the audio and the pads' next repeat.
  Time restLimit(Time t, Time end);
  void typed(const PadOutput& out);
  void paintFirstPicture(const Frame& frame);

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
  bool unpainted_ = false;   // presented since the browser last had a turn
  bool keyTaken_ = false;    // by a poll since the browser last had a turn
  bool firstPainted_ = false;  // the game's first picture, with its clock standing still
  std::deque<KeyText> pending_;
  PadMapper pads_;
  PadMapper touch_;  // its own seats: the on-screen pads play fighter 1 and 2 whatever pads come
  SoundOutput* sound_ = nullptr;
  std::optional<AudioFeeder> audio_;
  PacedLoop loop_;
};

}  // namespace ironfury
