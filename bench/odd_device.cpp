// The game's siren and the logo's jingle as a device whose clock runs 1 % slow, exact or 1 % fast
// plays them through the window's audio callback: each sounding stretch's and each silence's
// length on the device's own clock against the records' rule, and the holes inside tones.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "editions/editions.h"
#include "platform/sdl/audio_pull.h"
#include "tests/support/runs.h"
#include "tests/support/stretches.h"

namespace {

using namespace ironfury;

constexpr int kRate = 48000;
constexpr int kBuffer = 1024;
constexpr double kSeconds = 9;  // the siren, then the logo's jingle
constexpr double kGoal = 0.001;


// The device asks for a buffer each time it has played one, on a clock `speed` times the host's.
std::vector<float> play(const std::vector<TimelineEntry>& taken, double speed) {
  Time now = 0;
  const auto source = [&](Time at, Time from, std::vector<TimelineEntry>& out) {
    out.clear();
    for (const TimelineEntry& e : taken) {
      if (e.startPeriod * kTimeUnitsPerSoundPeriod <= at && e.end > from) out.push_back(e);
    }
  };
  Time last = 0;
  for (const TimelineEntry& e : taken) last = std::max(last, e.end);
  // All of it counts as queued from the start, so the device never rests (this thread is its only one).
  const auto silentFrom = [&](Time at) { return std::max(at, last); };
  AudioPull pull(source, silentFrom, [&] { return now; }, kRate, kBuffer * kTimeUnitsPerSecond / kRate + 15 * kTimeUnitsPerMillisecond);
  std::vector<float> out, buffer(kBuffer);
  for (std::int64_t n = 0;; ++n) {
    now = static_cast<Time>(static_cast<double>(n * kBuffer) / (kRate * speed) * kTimeUnitsPerSecond);
    if (now > last + kTimeUnitsPerSecond / 2) break;
    pull.fill(buffer.data(), kBuffer);
    out.insert(out.end(), buffer.begin(), buffer.end());
  }
  return out;
}

}  // namespace

int main() {
  ironfury::testing::GameRun run(kEnglishEdition, {}, kSeconds);
  run.play();
  std::vector<TimelineEntry> taken;
  for (const TimelineEntry& e : run.scenario.sound()) {
    if (e.startPeriod * kTimeUnitsPerSoundPeriod < static_cast<Time>((kSeconds - 1.5) * kTimeUnitsPerSecond)) taken.push_back(e);
  }
  const std::vector<Time> rule = ironfury::testing::ruleStretches(taken, kRate);
  std::printf("%-16s %12s %12s %14s %14s %8s   (goal: within %.1f %%, no hole)\n", "device clock", "siren ms",
              "siren off", "worst tone", "worst silence", "holes", kGoal * 100);
  int faults = 0;
  for (const double speed : {0.99, 1.0, 1.01}) {
    const std::vector<std::int64_t> heard = ironfury::testing::heardStretches(play(taken, speed));
    const double deviceRate = kRate * speed;
    double worstTone = 0, worstSilence = 0, siren = 0;
    const std::size_t n = std::min(heard.size(), rule.size());
    for (std::size_t i = 0; i < n; ++i) {
      const double want = toSeconds(rule[i]);
      // Two samples are what the ends of a stretch may round to.
      const double off = std::max(std::fabs(static_cast<double>(heard[i]) / deviceRate - want) - 2.0 / deviceRate, 0.0) / want;
      (i % 2 == 0 ? worstTone : worstSilence) = std::max(i % 2 == 0 ? worstTone : worstSilence, off);
      if (i == 0) siren = (static_cast<double>(heard[i]) / deviceRate - want) / want;
    }
    const long holes = (static_cast<long>(heard.size()) - static_cast<long>(rule.size())) / 2;
    std::printf("%-16s %12.1f %+11.4f%% %13.4f%% %13.4f%% %8ld\n",
                speed < 1 ? "1 % slow" : speed > 1 ? "1 % fast" : "exact", toSeconds(rule[0]) * 1000, siren * 100,
                worstTone * 100, worstSilence * 100, holes);
    if (worstTone > kGoal || worstSilence > kGoal || heard.size() != rule.size()) ++faults;
  }
  std::printf("%zu stretches by the rule (sounding and silent)\n", rule.size());
  return faults == 0 ? 0 : 1;
}
