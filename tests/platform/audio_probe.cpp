// Test tool: plays a known sequence through the real sound output and audio device, and
// checks what the device received.
//
//   audio_probe play RATE     plays 100 foreground tones of 0.2 ticks, then a music string, and
//                             writes the device's clock beside its file (FILE.pace: when each of
//                             the disk driver's writes landed); the driver sleeps whole
//                             milliseconds and oversleeps on a busy machine, so it runs a little
//                             slow and unevenly, as an odd device's clock does
//   audio_probe check FILE RATE   reads the disk driver's float samples and checks pitch, length
//                             on the device's own clock as it ran until it had played them, gaps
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

// When each of the disk driver's writes landed: its file's size, looked at every half millisecond
// on a thread of its own until `done`. A write seen half done is one write: a change within
// kSameWrite of the last keeps the last one's time.
class PaceMeter {
 public:
  explicit PaceMeter(const char* path) : path_(path ? path : ""), thread_([this] { run(); }) {}
  ~PaceMeter() { stop(); }
  // One line a write: seconds since the start, frames in the file after it.
  void save(const std::string& to) {
    stop();
    std::ofstream out(to);
    for (std::size_t i = 0; i < t_.size(); ++i) out << t_[i] << ' ' << f_[i] << '\n';
  }

 private:
  static constexpr double kSameWriteSeconds = 0.005;
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void run() {
    const auto start = std::chrono::steady_clock::now();
    while (!done_) {
      struct stat info {};
      const auto frames = stat(path_.c_str(), &info) == 0 ? static_cast<double>(info.st_size) / sizeof(float) : 0.0;
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (frames > 0 && (f_.empty() || frames != f_.back())) {
        if (!t_.empty() && t - t_.back() < kSameWriteSeconds) {
          f_.back() = frames;
        } else {
          t_.push_back(t);
          f_.push_back(frames);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  std::string path_;
  std::atomic<bool> done_{false};
  std::vector<double> t_, f_;
  std::thread thread_;
};

std::string paceFile(const std::string& audioFile) { return audioFile + ".pace"; }

// The device's frames a second over `rate` from its start until it had written sample `upTo`: a
// line fitted to its writes. The game learns the device's pace from its start as well; the writes
// after, as the device closes, say nothing of it.
double paceUpTo(const std::string& file, int rate, double upTo) {
  std::ifstream in(file);
  double t = 0, f = 0, n = 0, st = 0, sf = 0, stt = 0, stf = 0;
  while (in >> t >> f) {
    n += 1, st += t, sf += f, stt += t * t, stf += t * f;
    if (f > upTo) break;
  }
  if (n < 3) return 0;
  return (n * stf - st * sf) / (n * stt - st * st) / rate;
}

int play(int rate) {
  DeviceHost host(rate);
  Display display(host);
  const char* audioFile = std::getenv("SDL_DISKAUDIOFILE");
  PaceMeter meter(audioFile);
  display.busyWait(150000);  // 0.6 s of silence: the device's pace is learnt before the tones
  for (int i = 0; i < kTones; ++i) display.playTone(toneHz(i), 0.2f);
  display.drainSound();
  display.busyWait(100000);  // 0.4 s of silence between the two
  display.playMusic(kMusic);
  display.drainSound();
  display.busyWait(100000);
  display.endProgram();
  if (audioFile) meter.save(paceFile(audioFile));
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

// The device's pace until it had played sample `upTo`, said, or 0 with a failure said.
double devicePace(const char* path, int rate, std::size_t upTo, const char* what) {
  const double pace = paceUpTo(paceFile(path), rate, static_cast<double>(upTo));
  if (pace <= 0) std::printf("FAIL: no record of the device's clock until the end of %s\n", what);
  else std::printf("device pace until the end of %s: %.6f\n", what, pace);
  return pace;
}

int check(const char* path, int rate) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<float> s(bytes.size() / sizeof(float));
  std::memcpy(s.data(), bytes.data(), s.size() * sizeof(float));
  int faults = 0;
  const std::size_t start = soundFrom(s, 0);
  const std::size_t end = silenceFrom(s, start, static_cast<std::size_t>(rate / 20));
  std::printf("%zu samples; the tones run from %zu to %zu\n", s.size(), start, end);
  // Each tone lasts its time on the device's clock, which plays `pace` times as many samples.
  const double pace = devicePace(path, rate, end, "the tones");
  if (pace <= 0) return 1;
  const double tone = 6 * samplesPerPeriod(rate) * pace;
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
  const double musicPace = devicePace(path, rate, musicEnd, "the music");
  if (musicPace <= 0) return 1;
  const double musicExpected = kMusicPeriods * samplesPerPeriod(rate) * musicPace;
  if (!lengthKept(musicLength, musicExpected) || std::fabs(hz - heard(kMusicHz)) > 0.01 * heard(kMusicHz)) {
    std::printf("FAIL: the music note should last %.1f samples at %.1f Hz\n", musicExpected, heard(kMusicHz));
    ++faults;
  }
  std::printf("%s\n", faults == 0 ? "audio matches" : "audio does not match");
  return faults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "play" && argc == 3) return play(std::atoi(argv[2]));
  if (mode == "check" && argc == 4) return check(argv[2], std::atoi(argv[3]));
  if (mode == "pace" && argc == 3 && std::string(argv[2]) == "silent") return pace();
  std::fprintf(stderr, "usage: audio_probe play RATE | check FILE RATE | pace silent\n");
  return 2;
}
