#pragma once
// `velmora render`: strikes one key, a chord or the whole keyboard, or plays a MIDI
// file (midi_render.hpp), and writes the sound to a WAV or FLAC file.
#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/audio_file.hpp"
#include "cli/midi_render.hpp"
#include "cli/verb.hpp"

namespace velmora::cli {

struct RenderOptions {
  std::vector<KeyPress> keys;
  double seconds = 4.0;
  std::optional<double> release;  // seconds from the start; none: held to the end
  int sample_rate = kDefaultSampleRate;
  bool sustain_pedal = false;
  unsigned threads = 0;  // 0: serial
  SampleFormat format = SampleFormat::Float32;
  std::string out = "note.wav";  // default: note.wav, chord.wav or all-keys.wav
  bool force = false;            // replace an existing file
  std::optional<std::string> instrument;
};

class RenderCommand final : public Command {
 public:
  explicit RenderCommand(CLI::App& subcommand);
  std::expected<void, UsageError> check() override;
  int run() override;
  const RenderOptions& options() const { return options_; }
  // Set when a MIDI file is to be played instead of keys.
  const std::optional<MidiRenderOptions>& midi_options() const { return midi_options_; }

 private:
  studio::Overwrite overwrite() const {
    return options_.force ? studio::Overwrite::Replace : studio::Overwrite::Refuse;
  }

  std::string note_, chord_, velocity_ = "0.8", seconds_ = "4", release_, sample_rate_ = "48000", threads_ = "0",
                             format_ = "f32", out_, instrument_, midi_, tail_;
  bool all_keys_ = false;
  CLI::Option* note_option_ = nullptr;
  CLI::Option* chord_option_ = nullptr;
  CLI::Option* release_option_ = nullptr;
  CLI::Option* out_option_ = nullptr;
  CLI::Option* instrument_option_ = nullptr;
  CLI::App* app_ = nullptr;
  RenderOptions options_;
  std::optional<MidiRenderOptions> midi_options_;
};

}  // namespace velmora::cli
