/*
 * Tests PianoKey, the 88 keys MIDI 21..108. The tests cover construction from MIDI with an
 * OutOfRange error, note names with sharps, equal-tempered frequency from a Tuning's reference,
 * and parse_key, which reads note names or plain MIDI numbers. Errors are a NoteError queried with
 * is<> and read with as<>, and to_string describes them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "params/piano_key.hpp"

namespace velmora::params {
namespace {

// key_index is midi - 21, so it runs 0..87. A rejected number is reported exactly as given,
// including 316 and negatives.
TEST(PianoKey, FromMidiAcceptsOnlyTheKeyboard) {
  for (int midi : {21, 60, 108}) {
    const auto key = PianoKey::from_midi(midi);
    ASSERT_TRUE(key.has_value()) << midi;
    EXPECT_EQ(key->midi(), midi);
    EXPECT_EQ(key->key_index(), static_cast<std::size_t>(midi - 21));
  }
  for (int midi : {20, 109, 0, -1, 255, 256 + 60}) {
    const auto key = PianoKey::from_midi(midi);
    ASSERT_FALSE(key.has_value()) << midi;
    ASSERT_TRUE(key.error().is<NoteError::OutOfRange>()) << midi;
    EXPECT_EQ(key.error().as<NoteError::OutOfRange>().midi, midi);
  }
}

TEST(PianoKey, NamesUsePitchClassAndOctave) {
  struct Case {
    int midi;
    std::string_view pitch_class;
    int octave;
    std::string_view text;
  };
  // The octave number changes at C, not at A: B0 is 23 and C1 is 24. Black keys are named with
  // sharps.
  const Case cases[] = {
      {21, "A", 0, "A0"},   {23, "B", 0, "B0"},   {24, "C", 1, "C1"},   {59, "B", 3, "B3"},
      {60, "C", 4, "C4"},   {61, "C#", 4, "C#4"}, {66, "F#", 4, "F#4"}, {69, "A", 4, "A4"},
      {70, "A#", 4, "A#4"}, {108, "C", 8, "C8"},
  };
  for (const Case& c : cases) {
    const NoteName name = PianoKey::from_midi(c.midi)->name();
    EXPECT_EQ(name.pitch_class, c.pitch_class) << c.midi;
    EXPECT_EQ(name.octave, c.octave) << c.midi;
    EXPECT_EQ(name.to_string(), c.text) << c.midi;
  }
}

TEST(PianoKey, FrequencyIsEqualTempered) {
  const Tuning a440{};
  EXPECT_EQ(a440.reference.get(), 440.0f);
  struct Case {
    int midi;
    float reference;
    float hz;
  };
  // f = reference·2^((midi - 69)/12). For example, MIDI 61 at 415 Hz is 415·2^(-8/12) ≈ 261.43.
  const Case cases[] = {
      {69, 440.0f, 440.0f},        {57, 440.0f, 220.0f},  {21, 440.0f, 27.5f},   {60, 440.0f, 261.625565f},
      {108, 440.0f, 4186.00904f}, {69, 442.0f, 442.0f},  {81, 442.0f, 884.0f},  {61, 415.0f, 261.433618f},
  };
  for (const Case& c : cases) {
    const Tuning tuning{*core::Hz::create(c.reference)};
    EXPECT_FLOAT_EQ(PianoKey::from_midi(c.midi)->frequency(tuning).get(), c.hz) << c.midi << " at " << c.reference;
  }
}

// MIDI 108 lies 39 semitones above a 3e38 reference, so the product exceeds the float range and
// the result falls back to the reference. MIDI 21 lies below it and stays finite.
TEST(PianoKey, FrequencyFallsBackToTheReferenceWhenTheProductIsNotAFrequency) {
  const Tuning huge{*core::Hz::create(3e38f)};
  EXPECT_EQ(PianoKey::from_midi(108)->frequency(huge).get(), 3e38f);
  EXPECT_LT(PianoKey::from_midi(21)->frequency(huge).get(), 3e38f);
}

TEST(ParseKey, ReadsNoteNamesAndMidiNumbers) {
  struct Case {
    std::string_view text;
    int midi;
  };
  // Letters may be either case, and # and b may cross an octave boundary (Cb4 is 59, B#3 is 60).
  // Surrounding whitespace is trimmed, and bare digits are read as a MIDI number.
  const Case cases[] = {
      {"C4", 60},  {"c4", 60},   {"C#4", 61}, {"Bb3", 58}, {"Cb4", 59},  {"B#3", 60},   {"A0", 21},
      {"C8", 108}, {" A4 ", 69}, {"60", 60},  {"21", 21},  {"108", 108}, {"\tG#2\n", 44},
  };
  for (const Case& c : cases) {
    const auto key = parse_key(c.text);
    ASSERT_TRUE(key.has_value()) << c.text;
    EXPECT_EQ(key->midi(), c.midi) << c.text;
  }
}

TEST(ParseKey, RejectsTextAndNotesOffTheKeyboard) {
  // These are rejected as text rather than as out of range: blanks, unknown letters, a missing or
  // two-digit octave, double or unknown accidentals, inner spaces, a plus sign and decimals.
  for (std::string_view text : {"", " ", "H4", "C", "C#", "Cx4", "C10", "4C", "C4.5", "C 4", "C##4", "sixty", "6 0",
                                "C+4", "60.0"}) {
    const auto key = parse_key(text);
    ASSERT_FALSE(key.has_value()) << text;
    EXPECT_TRUE(key.error().is<NoteError::Unparsable>()) << text;
  }
  struct Case {
    std::string_view text;
    int midi;
  };
  // Well-formed but off the keyboard: the error carries the computed MIDI number. A minus is
  // accepted both as octave -1 (C-1 is 0) and on a bare number (-3).
  for (const Case& c : {Case{"C9", 120}, Case{"G#0", 20}, Case{"C-1", 0}, Case{"20", 20}, Case{"109", 109},
                        Case{"-3", -3}}) {
    const auto key = parse_key(c.text);
    ASSERT_FALSE(key.has_value()) << c.text;
    ASSERT_TRUE(key.error().is<NoteError::OutOfRange>()) << c.text;
    EXPECT_EQ(key.error().as<NoteError::OutOfRange>().midi, c.midi) << c.text;
  }
}

TEST(NoteError, DescribesItself) {
  // The out-of-range message must contain the offending number.
  EXPECT_NE(to_string(NoteError{NoteError::OutOfRange{120}}).find("120"), std::string::npos);
  EXPECT_FALSE(to_string(NoteError{NoteError::Unparsable{}}).empty());
}

}  // namespace
}  // namespace velmora::params
