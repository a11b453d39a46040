// The music notation: pitches, lengths, state carried across strings, and the faults.
#include <gtest/gtest.h>

#include <vector>

#include "display/errors.h"
#include "display/music.h"

namespace ironfury {
namespace {

// Runs the parser to its end and joins the records of its steps; only the first `count` entries of
// a step are valid. The state is the caller's, so tempo, octave and the rest stay changed
// afterwards, and a fault passes through as the exception.
std::vector<SoundRecord> parse(std::string_view text, MusicState& state) {
  std::vector<SoundRecord> out;
  MusicParser parser(text, state);
  while (auto step = parser.next()) out.insert(out.end(), step->records.begin(), step->records.begin() + step->count);
  return out;
}

// Starts from a fresh state, which the expectations below rely on: octave 4, quarter notes, 200
// units to a quarter, normal articulation.
std::vector<SoundRecord> parse(std::string_view text) {
  MusicState state;
  return parse(text, state);
}

SoundRecord tone(std::uint16_t periods, std::uint16_t divisor) { return {true, periods, divisor}; }
// A gap and a rest are both silent; only the flag differs, as the gap after a note is not counted
// and a rest is.
SoundRecord gap(std::uint16_t periods) { return {false, periods, kSilenceDivisor}; }
SoundRecord rest(std::uint16_t periods) { return {true, periods, kSilenceDivisor}; }

TEST(Pitch, ShiftAndRound) {
  EXPECT_EQ(noteFrequency(2, 0), 262u);
  EXPECT_EQ(noteFrequency(2, 2), 294u);
  EXPECT_EQ(noteFrequency(2, 3), 311u);
  EXPECT_EQ(noteFrequency(2, 5), 349u);
  EXPECT_EQ(noteFrequency(2, 7), 392u);
  EXPECT_EQ(noteFrequency(2, 9), 440u);
  EXPECT_EQ(noteFrequency(4, 0), 1047u);
  EXPECT_EQ(noteFrequency(4, 9), 1760u);
  EXPECT_EQ(noteFrequency(0, 0), 65u);
  EXPECT_EQ(noteFrequency(6, 11), 7902u);
  // Zero gives 18, the same as 1193180 / 65536 cut to a whole number.
  EXPECT_EQ(divisorForFrequency(0), 18);
  EXPECT_EQ(divisorForFrequency(440), 2711);
}

// Units and periods are each cut to whole numbers. An eighth at tempo 180 is 66 units: 57 sound
// and 8 are the gap, and at 1.5 periods a unit that makes 85 and 12.
TEST(Lengths, AtTempo180) {
  EXPECT_EQ(parse("T180 L8 C").size(), 2u);
  const std::uint16_t c = divisorForFrequency(noteFrequency(4, 0));
  EXPECT_EQ(parse("T180 L8 C"), (std::vector{tone(85, c), gap(12)}));
  EXPECT_EQ(parse("T180 L2 C"), (std::vector{tone(348, c), gap(49)}));
  EXPECT_EQ(parse("T180 P24"), (std::vector{rest(33)}));
}

TEST(Lengths, LogoJingleOpensWithOctaveFourNotes) {
  const auto records = parse("mb L16 ed L4 e P64 L4 <a P4 > L16 fe L32 f P8 e P8 L4 d P4");
  // A note gives a tone and a gap, a pause one record, and mb none, so <a is at index 7 after
  // three notes and P64.
  ASSERT_GE(records.size(), 8u);
  EXPECT_EQ(records[0], tone(64, 1193180 / 1319));  // e: 5274 >> 2, plus 1
  EXPECT_EQ(records[1], gap(9));
  EXPECT_EQ(records[2], tone(64, 1193180 / 1175));  // d: 4699 >> 2, plus 1
  EXPECT_EQ(records[7], tone(262, 1193180 / 880));  // <a at L4: 200 units, 175 sounding
}

TEST(State, CarriesOverFromOneStringToTheNext) {
  MusicState state;
  parse("mb T180 o2 P2 P8 L8 GGG L2 E-mb P24 P8 L8 FFF L2 D", state);
  EXPECT_EQ(state.tempo, 180);
  EXPECT_EQ(state.octave, 2);
  EXPECT_EQ(state.mode, MusicMode::Background);
  const auto records = parse("mb L16 ed L4 e P64 L4 <a", state);
  // The octave 2 left by the first string applies here: e is 330, not the 1319 of a fresh state,
  // and <a drops to octave 1.
  EXPECT_EQ(records[0].divisor, 1193180 / 330);
  EXPECT_EQ(records.back().divisor, kSilenceDivisor);
  EXPECT_EQ(records[records.size() - 2].divisor, 1193180 / 220);
}

TEST(State, OctaveLimitsAndRelativeSteps) {
  MusicState state;
  parse("O0 <", state);
  EXPECT_EQ(state.octave, 0);
  parse(">", state);
  EXPECT_EQ(state.octave, 1);
  // A relative step stops at octave 0 or 6 without a fault, while an explicit O7 is rejected.
  parse("O6 >", state);
  EXPECT_EQ(state.octave, 6);
  parse("<", state);
  EXPECT_EQ(state.octave, 5);
}

TEST(Lengths, DotsPausesAndNoteNumbers) {
  const std::uint16_t c = divisorForFrequency(noteFrequency(4, 0));
  // 200 + 100 + 50 = 350 units: 306 sounding, 43 gap.
  EXPECT_EQ(parse("C4.."), (std::vector{tone(459, c), gap(64)}));
  EXPECT_TRUE(parse("P0").empty());
  // N0 is a rest of the current length, all 200 units of it, with no gap split off.
  EXPECT_EQ(parse("N0"), (std::vector{rest(300)}));
  EXPECT_EQ(parse("N1"), parse("O0 C"));
  // Seven octaves of twelve notes number 1 to 84, so the last is the B of octave 6.
  EXPECT_EQ(parse("N84"), parse("O6 B"));
  EXPECT_EQ(parse("P4."), (std::vector{rest(450)}));
}

TEST(Notation, SharpsFlatsCaseBlanksAndArticulation) {
  EXPECT_EQ(parse("C#"), parse("D-"));
  EXPECT_EQ(parse("c+"), parse("C#"));
  EXPECT_EQ(parse("a- b"), parse("G# B"));
  EXPECT_EQ(parse("\tl8 \t g"), parse("L8G"));
  const std::uint16_t c = divisorForFrequency(noteFrequency(4, 0));
  // Legato sounds all 200 units and leaves out the gap record altogether; staccato sounds three
  // quarters, 150 units or 225 periods.
  EXPECT_EQ(parse("ML C"), (std::vector{tone(300, c)}));
  EXPECT_EQ(parse("MS C"), (std::vector{tone(225, c), gap(75)}));
  EXPECT_EQ(parse("MS MN C"), parse("C"));
  EXPECT_EQ(parse("C8"), parse("L8 C"));
  // A note's own length of 0 means the current length, though L0 is a fault.
  EXPECT_EQ(parse("C0"), parse("C"));
}

TEST(Notation, FaultsAreRejected) {
  for (const char* bad : {"B#", "C-", "E#", "F-", "X", "L", "L0", "L65", "O7", "O", "T31", "T256", "P65", "P",
                          "N85", "N", "MX", "M", "C65", "L12345", "!", "H"}) {
    EXPECT_THROW(parse(bad), IllegalFunctionCall) << bad;
  }
}

TEST(Notation, CommandsBeforeAFaultHaveTakenEffect) {
  MusicState state;
  MusicParser parser("O3 L8 C O9", state);
  // One call runs on through O3 and L8 until the note yields records, so O9 is not reached until
  // the second call.
  ASSERT_TRUE(parser.next().has_value());
  EXPECT_EQ(state.octave, 3);
  EXPECT_EQ(state.length, 8);
  EXPECT_THROW(parser.next(), IllegalFunctionCall);
  EXPECT_EQ(state.octave, 3);
}

}  // namespace
}  // namespace ironfury
