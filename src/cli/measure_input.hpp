#pragma once
// The recordings `velmora measure` reads: which key each holds (from its file name or
// given on the command line) and its sound, mixed to mono.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cli {

// The key a recording's file name names: a note name ("A0", "D#1", "Eb4", "C8") or a
// MIDI number (21..108) at the start of the name or after a separator (anything but
// a letter or digit), not followed by another digit. "A0v10.ogg", "piano_Eb4.wav" and
// "060-soft.flac" name keys; "take12.wav" does not. The folder and the extension are
// not looked at.
std::optional<std::uint8_t> key_in_file_name(std::string_view path);

// Only the first two minutes of a recording are read.
inline constexpr double kLongestRecordingSeconds = 120.0;

struct Recording {
  double sample_rate = 0.0;
  int channels = 0;
  std::vector<float> mono;  // the channels' mean
};

// Reads a WAV, FLAC or OGG Vorbis file (anything libsndfile reads). The error is one
// line without the file's name.
std::expected<Recording, std::string> read_recording(const std::string& path);

}  // namespace velmora::cli
