// A game's sound output as an audio device reads it when the game's clock may stand behind the
// device's: never stepped past the game's own time, what is queued played on as queued.
#pragma once

#include <functional>
#include <vector>

#include "display/sound.h"

namespace ironfury {

// The output is stepped by whoever reads it; stepped past the game's own time, it would answer
// the game's next question (room in the queue, when it falls silent) for a later time than the
// game asks at, and two machines playing the same keys would part. So the device reads it at
// the earlier of its own time and the game's, and learns from the records queued, which the
// game has decided, what sounds after that.
struct GameSoundFeed {
  SoundOutput& output;
  std::function<Time()> decided;  // the game's time: at its last yield point

  // The records sounding at or after `from`, seen at the device's time `now`.
  void timeline(Time now, Time from, std::vector<TimelineEntry>& out) const;
  // When all that is queued has played.
  Time silentFrom(Time now) const;
};

}  // namespace ironfury
