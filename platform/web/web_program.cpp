// The browser build's page: the glue's functions behind WebPage, the calls the page makes, the run.
#include "platform/web/web_program.h"

#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>

#include "display/display.h"
#include "display/errors.h"
#include "platform/run/end_of_program.h"
#include "platform/web/web_host.h"

// The page's glue (page/library.js).
extern "C" {
void ironfury_page_bind(void* host, const char* title);
double ironfury_page_refresh_ms();
void ironfury_page_present(const std::uint32_t* pixels, int width, int height, int x, int y, int w, int h);
void ironfury_page_sleep(double ms);
void ironfury_page_paint();
void ironfury_page_say(const char* line);
int ironfury_audio_rate();
double ironfury_audio_position();
void ironfury_audio_play(const float* samples, int count, double first);
void ironfury_page_ended(int status);
void ironfury_page_failed(const char* message);
}

namespace ironfury {

namespace {

class BrowserPage : public WebPage {
 public:
  double nowMs() override { return emscripten_get_now(); }
  double refreshMs() override { return ironfury_page_refresh_ms(); }
  void present(const std::uint32_t* pixels, int width, int height, const PixelRect& part) override {
    ironfury_page_present(pixels, width, height, part.x, part.y, part.w, part.h);
  }
  void sleep(double ms) override { ironfury_page_sleep(ms); }
  void paint() override { ironfury_page_paint(); }
  void say(std::string_view line) override { ironfury_page_say(std::string(line).c_str()); }
  int rate() override { return ironfury_audio_rate(); }
  std::int64_t position() override { return static_cast<std::int64_t>(ironfury_audio_position()); }
  void play(const float* samples, int count, std::int64_t first) override {
    ironfury_audio_play(samples, count, static_cast<double>(first));
  }
};

}  // namespace

int runWebProgram(const Edition& edition) {
  BrowserPage page;
  WebHost host(page);
  ironfury_page_bind(&host, std::string(edition.titleLine).c_str());
  host.warmUp();
  try {
    Display display(host);
    const int status = playToTheEnd(display, edition);
    ironfury_page_ended(status);
    return status;
  } catch (const std::runtime_error& e) {  // Illegal function call, Out of memory
    ironfury_page_failed(e.what());
    return 1;
  }
}

}  // namespace ironfury

// Called by the page's glue between yields, with the host it was bound to.
extern "C" {

// A key-down; returns 1 when the browser must not act on it, plus 2 when it toggles full screen.
EMSCRIPTEN_KEEPALIVE int ironfury_key_down(ironfury::WebHost* host, const char* key, const char* code, int modifiers) {
  ironfury::BrowserKeyDown event{key, code, (modifiers & 1) != 0, (modifiers & 2) != 0, (modifiers & 4) != 0,
                                 (modifiers & 8) != 0, (modifiers & 16) != 0};
  const ironfury::BrowserKeyResult result = host->keyDown(event);
  return (result.handled() ? 1 : 0) | (result.toggleFullscreen ? 2 : 0);
}

// Gamepads by the standard layout's indices, and the on-screen pads (0 left, 1 right) by button place.
EMSCRIPTEN_KEEPALIVE void ironfury_pad_connected(ironfury::WebHost* host, int pad, const char* name) {
  host->padConnected(pad, name);
}
EMSCRIPTEN_KEEPALIVE void ironfury_pad_removed(ironfury::WebHost* host, int pad) { host->padRemoved(pad); }
EMSCRIPTEN_KEEPALIVE void ironfury_pad_button(ironfury::WebHost* host, int pad, int index, int down) {
  host->padButton(pad, index, down != 0);
}
EMSCRIPTEN_KEEPALIVE void ironfury_pad_axis(ironfury::WebHost* host, int pad, int index, double value) {
  host->padAxis(pad, index, value);
}
EMSCRIPTEN_KEEPALIVE void ironfury_touch_button(ironfury::WebHost* host, int pad, int button, int down) {
  if (pad < 0 || pad > 1 || button < 0 || button > static_cast<int>(ironfury::PadButton::Other)) return;
  host->touchButton(static_cast<ironfury::TouchPad>(pad), static_cast<ironfury::PadButton>(button), down != 0);
}

EMSCRIPTEN_KEEPALIVE void ironfury_resized(ironfury::WebHost* host, int width, int height) {
  host->resized(width, height);
}

// Test hooks: the picture last put on the canvas, its count, a record straight into the sound
// queue, and a failure at the next yield point.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* ironfury_test_shown(ironfury::WebHost* host) {
  return host->shown().data();
}
EMSCRIPTEN_KEEPALIVE double ironfury_test_presents(ironfury::WebHost* host) {
  return static_cast<double>(host->presents());
}
EMSCRIPTEN_KEEPALIVE int ironfury_test_tone(ironfury::WebHost* host, int divisor, int periods) {
  ironfury::SoundOutput* sound = host->sound();
  if (!sound || divisor <= 0 || divisor > 0xFFFF || periods <= 0 || periods > 0xFFFF) return 0;
  const ironfury::SoundRecord record{.counted = false,
                                     .periods = static_cast<std::uint16_t>(periods),
                                     .divisor = static_cast<std::uint16_t>(divisor)};
  return sound->tryQueue(host->now(), record) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE void ironfury_test_fail(ironfury::WebHost* host) { host->failAtNextYield(); }
}
