// The audio device: plays the sound output's timeline a small fixed latency behind now.
#pragma once

#include <SDL.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "display/sound.h"
#include "platform/media/square_wave.h"

namespace ironfury {

class SdlAudio {
 public:
  using Clock = std::function<Time()>;
  // Gives the records sounding at or after `from` (the second argument), at time `now`.
  using TimelineSource = std::function<void(Time now, Time from, std::vector<TimelineEntry>& out)>;

  // Opens the default device; nothing when there is none (the game then runs silent), after one
  // line on stderr that says so and nothing from the audio libraries.
  // `rate` 0 asks for 48 kHz; the device may give another.
  static std::unique_ptr<SdlAudio> open(SoundOutput& output, Clock clock, int rate = 0);
  // The same for records from elsewhere (a guest plays the host's).
  static std::unique_ptr<SdlAudio> open(TimelineSource source, Clock clock, int rate = 0);
  ~SdlAudio();
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;

  int sampleRate() const { return renderer_.sampleRate(); }
  int bufferSamples() const { return bufferSamples_; }

 private:
  SdlAudio(TimelineSource source, Clock clock, int rate);
  static void callback(void* self, Uint8* stream, int bytes);
  void fill(float* out, int count);

  TimelineSource source_;
  Clock clock_;
  SquareWaveRenderer renderer_;
  SDL_AudioDeviceID device_ = 0;
  int bufferSamples_ = 0;
  Time latency_ = 0;
  bool started_ = false;
  Time base_ = 0;                // host time of sample 0
  std::int64_t nextSample_ = 0;  // the next sample to render
  double driftEstimate_ = 0;     // smoothed, in host time units
  std::vector<TimelineEntry> timeline_;
};

}  // namespace ironfury
