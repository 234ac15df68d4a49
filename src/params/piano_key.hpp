#pragma once
// Keys, note names and tuning of the keyboard.
//
// A key is its MIDI note number, 21 (A0) to 108 (C8), and its index is midi - 21.
// Equal temperament places key m at reference * 2^((m - 69)/12), the reference being
// the frequency of A4; the stretch of a real piano's tuning is added on top of this by
// the voicing (params/stretch.hpp).
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/units.hpp"

namespace velmora::params {

// Why a number or text does not name a piano key.
struct NoteError {
  // A MIDI number outside 21..108.
  struct OutOfRange {
    int midi;
    bool operator==(const OutOfRange&) const = default;
  };
  // Text that is neither a note name nor a MIDI number.
  struct Unparsable {
    bool operator==(const Unparsable&) const = default;
  };
  using Kind = std::variant<OutOfRange, Unparsable>;
  Kind kind;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  template <typename T>
  const T& as() const {
    return std::get<T>(kind);
  }
  bool operator==(const NoteError&) const = default;
};

// A short English description of the error, for command-line tools.
std::string to_string(const NoteError& error);

// The tuning of the instrument: the frequency of A4.
struct Tuning {
  core::Hz reference = *core::Hz::create(440.0f);
  bool operator==(const Tuning&) const = default;
};

// A pitch class ("C", "C#", ... "B") and an octave, as in "A4".
struct NoteName {
  std::string pitch_class;
  std::int16_t octave = 0;

  std::string to_string() const;
  bool operator==(const NoteName&) const = default;
};

class PianoKey {
 public:
  // Accepts MIDI 21..108; anything else is NoteError::OutOfRange(midi).
  static std::expected<PianoKey, NoteError> from_midi(int midi);

  std::uint8_t midi() const { return midi_; }
  // 0 = A0 ... 87 = C8.
  std::size_t key_index() const { return static_cast<std::size_t>(midi_) - 21; }
  // Equal-tempered frequency reference * 2^((midi - 69)/12); the reference itself when
  // the product is not a valid frequency.
  core::Hz frequency(const Tuning& tuning) const;
  NoteName name() const;

  auto operator<=>(const PianoKey&) const = default;

 private:
  explicit PianoKey(std::uint8_t midi) : midi_(midi) {}
  std::uint8_t midi_;
};

// Reads a key from a note name ("C4", "c#4", "Bb3", "A0", "C8"; sharps '#', flats 'b';
// octave numbers as in name(), so C4 is MIDI 60) or from a MIDI number ("60").
// Surrounding spaces are ignored. A well-formed note off the keyboard is OutOfRange.
std::expected<PianoKey, NoteError> parse_key(std::string_view text);

}  // namespace velmora::params
