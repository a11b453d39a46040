// The audio device: plays the sound output's timeline a small fixed latency behind now.
#pragma once

#include <SDL.h>

#include <functional>
#include <memory>
#include <vector>

#include "display/sound.h"
#include "platform/sdl/audio_pull.h"
#include "platform/sdl/game_sound_feed.h"

namespace ironfury {

class SdlAudio {
 public:
  using Clock = AudioPull::Clock;
  using TimelineSource = AudioPull::TimelineSource;

  // Opens the default device; nothing when there is none (the game then runs silent), after one
  // line on stderr that says so and nothing from the audio libraries. The device rests while
  // nothing sounds and wakes when the output is given a record.
  // `rate` 0 asks for 48 kHz; the device may give another.
  static std::unique_ptr<SdlAudio> open(SoundOutput& output, Clock clock, int rate = 0);
  // The same for a game whose clock is held back behind `clock` at times (a lockstep match waiting
  // for the other machine's keys): the output is never stepped past `decided`, the game's own time,
  // and what it has queued is played on from there as queued.
  static std::unique_ptr<SdlAudio> openFollowing(SoundOutput& output, Clock clock, Clock decided, int rate = 0);
  // The same for records from elsewhere (a guest plays the host's); this device never rests.
  static std::unique_ptr<SdlAudio> open(TimelineSource source, Clock clock, int rate = 0);
  ~SdlAudio();
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;

  int sampleRate() const { return pull_->sampleRate(); }
  int bufferSamples() const { return bufferSamples_; }

 private:
  SdlAudio() = default;
  static std::unique_ptr<SdlAudio> open(TimelineSource source, AudioPull::SilentFrom silentFrom, Clock clock,
                                        int rate);
  // Wakes `audio`'s rest whenever `output` is given a record.
  static std::unique_ptr<SdlAudio> attached(SoundOutput& output, std::unique_ptr<SdlAudio> audio);
  static void callback(void* self, Uint8* stream, int bytes);

  std::unique_ptr<AudioPull> pull_;
  SoundOutput* output_ = nullptr;  // woken by, when it has one
  SDL_AudioDeviceID device_ = 0;
  int bufferSamples_ = 0;
};

}  // namespace ironfury
