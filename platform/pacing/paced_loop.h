// The one loop every real host runs at its yield points: look at input, show the picture, rest.
#pragma once

#include <cstdint>
#include <optional>

#include "display/keyboard.h"
#include "display/screen.h"
#include "display/time.h"
#include "platform/pacing/pacing_policy.h"

namespace ironfury {

// What a real host is made of, as the paced loop sees it: a clock, input, a picture shown
// somewhere, and a way to rest. Used on the game thread only; the calls may throw
// QuitRequested or IllegalFunctionCall, which pass through the loop to the game.
class PacedDevice {
 public:
  virtual ~PacedDevice() = default;

  virtual Time now() = 0;
  // At every yield point, before anything is decided: what the device does each time
  // (honour a signal, type the keys that wait in memory, feed the sound).
  virtual void atYieldPoint(KeyBuffer& /*keys*/, Time /*at*/) {}
  // Input waits that takeInput() would type (a flag the device checks without taking it).
  virtual bool inputWaiting() = 0;
  // Types the input that arrived into `keys`.
  virtual void takeInput(KeyBuffer& keys) = 0;
  // The picture must be shown at this yield point, due or not (the surface was remade).
  virtual bool mustShow() const { return false; }
  // Shows `frame` when it differs from what is shown, from `at`: when the showing ended, as the
  // pacing should count its cost; nothing when it was already shown.
  virtual std::optional<Time> show(const Frame& frame, Time at) = 0;
  // Rests from `from` until `until` or until input arrives, whichever comes first; true when
  // input ended it. `idle` when the game is idling in a loop of polls, not waiting.
  virtual bool rest(Time from, Time until, bool idle) = 0;
  // One turn of a wait's last stretch, where no rest may start; the clock moves by itself.
  virtual void spin(Time /*deadline*/) {}
};

// The pacing policy's decisions carried out on a device, in the order the policy asks for.
class PacedLoop {
 public:
  explicit PacedLoop(PacedDevice& device, const PacingSettings& settings = {})
      : device_(device), policy_(settings) {}

  // A poll's yield point.
  void service(KeyBuffer& keys, const Frame& frame) { yieldPoint(keys, frame, YieldKind::Poll, kNoDeadline); }
  // Yield points until `deadline`, resting between them where the policy lets it.
  void waitUntil(Time deadline, KeyBuffer& keys, const Frame& frame);
  // After a poll: rests when the game idles.
  void polled(bool gotKey);

  const PacingPolicy& policy() const { return policy_; }

 private:
  void yieldPoint(KeyBuffer& keys, const Frame& frame, YieldKind kind, Time deadline);
  void showIfChanged(const Frame& frame, Time at);
  void rest(Time from, Time until, bool idle);

  PacedDevice& device_;
  PacingPolicy policy_;
  std::uint64_t version_ = 0;  // of the picture at the last yield point
};

}  // namespace ironfury
