// Test tool: plays a known sequence through the real sound output and audio device, and
// checks what the device received.
//
//   audio_probe play RATE     plays 100 foreground tones of 0.2 ticks, then a music string, and
//                             prints the device's pace: the disk driver's frames a second over
//                             RATE, from its file's growth (it sleeps whole milliseconds, so it
//                             runs a little slow, as an odd device's clock does)
//   audio_probe check FILE RATE PACE   reads the disk driver's float samples and checks pitch,
//                             length on the device's own clock, gaps
//   audio_probe pace silent   with no audio device: 103 foreground tones must still take about
//                             their own length; fails when a device opened or the pace is off
#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "display/display.h"
#include "platform/sdl/sdl_audio.h"

namespace {

using namespace ironfury;

constexpr int kTones = 100;
constexpr int kToneHz0 = 500, kToneHzStep = 10;
constexpr const char* kMusic = "mb T120 O3 L4 C";
constexpr int kMusicPeriods = 262;  // 175 units sounding
constexpr int kMusicHz = 523;

// A host with no window: the steady clock and a real audio device.
class DeviceHost : public Host {
 public:
  explicit DeviceHost(int rate) : rate_(rate) {}
  Time now() override {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return fromNanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  }
  void service(KeyBuffer&, const Frame&) override {}
  void waitUntil(Time deadline, KeyBuffer&, const Frame&) override {
    while (deadline - now() > 2 * kTimeUnitsPerMillisecond) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (now() < deadline) {
    }
  }
  void polled(bool) override {}
  void attachSound(SoundOutput& output) override {
    audio_ = SdlAudio::open(output, [this] { return now(); }, rate_);
    std::printf("audio device: %s\n", audio_ ? "open" : "none, running silent");
  }
  bool hasDevice() const { return audio_ != nullptr; }
  void endProgram() override { audio_.reset(); }

 private:
  int rate_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::unique_ptr<SdlAudio> audio_;
};

float toneHz(int i) { return static_cast<float>(kToneHz0 + kToneHzStep * i); }
double heard(double hertz) { return 1193180.0 / std::floor(1193180.0 / hertz); }
double samplesPerPeriod(int rate) { return 2048.0 * rate / 1193180.0; }

// Frames a second the disk driver writes, over `rate`: a line fitted to its file's size against the
// steady clock, looked at every 2 ms on a thread of its own until `done`.
class PaceMeter {
 public:
  PaceMeter(const char* path, int rate) : path_(path ? path : ""), rate_(rate), thread_([this] { run(); }) {}
  ~PaceMeter() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double pace() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    const double n = static_cast<double>(t_.size());
    double st = 0, sf = 0, stt = 0, stf = 0;
    for (std::size_t i = 0; i < t_.size(); ++i) {
      st += t_[i], sf += f_[i], stt += t_[i] * t_[i], stf += t_[i] * f_[i];
    }
    return (n * stf - st * sf) / (n * stt - st * st) / rate_;
  }

 private:
  void run() {
    const auto start = std::chrono::steady_clock::now();
    while (!done_) {
      struct stat info {};
      if (stat(path_.c_str(), &info) == 0 && info.st_size > 0) {
        t_.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        f_.push_back(static_cast<double>(info.st_size) / sizeof(float));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::string path_;
  int rate_;
  std::atomic<bool> done_{false};
  std::vector<double> t_, f_;
  std::thread thread_;
};

int play(int rate) {
  DeviceHost host(rate);
  Display display(host);
  PaceMeter meter(std::getenv("SDL_DISKAUDIOFILE"), rate);
  display.busyWait(150000);  // 0.6 s of silence: the device's pace is learnt before the tones
  for (int i = 0; i < kTones; ++i) display.playTone(toneHz(i), 0.2f);
  display.drainSound();
  display.busyWait(100000);  // 0.4 s of silence between the two
  display.playMusic(kMusic);
  display.drainSound();
  display.busyWait(100000);
  std::printf("device pace %.6f\n", meter.pace());
  display.endProgram();
  return 0;
}

// Foreground tones each wait for the one before, so the calls take the length of all the tones
// but the last two or three, which are still queued or sounding when the last call returns.
// Tones that waited only for room in the queue would return some 38 tones early; the bound above
// is generous, real time on a shared machine.
constexpr int kPaceTones = 103;
constexpr double kPaceToneSeconds = 6 * 2048.0 / 1193180;
constexpr double kPaceLowest = (kPaceTones - 3) * kPaceToneSeconds;
constexpr double kPaceHighest = 2 * kPaceTones * kPaceToneSeconds;

int pace() {
  DeviceHost host(0);
  Display display(host);
  if (host.hasDevice()) {
    std::printf("FAIL: an audio device opened; this check is for none\n");
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPaceTones; ++i) display.playTone(toneHz(i), 0.2f);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  display.endProgram();
  const bool paced = took.count() >= kPaceLowest && took.count() <= kPaceHighest;
  std::printf("%s%d foreground tones of 0.2 ticks returned after %.3f s (ideal %.3f s; allowed %.3f to %.3f s)\n",
              paced ? "" : "FAIL: ", kPaceTones, took.count(), kPaceTones * kPaceToneSeconds, kPaceLowest,
              kPaceHighest);
  return paced ? 0 : 1;
}

// Frequency from the first to the last sign change in [from, to), interpolated between samples.
double measureHz(const std::vector<float>& s, std::size_t from, std::size_t to, int rate) {
  double first = -1, last = -1;
  int changes = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if ((s[i - 1] > 0) == (s[i] > 0)) continue;
    const double t = static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
    if (first < 0) first = t;
    last = t;
    ++changes;
  }
  if (changes < 2) return 0;
  return (changes - 1) / 2.0 / ((last - first) / rate);
}

std::size_t soundFrom(const std::vector<float>& s, std::size_t from) {
  while (from < s.size() && std::fabs(s[from]) < 1e-3f) ++from;
  return from;
}

// The first sample after `from` that begins a silence of at least `run` samples.
std::size_t silenceFrom(const std::vector<float>& s, std::size_t from, std::size_t run) {
  std::size_t zeros = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    zeros = std::fabs(s[i]) < 1e-3f ? zeros + 1 : 0;
    if (zeros == run) return i + 1 - run;
  }
  return s.size();
}

// A length in samples as the device plays it: within 0.1 %, or the two samples its ends may round to.
bool lengthKept(double samples, double expected) { return std::fabs(samples - expected) <= std::max(2.0, 0.001 * expected); }

int check(const char* path, int rate, double pace) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<float> s(bytes.size() / sizeof(float));
  std::memcpy(s.data(), bytes.data(), s.size() * sizeof(float));
  int faults = 0;
  // Each tone lasts its time on the device's clock, which plays `pace` times as many samples.
  const double tone = 6 * samplesPerPeriod(rate) * pace;
  const std::size_t start = soundFrom(s, 0);
  const std::size_t end = silenceFrom(s, start, static_cast<std::size_t>(rate / 20));
  std::printf("%zu samples; the tones run from %zu to %zu\n", s.size(), start, end);
  const double length = static_cast<double>(end - start);
  if (!lengthKept(length, kTones * tone)) {
    std::printf("FAIL: %d tones last %.0f samples, not %.1f\n", kTones, length, kTones * tone);
    ++faults;
  }
  if (silenceFrom(s, start, 3) < end) {
    std::printf("FAIL: a gap at sample %zu\n", silenceFrom(s, start, 3));
    ++faults;
  }
  for (int i = 0; i < kTones; ++i) {
    const auto from = static_cast<std::size_t>(static_cast<double>(start) + (i + 0.1) * tone);
    const auto to = static_cast<std::size_t>(static_cast<double>(start) + (i + 0.9) * tone);
    const double hz = measureHz(s, from, to, rate);
    if (std::fabs(hz - heard(toneHz(i))) > 0.01 * heard(toneHz(i))) {
      std::printf("FAIL: tone %d sounds at %.1f Hz, not %.1f\n", i, hz, heard(toneHz(i)));
      ++faults;
    }
  }
  const std::size_t music = soundFrom(s, end);
  const std::size_t musicEnd = silenceFrom(s, music, 3);
  const double musicLength = static_cast<double>(musicEnd - music);
  const double hz = measureHz(s, music + 100, musicEnd - 100, rate);
  std::printf("the music note: %.0f samples at %.1f Hz\n", musicLength, hz);
  if (!lengthKept(musicLength, kMusicPeriods * samplesPerPeriod(rate) * pace) ||
      std::fabs(hz - heard(kMusicHz)) > 0.01 * heard(kMusicHz)) {
    std::printf("FAIL: the music note should last %.1f samples at %.1f Hz\n", kMusicPeriods * samplesPerPeriod(rate) * pace,
                heard(kMusicHz));
    ++faults;
  }
  std::printf("%s\n", faults == 0 ? "audio matches" : "audio does not match");
  return faults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "play" && argc == 3) return play(std::atoi(argv[2]));
  if (mode == "check" && argc == 5) return check(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
  if (mode == "pace" && argc == 3 && std::string(argv[2]) == "silent") return pace();
  std::fprintf(stderr, "usage: audio_probe play RATE | check FILE RATE PACE | pace silent\n");
  return 2;
}
