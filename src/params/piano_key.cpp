/*
 * Converts between MIDI note numbers, note names and equal-tempered frequencies of the keyboard.
 * The constructor is private, so PianoKey::from_midi admits only 21..108, and parse_key sends both
 * numeric text and note names through it. Off-keyboard numbers come back as OutOfRange carrying
 * the number, and malformed text as Unparsable.
 */
#include "params/piano_key.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

namespace velmora::params {
namespace {

// Indexed by midi % 12, because MIDI 0, 12, 24 and so on are C.
constexpr std::array<std::string_view, 12> kPitchClasses = {"C",  "C#", "D",  "D#", "E",  "F",
                                                            "F#", "G",  "G#", "A",  "A#", "B"};

// Semitones above C of the natural notes C D E F G A B.
int natural_semitone(char letter) {
  // Expects an uppercase letter; any other character gives -1.
  switch (letter) {
    case 'C': return 0;
    case 'D': return 2;
    case 'E': return 4;
    case 'F': return 5;
    case 'G': return 7;
    case 'A': return 9;
    case 'B': return 11;
    default: return -1;
  }
}

// The cast to unsigned char keeps isspace defined for bytes above 127.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// A whole decimal number with an optional leading minus, nothing else.
std::optional<int> whole_number(std::string_view text) {
  // The six-character cap bounds the text before parsing, and "-99999" still fits in an int.
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters, such as the x in "4x", reject the whole text.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string to_string(const NoteError& error) {
  if (error.is<NoteError::OutOfRange>()) {
    return "MIDI note " + std::to_string(error.as<NoteError::OutOfRange>().midi) +
           " is outside the keyboard (21 to 108)";
  }
  return "not a note name or MIDI note number";
}

std::string NoteName::to_string() const { return pitch_class + std::to_string(octave); }

std::expected<PianoKey, NoteError> PianoKey::from_midi(int midi) {
  // Checked before the narrowing cast, so uint8_t never wraps.
  if (midi < 21 || midi > 108) return std::unexpected(NoteError{NoteError::OutOfRange{midi}});
  return PianoKey(static_cast<std::uint8_t>(midi));
}

core::Hz PianoKey::frequency(const Tuning& tuning) const {
  const double reference = tuning.reference.get();
  // MIDI 60 at 440 Hz gives 440 * 2^(-9/12), about 261.63 Hz.
  const double product = reference * std::exp2((static_cast<double>(midi_) - 69.0) / 12.0);
  return core::Hz::create(static_cast<float>(product)).value_or(tuning.reference);
}

NoteName PianoKey::name() const {
  // MIDI 60 gives "C" and octave 4; MIDI 21 gives "A" and octave 0.
  return NoteName{std::string(kPitchClasses[midi_ % 12]), static_cast<std::int16_t>(midi_ / 12 - 1)};
}

std::expected<PianoKey, NoteError> parse_key(std::string_view text) {
  text = trim(text);
  // Any whole number is read as MIDI, so "60" is C4 and "-1" is OutOfRange(-1), not Unparsable.
  if (const auto number = whole_number(text)) return PianoKey::from_midi(*number);
  // Two characters is the shortest note name, so text stays non-empty after the letter is removed
  // and front() below is valid.
  if (text.size() < 2) return std::unexpected(NoteError{NoteError::Unparsable{}});

  // The letter is case-insensitive, but the flat sign must be a lowercase 'b': "bb3" is MIDI 58,
  // while "BB3" is Unparsable.
  const int natural = natural_semitone(static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))));
  if (natural < 0) return std::unexpected(NoteError{NoteError::Unparsable{}});
  text.remove_prefix(1);

  int accidental = 0;
  if (text.front() == '#') {
    accidental = 1;
    text.remove_prefix(1);
  } else if (text.front() == 'b') {
    accidental = -1;
    text.remove_prefix(1);
  }

  // Octaves -1..9 cover every MIDI note; anything longer is not a note name.
  const auto octave = whole_number(text);
  if (!octave || text.size() > 2 || *octave < -1 || *octave > 9) {
    return std::unexpected(NoteError{NoteError::Unparsable{}});
  }
  // Accidentals can cross octaves: "Cb4" is 5*12 + 0 - 1 = 59, which is B3, and "B#9" is 132,
  // which is OutOfRange.
  return PianoKey::from_midi((*octave + 1) * 12 + natural + accidental);
}

}  // namespace velmora::params
