// The Display's own state: modes, the keyboard and busy-wait yield points, program end.
#include "display/display.h"

#include <cmath>

#include "display/errors.h"

namespace ironfury {

Display::Display(Host& host) : host_(host) {
  // A full-screen fill of the game's shapes needs a few thousand seeds at most.
  fillWork_.reserve(4096);
  host_.attachSound(sound_);
}

void Display::setGraphicsMode() {
  // Only the first call switches; later ones change nothing at all.
  if (graphicsMode_) return;
  graphicsMode_ = true;
  screen_.fill(0);
  currentColour_ = 15;
  touch();
}

void Display::clearScreen() {
  screen_.fill(0);
  cursorRow_ = 1;
  cursorColumn_ = 1;
  touch();
}

KeyText Display::pollKey() {
  host_.service(keys_, frame());
  KeyText key = keys_.take();
  host_.polled(!key.empty());
  return key;
}

void Display::busyWait(float count) {
  if (!(count >= 1.0f)) return;
  const auto counts = static_cast<Time>(std::floor(static_cast<double>(count)));
  waitUntil(host_.now() + counts * kBusyWaitCountDuration);
}

void Display::waitUntil(Time deadline) { host_.waitUntil(deadline, keys_, frame()); }

void Display::endProgram() {
  sound_.flush(host_.now());
  host_.endProgram();
}

void Display::drainSound() {
  const Time silent = sound_.whenSilent(host_.now());
  if (silent > host_.now()) waitUntil(silent);
  sound_.counters(host_.now());  // steps the output to now, so every record has been taken
}

}  // namespace ironfury
