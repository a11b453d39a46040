// The music notation: turns a music string into sound records, one command at a time. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ironfury {

// One record of the sound queue.
struct SoundRecord {
  bool counted = true;           // a tone or the sounding part of a note or pause
  std::uint16_t periods = 0;     // sound periods it lasts
  std::uint16_t divisor = 0;     // 1193180 / frequency; silence is 18
  bool operator==(const SoundRecord&) const = default;
};

inline constexpr std::uint16_t kSilenceDivisor = 18;
inline constexpr std::uint32_t kTimerHz = 1'193'180;
inline constexpr std::uint16_t kMaxRecordPeriods = 65535;

// Periods of a record that lasts v duration units: v + v/2, capped.
std::uint16_t periodsForUnits(std::uint32_t units);
// Divisor of a tone of f hertz; f = 0 is silence.
std::uint16_t divisorForFrequency(std::uint32_t hertz);
// Frequency of semitone 0 (C) ... 11 (B) in octave 0..6, by the shift-and-round rule.
std::uint32_t noteFrequency(int octave, int semitone);

enum class Articulation { Normal, Legato, Staccato };
enum class MusicMode { Foreground, Background };

// The music state of the whole run.
struct MusicState {
  int tempo = 120;
  int octave = 4;
  int length = 4;
  Articulation articulation = Articulation::Normal;
  MusicMode mode = MusicMode::Foreground;
};

// The records that one note or pause queues, at most two.
struct MusicStep {
  std::array<SoundRecord, 2> records{};
  std::size_t count = 0;
};

// Reads a music string left to right. Each call of next() carries out
// commands up to the next note or pause and returns its records, or
// nothing at the end of the text. A faulty command throws
// IllegalFunctionCall before any of its own effect; earlier commands stand.
class MusicParser {
 public:
  MusicParser(std::string_view text, MusicState& state) : text_(text), state_(state) {}
  std::optional<MusicStep> next();

 private:
  void skipBlanks();
  bool atEnd();
  char peekUpper();
  std::optional<int> readNumber();
  int readRequiredNumber(int low, int high);
  int readDots();
  MusicStep note(std::uint32_t hertz, int length, int dots) const;
  MusicStep pause(int length, int dots) const;
  std::uint32_t durationUnits(int length, int dots) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  MusicState& state_;
};

}  // namespace ironfury
