// The paced loop: yield points, waits and idle rests.
#include "platform/pacing/paced_loop.h"

namespace ironfury {

// Runs one yield point: the device's own work, then input, then the picture, all judged at a
// single clock reading. waitUntil repeats this with rests or spins between, while service does it
// once and leaves resting to polled. What each step did is reported to the policy, whose next
// answers depend on it.
void PacedLoop::yieldPoint(KeyBuffer& keys, const Frame& frame, YieldKind kind, Time deadline) {
  const Time t = device_.now();
  device_.atYieldPoint(keys, t);
  version_ = frame.version;
  if (device_.inputWaiting()) policy_.inputSignalled();
  if (policy_.pumpDue(t, deadline)) {
    device_.takeInput(keys);
    policy_.pumped(t);
  }
  if (device_.mustShow() || policy_.compareDue(t, frame.version, kind, deadline)) showIfChanged(frame, t);
}

void PacedLoop::showIfChanged(const Frame& frame, Time at) {
  if (const std::optional<Time> finished = device_.show(frame, at)) {
    policy_.presented(at, *finished, frame.version);
  } else {
    policy_.compared(at, frame.version);
  }
}

void PacedLoop::rest(Time from, Time until, bool idle) {
  const bool byInput = device_.rest(from, until, idle);
  // The clock is read again because the policy measures from it how far the rest overshot its
  // planned end.
  policy_.rested(device_.now(), until, byInput, idle);
}

void PacedLoop::waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame) {
  policy_.waitBegins(device_.now());
  for (;;) {
    yieldPoint(keys, frame, YieldKind::Wait, deadline);
    // Input and showing take time, so the rest is planned from a fresh reading.
    const Time t = device_.now();
    if (t >= deadline) return;
    const Time end = policy_.restEnd(t, deadline, frame.version);
    if (end > t) {
      rest(t, end, false);
    } else {
      // restEnd gave no later time: the spin margin has begun.
      device_.spin(deadline);
    }
  }
}

void PacedLoop::polled(bool gotKey) {
  const Time t = device_.now();
  policy_.polled(t, gotKey);
  const Time end = policy_.idleRestEnd(t, version_);
  if (end > t) rest(t, end, true);
}

}  // namespace ironfury
