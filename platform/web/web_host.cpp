// The browser host's clock, presentation, keys and waits.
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

WebHost::WebHost(WebPage& page) : page_(page), startMs_(page.nowMs()), palette_(canvasPalette()) {
  const double refresh = page_.refreshMs();
  if (refresh > 0) refreshPeriod_ = static_cast<Time>(refresh * kTimeUnitsPerMillisecond);
}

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

void WebHost::present(const Frame& frame, Time at) {
  lastCompare_ = at;
  compareNow_ = false;
  presentedVersion_ = frame.version;
  const PixelRect changed = mustPresent_ ? PixelRect{0, 0, kScreenWidth, kScreenHeight} : changedArea(shown_, frame.pixels);
  framePending_ = false;
  if (changed.empty() || scaler_.width() <= 0 || scaler_.height() <= 0) return;
  mustPresent_ = false;
  const PixelRect written = scaler_.draw(frame.pixels, changed, palette_, pixels_.data(), scaler_.width());
  shown_ = frame.pixels;
  page_.present(pixels_.data(), scaler_.width(), scaler_.height(), written);
  lastPresent_ = at;
  ++presents_;
}

void WebHost::service(KeyBuffer& keys, const Frame& frame) {
  // A lone poll between drawing and a wait sees a picture about to be replaced (the logo's walker
  // erased, not yet redrawn): show what polls see only once the game polls again without waiting.
  serviceAt(keys, frame, polledSinceWait_);
}

void WebHost::serviceAt(KeyBuffer& keys, const Frame& frame, bool mayPresent) {
  if (failDue_) {
    failDue_ = false;
    throw IllegalFunctionCall();
  }
  while (!pending_.empty()) {
    keys.type(pending_.front());  // a full buffer drops further keys, as the keyboard would
    pending_.pop_front();
  }
  const Time t = now();
  if (audio_) audio_->feed(t);
  if (frame.version != presentedVersion_) framePending_ = true;
  // Telling a picture redrawn the same from a new one takes a pass over both: do it at once
  // after a key, so its effect shows without delay, and else once a refresh.
  const bool compareDue = mustPresent_ || compareNow_ || t - lastCompare_ >= refreshPeriod_;
  if (mayPresent && (mustPresent_ || framePending_) && compareDue && t - lastPresent_ >= refreshPeriod_) {
    present(frame, t);
  }
}

Time WebHost::restLimit(Time t, Time wanted) {
  Time limit = std::min(wanted, kLongestRest);
  if (mustPresent_ || framePending_) limit = std::min(limit, std::max<Time>(lastPresent_ + refreshPeriod_ - t, 0));
  if (audio_) {
    if (const auto due = audio_->feedDue(t)) limit = std::min(limit, *due - t);
  }
  return std::max<Time>(limit, 0);
}

void WebHost::rest(Time span) {
  page_.sleep(span > kTimerMargin ? static_cast<double>(span - kTimerMargin) / kTimeUnitsPerMillisecond : 0.0);
}

void WebHost::waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) {
  idlePolls_ = 0;
  polledSinceWait_ = false;
  for (;;) {
    serviceAt(keys, frame, true);
    const Time t = now();
    if (deadline <= t) return;
    rest(restLimit(t, deadline - t));
  }
}

void WebHost::polled(bool gotKey) {
  polledSinceWait_ = true;
  if (gotKey) {
    idlePolls_ = 0;
    compareNow_ = true;
    return;
  }
  // The game is idling in a loop: give the browser the processor until input or something is due,
  // and again at every poll until a key or a wait shows it busy.
  if (idlePolls_ < kIdlePollsBeforeSleep) ++idlePolls_;
  if (idlePolls_ < kIdlePollsBeforeSleep) return;
  const Time t = now();
  rest(restLimit(t, kLongestRest) + kTimerMargin);
}

}  // namespace ironfury
