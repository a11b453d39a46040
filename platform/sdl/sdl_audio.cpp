// The audio device callback and its clock keeping.
#include "platform/sdl/sdl_audio.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace ironfury {

namespace {

constexpr int kDefaultRate = 48000;
constexpr int kWantedBufferSamples = 1024;
// Room for the device's clock to wander before the renderer would reach records not yet taken.
constexpr Time kLatencySlack = 15 * kTimeUnitsPerMillisecond;
// Beyond this the device has stalled or jumped: start again from now.
constexpr Time kResyncAfter = 100 * kTimeUnitsPerMillisecond;
// Within this, callback jitter.
constexpr double kDriftTolerance = 8.0 * kTimeUnitsPerMillisecond;
constexpr double kDriftSmoothing = 1.0 / 32;
constexpr double kDriftLimit = 12.0 * kTimeUnitsPerMillisecond;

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

SdlAudio::SdlAudio(TimelineSource source, Clock clock, int rate)
    : source_(std::move(source)), clock_(std::move(clock)), renderer_(rate) {
  timeline_.reserve(SoundOutput::kTimelineCapacity);
}

std::unique_ptr<SdlAudio> SdlAudio::open(SoundOutput& output, Clock clock, int rate) {
  return open([&output](Time now, Time from, std::vector<TimelineEntry>& out) { output.timelineSince(now, from, out); },
              std::move(clock), rate);
}

std::unique_ptr<SdlAudio> SdlAudio::open(TimelineSource source, Clock clock, int rate) {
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
  std::unique_ptr<SdlAudio> audio(new SdlAudio(std::move(source), std::move(clock), want.freq));
  want.userdata = audio.get();
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sayNoDevice();
    return nullptr;
  }
  audio->renderer_ = SquareWaveRenderer(have.freq);
  audio->device_ = device;
  audio->bufferSamples_ = have.samples;
  audio->latency_ = static_cast<Time>(have.samples) * kTimeUnitsPerSecond / have.freq + kLatencySlack;
  SDL_PauseAudioDevice(device, 0);
  return audio;
}

SdlAudio::~SdlAudio() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudio::callback(void* self, Uint8* stream, int bytes) {
  static_cast<SdlAudio*>(self)->fill(reinterpret_cast<float*>(stream), bytes / static_cast<int>(sizeof(float)));
}

void SdlAudio::fill(float* out, int count) {
  const Time now = clock_();
  const Time wanted = now - latency_;
  const int rate = renderer_.sampleRate();
  const auto timeOf = [&](std::int64_t n) { return base_ + sampleToTime(n, rate); };
  if (!started_ || std::llabs(wanted - timeOf(nextSample_)) > kResyncAfter) {
    started_ = true;
    base_ = wanted;
    nextSample_ = 0;
    driftEstimate_ = 0;
  } else {
    driftEstimate_ += kDriftSmoothing * (static_cast<double>(wanted - timeOf(nextSample_)) - driftEstimate_);
  }
  source_(now, timeOf(nextSample_), timeline_);
  // Keep the device's clock and the steady clock together: in silence, where a
  // jump cannot be heard; a sample a buffer while sounding only when far apart.
  const Time bufferEnd = timeOf(nextSample_ + count);
  const bool silent = std::none_of(timeline_.begin(), timeline_.end(), [&](const TimelineEntry& e) {
    return e.startPeriod * kTimeUnitsPerSoundPeriod < bufferEnd && SquareWaveRenderer::audibleAt(e.divisor, rate);
  });
  if (std::fabs(driftEstimate_) > kDriftTolerance && silent) {
    base_ += static_cast<Time>(driftEstimate_);
    driftEstimate_ = 0;
  } else if (std::fabs(driftEstimate_) > kDriftLimit) {
    const Time oneSample = kTimeUnitsPerSecond / rate;
    base_ += driftEstimate_ > 0 ? oneSample : -oneSample;
    driftEstimate_ += driftEstimate_ > 0 ? -oneSample : oneSample;
  }
  renderer_.render(timeline_, base_, nextSample_, out, count);
  nextSample_ += count;
}

}  // namespace ironfury
