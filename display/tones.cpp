// Play tone and play music string: the sound queue's producers and their waits.
#include <algorithm>
#include <cmath>

#include "display/display.h"
#include "display/errors.h"

namespace ironfury {

namespace {

// Turns tones and music strings into sound records and holds the game while the queue is too full
// or, in foreground mode, still too busy. Both producers pass through queueRecords, which waits
// for room before it queues. A foreground tone waits before it is queued, while foreground music
// waits after its last step.
constexpr float kLowestHertz = 37.0f;
constexpr float kHighestHertz = 32767.0f;
constexpr double kUnitsPerTick = 22.0;
constexpr double kTickLimit = 65536.0;

}  // namespace

// Holds the game until `readyAt(now)`, the output's own prediction, is no later than now.
template <typename ReadyAt>
void Display::waitForSound(ReadyAt&& readyAt) {
  // Asks again after each wait, so the game goes on only when a fresh prediction is due.
  for (;;) {
    const Time now = host_.now();
    const Time ready = readyAt(now);
    if (ready <= now) return;
    waitUntil(ready);
  }
}

void Display::waitForForeground() {
  waitForSound([this](Time now) { return sound_.whenForegroundReady(now); });
}

void Display::queueRecords(const SoundRecord* records, std::size_t count) {
  // Waits for room for the whole batch, not record by record.
  waitForSound([this, count](Time now) { return sound_.whenRoomFor(now, count); });
  const Time now = host_.now();
  for (std::size_t i = 0; i < count; ++i) sound_.tryQueue(now, records[i]);
}

void Display::playTone(float hertz, float ticks) {
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!(hertz >= kLowestHertz && hertz <= kHighestHertz)) throw IllegalFunctionCall();
  if (!(ticks >= 0.0f) || std::nearbyint(static_cast<double>(ticks)) >= kTickLimit) {
    throw IllegalFunctionCall();
  }
  if (ticks == 0.0f) {
    sound_.flush(host_.now());
    return;
  }
  // 3000 ticks make 66000 units, cut to 65535; 0.01 ticks make 0.22, which rounds to 0 and queues
  // nothing.
  const double units = std::min(std::nearbyint(static_cast<double>(ticks) * kUnitsPerTick), 65535.0);
  if (units == 0.0) return;
  if (music_.mode == MusicMode::Foreground) waitForForeground();
  const SoundRecord record{true, periodsForUnits(static_cast<std::uint32_t>(units)),
                           static_cast<std::uint16_t>(std::floor(kTimerHz / static_cast<double>(hertz)))};
  queueRecords(&record, 1);
}

void Display::playMusic(std::string_view text) {
  MusicParser parser(text, music_);
  while (const std::optional<MusicStep> step = parser.next()) {
    queueRecords(step->records.data(), step->count);
  }
  if (music_.mode == MusicMode::Foreground) waitForForeground();
}

}  // namespace ironfury
