#pragma once
// `velmora render --midi`: a Standard MIDI File played on the instrument and written to
// a sound file, every event at its exact sample, followed by the sound's tail.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "cli/arguments.hpp"
#include "cli/audio_file.hpp"

namespace velmora::cli {

// The longest tail that may be asked for.
inline constexpr double kMaxTailSeconds = 600.0;
// The longest piece that is rendered, in frames: an hour at 48 kHz. The sound is held in
// memory until it is written (1.4 GB for that hour).
inline constexpr std::uint64_t kMaxPieceFrames = std::uint64_t{3600} * 48000;

struct MidiRenderOptions {
  std::string midi;            // the file to play
  std::optional<double> tail;  // seconds after the last event; none: until quiet (at most 30 s)
  int sample_rate = kDefaultSampleRate;
  unsigned threads = 0;  // voice workers; 0: everything on the calling thread
  SampleFormat format = SampleFormat::Float32;
  std::string out;  // the sound file
  std::optional<std::string> instrument;
  studio::Overwrite overwrite = studio::Overwrite::Refuse;  // for `out`
};

// The sound file named after the MIDI file: its name with ".wav" in the current folder.
std::string default_midi_output(const std::string& midi);

// Plays the file and writes the sound; prints progress on a terminal and a summary line
// on standard error. Returns the exit status.
int render_midi(const MidiRenderOptions& options);

}  // namespace velmora::cli
