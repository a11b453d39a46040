// The audio device callback and its clock keeping.
#include "platform/sdl/sdl_audio.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>

namespace ironfury {

namespace {

constexpr int kDefaultRate = 48000;
constexpr int kWantedBufferSamples = 1024;
// Room for the device's clock to wander before the renderer would reach records not yet taken.
constexpr Time kLatencySlack = 15 * kTimeUnitsPerMillisecond;

// ALSA's error handler type; the library is SDL's to load, so it is only looked up here.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler);

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}
void ignoreSdlLog(void*, int, SDL_LogPriority, const char*) {}

// While the device is probed, the audio libraries' own complaints (SDL's log, ALSA's error
// handler) go nowhere: a machine without sound gets our one line instead of theirs. Once a
// device is open, later complaints are real ones and are printed again.
class QuietAudioLibraries {
 public:
  QuietAudioLibraries() {
    SDL_LogGetOutputFunction(&sdlLog_, &sdlLogData_);
    SDL_LogSetOutputFunction(&ignoreSdlLog, nullptr);
    alsa_ = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa_) setAlsaHandler_ = reinterpret_cast<AlsaSetErrorHandler>(dlsym(alsa_, "snd_lib_error_set_handler"));
    if (setAlsaHandler_) setAlsaHandler_(&ignoreAlsaError);
  }
  ~QuietAudioLibraries() {
    if (setAlsaHandler_) setAlsaHandler_(nullptr);  // ALSA's own handler again
    if (alsa_) dlclose(alsa_);
    SDL_LogSetOutputFunction(sdlLog_, sdlLogData_);
  }
  QuietAudioLibraries(const QuietAudioLibraries&) = delete;
  QuietAudioLibraries& operator=(const QuietAudioLibraries&) = delete;

 private:
  SDL_LogOutputFunction sdlLog_ = nullptr;
  void* sdlLogData_ = nullptr;
  void* alsa_ = nullptr;
  AlsaSetErrorHandler setAlsaHandler_ = nullptr;
};

void sayNoDevice() {
  std::fprintf(stderr, "%s: no audio device: playing without sound\n", program_invocation_short_name);
}

}  // namespace

std::unique_ptr<SdlAudio> SdlAudio::open(SoundOutput& output, Clock clock, int rate) {
  return attached(
      output,
      open([&output](Time now, Time from, std::vector<TimelineEntry>& out) { output.timelineSince(now, from, out); },
           [&output](Time now) { return output.whenSilent(now); }, std::move(clock), rate));
}

std::unique_ptr<SdlAudio> SdlAudio::openFollowing(SoundOutput& output, Clock clock, Clock decided, int rate) {
  GameSoundFeed feed{output, std::move(decided)};
  return attached(output, open([feed](Time now, Time from, std::vector<TimelineEntry>& out) { feed.timeline(now, from, out); },
                               [feed](Time now) { return feed.silentFrom(now); }, std::move(clock), rate));
}

std::unique_ptr<SdlAudio> SdlAudio::attached(SoundOutput& output, std::unique_ptr<SdlAudio> audio) {
  if (audio) {
    AudioPull* pull = audio->pull_.get();
    output.setWakeListener([pull] { pull->wake(); });
    audio->output_ = &output;
  }
  return audio;
}

std::unique_ptr<SdlAudio> SdlAudio::open(TimelineSource source, Clock clock, int rate) {
  return open(std::move(source), nullptr, std::move(clock), rate);
}

std::unique_ptr<SdlAudio> SdlAudio::open(TimelineSource source, AudioPull::SilentFrom silentFrom, Clock clock,
                                         int rate) {
  QuietAudioLibraries quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    sayNoDevice();
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = rate > 0 ? rate : kDefaultRate;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = kWantedBufferSamples;
  want.callback = &SdlAudio::callback;
  SDL_AudioSpec have{};
  // The callback is set once the object exists; the device starts paused.
  std::unique_ptr<SdlAudio> audio(new SdlAudio());
  want.userdata = audio.get();
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sayNoDevice();
    return nullptr;
  }
  const Time latency = static_cast<Time>(have.samples) * kTimeUnitsPerSecond / have.freq + kLatencySlack;
  audio->pull_ = std::make_unique<AudioPull>(std::move(source), std::move(silentFrom), std::move(clock), have.freq,
                                             latency);
  audio->device_ = device;
  audio->bufferSamples_ = have.samples;
  SDL_PauseAudioDevice(device, 0);
  return audio;
}

SdlAudio::~SdlAudio() {
  if (output_) output_->setWakeListener(nullptr);
  // A callback resting inside SDL's device lock would hold the close up for ever.
  if (pull_) pull_->close();
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudio::callback(void* self, Uint8* stream, int bytes) {
  static_cast<SdlAudio*>(self)->pull_->fill(reinterpret_cast<float*>(stream), bytes / static_cast<int>(sizeof(float)));
}

}  // namespace ironfury
