// The browser host's clock, presentation, keys and rests.
#include "platform/web/web_host.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "display/errors.h"

namespace ironfury {

namespace {

// With nothing to show, sound or meet, a waiting game sleeps this long at a time; a key wakes it.
constexpr Time kLongestRest = 250 * kTimeUnitsPerMillisecond;

// The page's keys wait in memory, so they are taken at every yield point. A wait rests right to its
// deadline: the page's own sleep lands as near it as the browser's whole-millisecond timers allow,
// a fraction of a millisecond either side, as turns spun to meet it would cost a busy page more
// than all its other work.
PacingSettings webPacing(double refreshMs) {
  PacingSettings s;
  s.shortestSpin = s.longestSpin = s.firstSpin = 0;
  if (refreshMs > 0) s.refreshPeriod = static_cast<Time>(refreshMs * kTimeUnitsPerMillisecond);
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

// The browser's standard gamepad layout, by button index.
constexpr std::array<PadButton, 17> kStandardButtons{
    PadButton::South,       PadButton::East,       PadButton::West,      PadButton::North,
    PadButton::LeftShoulder, PadButton::RightShoulder, PadButton::Other,   PadButton::Other,
    PadButton::Back,        PadButton::Start,      PadButton::LeftStick, PadButton::RightStick,
    PadButton::DpadUp,      PadButton::DpadDown,   PadButton::DpadLeft,  PadButton::DpadRight,
    PadButton::Guide,
};
constexpr double kAxisFullTravel = 32767;

}  // namespace

WebHost::WebHost(WebPage& page)
    : page_(page), startMs_(page.nowMs()), palette_(canvasPalette()), loop_(*this, webPacing(page.refreshMs())) {
  PadOutput seated;
  touch_.connected(static_cast<PadId>(TouchPad::Left), "left", seated);
  touch_.connected(static_cast<PadId>(TouchPad::Right), "right", seated);
}

void WebHost::screenStarts(ScreenKind kind) {
  pads_.screenStarts(kind);
  touch_.screenStarts(kind);
}

void WebHost::typed(const PadOutput& out) {
  for (const std::string& line : out.lines) page_.say(line);
  if (!out.keys.empty()) keyArrived_ = true;
  for (const KeyText& key : out.keys) {
    // A page that stalls cannot pile keys up without end; the game's own buffer drops them anyway.
    if (pending_.size() < kPendingKeys) pending_.push_back(key);
  }
}

void WebHost::padConnected(PadId pad, std::string_view name) {
  PadOutput out;
  pads_.connected(pad, name, out);
  typed(out);
}

void WebHost::padRemoved(PadId pad) {
  PadOutput out;
  pads_.removed(pad, out);
  typed(out);
}

void WebHost::padButton(PadId pad, int index, bool down) {
  if (index < 0 || index >= static_cast<int>(kStandardButtons.size())) return;
  PadOutput out;
  pads_.button(pad, kStandardButtons[static_cast<std::size_t>(index)], down, now(), out);
  typed(out);
}

void WebHost::padAxis(PadId pad, int index, double value) {
  if (!(value >= -1.0 && value <= 1.0)) return;  // NaN too
  const PadAxis axis = index == 0 ? PadAxis::LeftX : index == 1 ? PadAxis::LeftY : PadAxis::Other;
  PadOutput out;
  pads_.axis(pad, axis, static_cast<int>(std::lround(value * kAxisFullTravel)), now(), out);
  typed(out);
}

void WebHost::touchButton(TouchPad pad, PadButton button, bool down) {
  PadOutput out;
  touch_.button(static_cast<PadId>(pad), button, down, now(), out);
  typed(out);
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
  PadOutput out;
  out.keys = result.keys;
  typed(out);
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
  unpainted_ = true;
  // The page has one thread: a present kept out of waits shorter than it would never be seen (the
  // closing circle at the fastest speed), so it is told as costing nothing and may lengthen one.
  return at;
}

void WebHost::warmUp() {
  if (scaler_.width() <= 0 || scaler_.height() <= 0) return;
  const Screen blank{};
  const PixelRect whole = scaler_.draw(blank, PixelRect{0, 0, kScreenWidth, kScreenHeight}, palette_, pixels_.data(), scaler_.width());
  page_.present(pixels_.data(), scaler_.width(), scaler_.height(), whole);
  shown_ = blank;
  mustPresent_ = false;
  page_.paint();
}

// The game's clock stands still while the browser paints its first picture: handing a whole
// canvas to the compositor holds the page's one thread for tens of milliseconds at large sizes,
// and inside the first tone that would queue the next one late, a gap in the siren. Painted
// before the first tone goes to the audio, the tone sounds from after the paint, the rest behind it.
void WebHost::paintFirstPicture(const Frame& frame) {
  if (firstPainted_ || scaler_.width() <= 0 || scaler_.height() <= 0) return;
  const double before = page_.nowMs();
  if (!show(frame, now())) return;
  firstPainted_ = true;
  page_.paint();
  unpainted_ = false;
  startMs_ += page_.nowMs() - before;
}

void WebHost::service(KeyBuffer& keys, const Frame& frame) {
  paintFirstPicture(frame);
  loop_.service(keys, frame);
}

void WebHost::waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) {
  paintFirstPicture(frame);
  loop_.waitUntil(deadline, keys, frame);
}

void WebHost::polled(bool gotKey) {
  // What a key changed is seen before the game goes on polling for the next one. Without a key
  // the game goes on at once: its next tone may be due.
  if (gotKey) keyTaken_ = true;
  if (unpainted_ && keyTaken_ && !gotKey) {
    unpainted_ = keyTaken_ = false;
    page_.paint();
  }
  loop_.polled(gotKey);
}

void WebHost::atYieldPoint(KeyBuffer& keys, Time at) {
  if (failDue_) {
    failDue_ = false;
    throw IllegalFunctionCall();
  }
  PadOutput repeats;
  pads_.repeat(at, repeats);
  touch_.repeat(at, repeats);
  typed(repeats);
  while (!pending_.empty()) {
    keys.type(pending_.front());  // a full buffer drops further keys, as the keyboard would
    pending_.pop_front();
  }
  if (audio_) audio_->feed(at);
}

Time WebHost::restLimit(Time t, Time end) {
  Time limit = end - t;
  for (const PadMapper* pads : {&pads_, &touch_}) {
    if (const auto due = pads->nextRepeat()) limit = std::min(limit, *due - t);
  }
  if (audio_) {
    if (const auto due = audio_->feedDue(t)) limit = std::min(limit, *due - t);
  }
  return std::max<Time>(limit, 0);
}

bool WebHost::rest(Time from, Time until, bool /*idle*/) {
  keyArrived_ = false;
  unpainted_ = keyTaken_ = false;
  page_.sleep(static_cast<double>(restLimit(from, until)) / kTimeUnitsPerMillisecond);
  return keyArrived_;
}

void WebHost::spin(Time /*deadline*/) { page_.sleep(0.0); }

}  // namespace ironfury
