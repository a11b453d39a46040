// The game's sound read no later than the game's own time.
#include "platform/sdl/game_sound_feed.h"

#include <algorithm>

namespace ironfury {

void GameSoundFeed::timeline(Time now, Time from, std::vector<TimelineEntry>& out) const {
  const Time game = std::min(now, decided());
  output.plannedUntil(game, from, now, out);
}

Time GameSoundFeed::silentFrom(Time now) const { return output.whenSilent(std::min(now, decided())); }

}  // namespace ironfury
