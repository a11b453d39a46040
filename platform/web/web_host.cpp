// The browser host's clock, presentation, keys and rests.
#include "platform/web/web_host.h"

#include <algorithm>
#include <cmath>

#include "display/errors.h"

namespace ironfury {

namespace {

// Timers may fire a millisecond or more late: sleep only while more than this is left, then
// hand the browser zero-length turns up to the deadline.
constexpr Time kTimerMargin = 2 * kTimeUnitsPerMillisecond;
// With nothing to show, sound or meet, a waiting game sleeps this long at a time; a key wakes it.
constexpr Time kLongestRest = 250 * kTimeUnitsPerMillisecond;

// The page's keys wait in memory, so they are taken at every yield point; a present fits in any
// wait it is due in, the timer margin being kept by the host alone.
PacingSettings webPacing(double refreshMs) {
  PacingSettings s;
  if (refreshMs > 0) s.refreshPeriod = static_cast<Time>(refreshMs * kTimeUnitsPerMillisecond);
  s.shortestSpin = s.longestSpin = s.firstSpin = 0;
  s.firstIdleRest = s.longestIdleRest = kLongestRest;
  return s;
}

// Canvas pixels are bytes R, G, B, A in memory: one little-endian word each.
OutputPalette canvasPalette() {
  OutputPalette p{};
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Rgb c = kPalette[i];
    p[i] = 0xFF000000u | static_cast<std::uint32_t>(c.b) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.r;
  }
  return p;
}

}  // namespace

WebHost::WebHost(WebPage& page)
    : page_(page), startMs_(page.nowMs()), palette_(canvasPalette()), loop_(*this, webPacing(page.refreshMs())) {}

Time WebHost::now() {
  const auto t = static_cast<Time>(std::llround((page_.nowMs() - startMs_) * kTimeUnitsPerMillisecond));
  // The clock is monotonic; this only guards the rounding.
  lastNow_ = std::max(lastNow_, t);
  return lastNow_;
}

void WebHost::attachSound(SoundOutput& output) {
  sound_ = &output;
  audio_.emplace(output, page_);
}

BrowserKeyResult WebHost::keyDown(const BrowserKeyDown& event) {
  BrowserKeyResult result = mapBrowserKey(event);
  if (!result.keys.empty()) keyArrived_ = true;
  for (const KeyText& key : result.keys) {
    // A page that stalls cannot pile keys up without end; the game's own buffer drops them anyway.
    if (pending_.size() < kPendingKeys) pending_.push_back(key);
  }
  return result;
}

void WebHost::resized(int width, int height) {
  if (width == scaler_.width() && height == scaler_.height()) return;
  scaler_.resize(width, height);
  pixels_.assign(static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)), 0);
  mustPresent_ = true;
}

std::optional<Time> WebHost::show(const Frame& frame, Time at) {
  const PixelRect changed = mustPresent_ ? PixelRect{0, 0, kScreenWidth, kScreenHeight} : changedArea(shown_, frame.pixels);
  if (changed.empty() || scaler_.width() <= 0 || scaler_.height() <= 0) return std::nullopt;
  mustPresent_ = false;
  const PixelRect written = scaler_.draw(frame.pixels, changed, palette_, pixels_.data(), scaler_.width());
  shown_ = frame.pixels;
  page_.present(pixels_.data(), scaler_.width(), scaler_.height(), written);
  ++presents_;
  // The page has one thread: a present kept out of waits shorter than it would never be seen (the
  // closing circle at the fastest speed), so it is told as costing nothing and may lengthen one.
  return at;
}

void WebHost::service(KeyBuffer& keys, const Frame& frame) { loop_.service(keys, frame); }

void WebHost::waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) { loop_.waitUntil(deadline, keys, frame); }

void WebHost::polled(bool gotKey) { loop_.polled(gotKey); }

void WebHost::atYieldPoint(KeyBuffer& keys, Time at) {
  if (failDue_) {
    failDue_ = false;
    throw IllegalFunctionCall();
  }
  while (!pending_.empty()) {
    keys.type(pending_.front());  // a full buffer drops further keys, as the keyboard would
    pending_.pop_front();
  }
  if (audio_) audio_->feed(at);
}

Time WebHost::restLimit(Time t, Time end) {
  Time limit = end - t;
  if (audio_) {
    if (const auto due = audio_->feedDue(t)) limit = std::min(limit, *due - t);
  }
  return std::max<Time>(limit, 0);
}

bool WebHost::rest(Time from, Time until, bool idle) {
  // An idling game gives the browser the processor for the whole rest; a wait keeps the timer
  // margin for turns of no length up to its deadline.
  const Time span = restLimit(from, until) + (idle ? kTimerMargin : 0);
  keyArrived_ = false;
  page_.sleep(span > kTimerMargin ? static_cast<double>(span - kTimerMargin) / kTimeUnitsPerMillisecond : 0.0);
  return keyArrived_;
}

void WebHost::spin(Time /*deadline*/) { page_.sleep(0.0); }

}  // namespace ironfury
