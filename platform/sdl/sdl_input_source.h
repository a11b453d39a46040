// An input beside the keyboard (a pad): the keys its events type, its repeats, and what wakes the window for it.
#pragma once

#include <SDL.h>

#include <vector>

#include "display/host.h"
#include "display/keyboard.h"
#include "platform/pacing/pacing_policy.h"

namespace ironfury {

// Lives on the window's thread, which calls it for every event and at every wake-up.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // Offered every SDL event; appends the key texts it types to `typed`. Returns true when the
  // event was this source's, so the keyboard does not see it.
  virtual bool handle(const SDL_Event& event, Time now, std::vector<KeyText>& typed) = 0;
  // Appends the repeats of held keys that fell due by `now`.
  virtual void update(Time now, std::vector<KeyText>& typed) = 0;
  // When update() must next run (a held key's next repeat); kNoDeadline when nothing is held.
  virtual Time nextDeadline() const = 0;
  // True while nothing tells the window's thread of this source's input (a pad whose device node
  // cannot be watched): the thread then wakes every kInputPollInterval to look.
  virtual bool needsPolling() const = 0;
  // Descriptors that become readable when this source has input (a pad's device node): the
  // window's thread rests on them beside the display connection.
  virtual void descriptors(std::vector<int>& /*fds*/) const {}
  // One of them was readable at `now`: empties it (SDL reads the input itself, from its own).
  virtual void drain(int /*fd*/, Time /*now*/) {}
  // The game started a screen of this kind (some sources type different keys on each).
  virtual void screenStarts(ScreenKind /*kind*/) {}
  // This machine plays only `fighter` (1 or 2) of a match across the network.
  virtual void playOnly(int /*fighter*/) {}
};

// How often the window's thread looks at input SDL cannot wake it for, while such a source exists.
inline constexpr Time kInputPollInterval = 4 * kTimeUnitsPerMillisecond;

}  // namespace ironfury
