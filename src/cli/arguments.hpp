#pragma once
// Reading the values of command-line arguments. Each reader takes the argument's name
// (for the message) and its text, and fails with a one-line UsageError that names the
// argument and quotes what was given.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/audio_file.hpp"
#include "cli/verb.hpp"

namespace velmora::cli {

// One key to press: velocity 0 presses it silently (its damper lifts, nothing strikes).
struct KeyPress {
  std::uint8_t midi = 60;
  float velocity = 0.8f;
  bool operator==(const KeyPress&) const = default;
};

inline constexpr int kDefaultSampleRate = 48000;
inline constexpr int kLowestSampleRate = 8000;
inline constexpr int kHighestSampleRate = 384000;

// A finite number / a whole number, or nothing.
std::optional<double> number_of(std::string_view text);
std::optional<long long> integer_of(std::string_view text);

// 0 to 1.
std::expected<float, UsageError> velocity_of(std::string_view argument, std::string_view text);
// A note name (C4, F#2, Bb5) or a MIDI number, on the keyboard.
std::expected<std::uint8_t, UsageError> key_of(std::string_view argument, std::string_view text);
// "48,52:0.6,55,60:0": keys, each with its own velocity or `velocity`.
std::expected<std::vector<KeyPress>, UsageError> chord_of(std::string_view argument, std::string_view text,
                                                          float velocity);
// A whole number of hertz, 8000 to 384000.
std::expected<int, UsageError> sample_rate_of(std::string_view argument, std::string_view text);
// "f32" or "s16".
std::expected<SampleFormat, UsageError> sample_format_of(std::string_view argument, std::string_view text);

// "\"text\"".
std::string in_quotes(std::string_view text);

}  // namespace velmora::cli
