#pragma once
// What every verb that builds an engine or writes a render tells the user on standard
// error: how long the instrument took to build, which keys will be silent and why,
// how far a long render has come, and where the sound went.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "audio/offline.hpp"
#include "cli/audio_file.hpp"
#include "studio/format.hpp"

namespace velmora::cli {

// Builds the offline engine of `instrument` at `sample_rate`, then prints
// "velmora: instrument built in 0.48 s" and one line per key that will be silent
// ("velmora: key 23 (B0) is silent: ...").
audio::OfflineEngine build_engine(const studio::PianoFile& instrument, int sample_rate);

// "velmora: wrote note.wav: 4.0 s, 48000 Hz, f32".
void print_written(const std::string& path, std::uint64_t frames, int sample_rate, SampleFormat format);

// "velmora: rendered 4.000 s of sound in 0.812 s, 4.93x real time" (the rendering alone,
// without the build).
void print_rendered(double sound_seconds, double wall_seconds);

// Warns when a rendered sound is silent or nearly so (its peak below -80 dBFS).
void warn_if_silent(std::span<const float> samples);

// A progress bar for a long render: on standard error, only when it is a terminal, and
// only once the render has taken more than two seconds of wall time; at most ten
// updates a second. Shows the percentage and the real-time factor so far.
class RenderProgress {
 public:
  using Clock = std::chrono::steady_clock;
  // `total_seconds` of sound are expected (0 when unknown: no percentage).
  RenderProgress(double total_seconds, int sample_rate);
  RenderProgress(const RenderProgress&) = delete;
  RenderProgress& operator=(const RenderProgress&) = delete;
  ~RenderProgress() { finish(); }

  // `frames` of sound rendered so far; `note` replaces the bar's percentage when given.
  void update(std::uint64_t frames, const char* note = nullptr);
  // Clears the bar's line.
  void finish();
  // Wall-clock seconds since the render started.
  double elapsed() const;

 private:
  bool terminal_;
  bool shown_ = false;
  double total_seconds_;
  double sample_rate_;
  Clock::time_point started_;
  Clock::time_point last_{};
};

}  // namespace velmora::cli
