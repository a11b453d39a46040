// The music notation parser and the pitch and length rules.
#include "display/music.h"

#include <cctype>

#include "display/errors.h"

namespace ironfury {

namespace {

// Only the top octave is stored, C first; noteFrequency() halves these values for each octave
// below it.
constexpr std::array<std::uint32_t, 12> kOctave6Hz{4186, 4435, 4699, 4978, 5274, 5588,
                                                   5920, 6272, 6645, 7040, 7459, 7902};
constexpr int kMaxDigits = 4;
constexpr std::uint32_t kWholeNoteUnitsAtTempo1 = 96000;

// Semitone of each letter A..G from C.
constexpr std::array<int, 7> kLetterSemitone{9, 11, 0, 2, 4, 5, 7};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// The sum is taken in 64 bits so that it cannot wrap before the cap is applied. 200 units give 300
// periods, and 43691 units are the first to be capped.
std::uint16_t periodsForUnits(std::uint32_t units) {
  const std::uint64_t periods = std::uint64_t{units} + units / 2;
  return static_cast<std::uint16_t>(periods > kMaxRecordPeriods ? kMaxRecordPeriods : periods);
}

// Zero must return before the division. The quotient is truncated, so 440 Hz gives 2711, and tones
// of 18 Hz or less would overflow 16 bits and are held at 65535.
std::uint16_t divisorForFrequency(std::uint32_t hertz) {
  if (hertz == 0) return kSilenceDivisor;
  const std::uint32_t divisor = kTimerHz / hertz;
  return static_cast<std::uint16_t>(divisor > 65535 ? 65535 : divisor);
}

std::uint32_t noteFrequency(int octave, int semitone) {
  const std::uint32_t top = kOctave6Hz.at(static_cast<std::size_t>(semitone));
  const int shift = 6 - octave;
  if (shift <= 0) return top;
  // Adds back the last bit shifted out, which rounds halves up. C in octave 4 shifts 4186 by 2 to
  // 1046, and the lost bit is 1, so the result is 1047. A shift of 0 has returned already, as
  // shift - 1 would be negative here.
  return (top >> shift) + ((top >> (shift - 1)) & 1u);
}

void MusicParser::skipBlanks() {
  while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
}

bool MusicParser::atEnd() {
  skipBlanks();
  return pos_ >= text_.size();
}

// Skips blanks first, so they may stand between a letter and its accidental or dots. The '\0' at
// the end of the text matches no command, which lets callers test the result without a separate
// end check.
char MusicParser::peekUpper() {
  if (atEnd()) return '\0';
  return static_cast<char>(std::toupper(static_cast<unsigned char>(text_[pos_])));
}

// An empty result means no digit was there, which callers tell apart from a typed 0. Blanks may
// precede the number but end it once begun. Leading zeros count towards the digit limit, which
// also keeps the value from overflowing.
std::optional<int> MusicParser::readNumber() {
  skipBlanks();
  int value = 0;
  int digits = 0;
  while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
    if (++digits > kMaxDigits) throw IllegalFunctionCall();
    value = value * 10 + (text_[pos_] - '0');
    ++pos_;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

int MusicParser::readRequiredNumber(int low, int high) {
  const std::optional<int> n = readNumber();
  if (!n || *n < low || *n > high) throw IllegalFunctionCall();
  return *n;
}

int MusicParser::readDots() {
  int dots = 0;
  while (peekUpper() == '.') {
    ++dots;
    ++pos_;
  }
  return dots;
}

std::uint32_t MusicParser::durationUnits(int length, int dots) const {
  // At tempo 120 a quarter note gets 96000 / 480 = 200 units. Tempo and length must both be above
  // zero here; next() admits tempos of 32 to 255 and passes on lengths of 1 to 64.
  std::uint32_t units = kWholeNoteUnitsAtTempo1 / static_cast<std::uint32_t>(state_.tempo * length);
  std::uint32_t addition = units;
  for (int i = 0; i < dots && addition > 0; ++i) {
    // Each dot adds half of the previous addition: 200 units with two dots become 200 + 100 + 50 =
    // 350.
    addition /= 2;
    units += addition;
  }
  return units;
}

MusicStep MusicParser::pause(int length, int dots) const {
  MusicStep step;
  step.records[0] = {true, periodsForUnits(durationUnits(length, dots)), kSilenceDivisor};
  step.count = 1;
  return step;
}

MusicStep MusicParser::note(std::uint32_t hertz, int length, int dots) const {
  const std::uint32_t units = durationUnits(length, dots);
  std::uint32_t sounding = units;
  std::uint32_t gap = 0;
  switch (state_.articulation) {
    case Articulation::Normal:
      // 200 units split into 175 sounding and 25 silent. Both divisions truncate, so a very short
      // note can have a gap of 0 and then queues one record only.
      sounding = units * 7 / 8;
      gap = units / 8;
      break;
    case Articulation::Staccato:
      sounding = units * 3 / 4;
      gap = units / 4;
      break;
    case Articulation::Legato:
      break;
  }
  if (sounding == 0) sounding = 1;
  MusicStep step;
  step.records[0] = {true, periodsForUnits(sounding), divisorForFrequency(hertz)};
  step.count = 1;
  if (gap > 0) {
    step.records[1] = {false, periodsForUnits(gap), kSilenceDivisor};
    step.count = 2;
  }
  return step;
}

std::optional<MusicStep> MusicParser::next() {
  while (!atEnd()) {
    const char command = peekUpper();
    ++pos_;
    if (command >= 'A' && command <= 'G') {
      int semitone = kLetterSemitone[static_cast<std::size_t>(command - 'A')];
      const char accidental = peekUpper();
      if (accidental == '#' || accidental == '+' || accidental == '-') {
        ++pos_;
        const bool sharp = accidental != '-';
        // B#, C-, E# and F- do not exist.
        if ((sharp && (command == 'B' || command == 'E')) ||
            (!sharp && (command == 'C' || command == 'F'))) {
          throw IllegalFunctionCall();
        }
        // The four pairs refused above are what keeps the semitone within 0 to 11, the range of
        // the frequency table.
        semitone += sharp ? 1 : -1;
      }
      const std::optional<int> own = readNumber();
      if (own && *own > 64) throw IllegalFunctionCall();
      // A length after the note holds for that note alone; 0 or none falls back to the length set
      // by L.
      const int length = (own && *own > 0) ? *own : state_.length;
      const int dots = readDots();
      return note(noteFrequency(state_.octave, semitone), length, dots);
    }
    switch (command) {
      case 'L':
        state_.length = readRequiredNumber(1, 64);
        break;
      case 'O':
        state_.octave = readRequiredNumber(0, 6);
        break;
      case '<':
        if (state_.octave > 0) --state_.octave;
        break;
      case '>':
        if (state_.octave < 6) ++state_.octave;
        break;
      case 'T':
        state_.tempo = readRequiredNumber(32, 255);
        break;
      case 'P': {
        const int length = readRequiredNumber(0, 64);
        const int dots = readDots();
        // P0 queues nothing, so the loop goes on to the next command.
        if (length > 0) return pause(length, dots);
        break;
      }
      case 'N': {
        const int number = readRequiredNumber(0, 84);
        if (number == 0) return pause(state_.length, 0);
        // Numbers count semitones from 1 at the lowest C: 46 gives octave 3, semitone 9, and 84
        // gives octave 6, semitone 11. The octave set by O is neither used nor changed.
        return note(noteFrequency((number - 1) / 12, (number - 1) % 12), state_.length, readDots());
      }
      case 'M': {
        const char kind = peekUpper();
        ++pos_;
        switch (kind) {
          case 'F': state_.mode = MusicMode::Foreground; break;
          case 'B': state_.mode = MusicMode::Background; break;
          case 'N': state_.articulation = Articulation::Normal; break;
          case 'L': state_.articulation = Articulation::Legato; break;
          case 'S': state_.articulation = Articulation::Staccato; break;
          default: throw IllegalFunctionCall();
        }
        break;
      }
      default:
        throw IllegalFunctionCall();
    }
  }
  return std::nullopt;
}

}  // namespace ironfury
