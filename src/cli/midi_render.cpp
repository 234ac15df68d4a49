/*
 * Renders a Standard MIDI File offline to a sound file. render_midi reads the bytes, parses them
 * with midi::read_smf, places the events on a timeline at the output sample rate, and turns that
 * timeline into timed commands. It then builds an engine for the chosen or the default instrument
 * and runs audio::perform, which hands each rendered block to a callback that interleaves it into
 * memory and updates the progress display. The file is written only once the whole piece and its
 * tail are held; each failure prints one line on standard error and returns 1.
 */
#include "cli/midi_render.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <span>
#include <vector>

#include "audio/performance.hpp"
#include "audio/voice_pool.hpp"
#include "cli/engine_report.hpp"
#include "cli/instrument_input.hpp"
#include "live/midi_file.hpp"
#include "midi/smf.hpp"
#include "midi/timeline.hpp"
#include "studio/default_instrument.hpp"

namespace velmora::cli {

namespace {

namespace fs = std::filesystem;

// The whole file: a regular file (or a link to one) of at most kMaxSmfBytes. More than
// that is never read; a file that grows meanwhile is cut at one byte past the limit,
// which the reader refuses.
std::expected<std::vector<std::uint8_t>, std::string> read_midi_bytes(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return std::unexpected(fmt::format("could not read {}: {}", path, error.message()));
  if (!fs::is_regular_file(status)) return std::unexpected(fmt::format("{} is not a regular file", path));
  // The size is checked before anything is read, so an oversized file costs no memory.
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::unexpected(fmt::format("could not read {}: {}", path, error.message()));
  if (size > midi::kMaxSmfBytes) {
    return std::unexpected(
        fmt::format("{} is too large for a MIDI file: {} bytes, at most {} (16 MiB)", path, size, midi::kMaxSmfBytes));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("could not read {}", path));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::unexpected(fmt::format("could not read {}", path));
  // The vector shrinks to what was actually read, which is less than it holds whenever the file is
  // no longer than it was measured to be.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::expected<studio::PianoFile, std::string> instrument_of(const std::optional<std::string>& path) {
  // With no instrument path given, the built-in default instrument is played.
  if (!path) return studio::default_instrument();
  auto file = load_instrument_argument(*path);
  if (!file) return std::unexpected(file.error().message());
  return *file;
}

}  // namespace

std::string default_midi_output(const std::string& midi) {
  // For example, "songs/prelude.mid" gives "prelude.wav" in the current folder.
  return fs::path(midi).filename().replace_extension(".wav").string();
}

int render_midi(const MidiRenderOptions& options) {
  auto bytes = read_midi_bytes(options.midi);
  if (!bytes) {
    std::fprintf(stderr, "velmora: %s\n", bytes.error().c_str());
    return 1;
  }
  auto file = midi::read_smf(*bytes);
  if (!file) {
    std::fprintf(stderr, "velmora: %s is not a valid MIDI file: %s\n", options.midi.c_str(),
                 file.error().message().c_str());
    return 1;
  }
  const auto rate = static_cast<std::uint32_t>(options.sample_rate);
  const midi::Timeline timeline = midi::timeline_of(*file, rate);
  // The length limit is in frames, so the time allowed depends on the rate: an hour at 48 kHz, but
  // half an hour at 96 kHz.
  if (timeline.end_frame > kMaxPieceFrames) {
    std::fprintf(stderr, "velmora: %s lasts %.0f s; at most %.0f s can be rendered at %d Hz\n", options.midi.c_str(),
                 timeline.end_seconds, static_cast<double>(kMaxPieceFrames) / rate, options.sample_rate);
    return 1;
  }
  const std::vector<audio::TimedCommand> commands = live::performance_of(timeline);
  auto instrument = instrument_of(options.instrument);
  if (!instrument) {
    std::fprintf(stderr, "velmora: %s\n", instrument.error().c_str());
    return 1;
  }

  audio::OfflineEngine offline = build_engine(*instrument, options.sample_rate);
  // With 0 threads the engine is left as built, and everything runs on the calling thread.
  if (options.threads > 0) offline.engine().spread_over(options.threads, audio::Pace::Offline);
  const audio::Tail tail =
      options.tail ? audio::Tail{audio::FixedTail{static_cast<std::uint64_t>(std::llround(*options.tail * rate))}}
                   : audio::Tail{audio::automatic_tail(static_cast<float>(rate))};

  const double piece_seconds = static_cast<double>(timeline.end_frame) / rate;
  RenderProgress progress(piece_seconds, options.sample_rate);
  std::vector<float> interleaved;
  std::uint64_t frames = 0;
  auto keep = [&](std::span<const float> left, std::span<const float> right) {
    for (std::size_t i = 0; i < left.size(); ++i) {
      interleaved.push_back(left[i]);
      interleaved.push_back(right[i]);
    }
    frames += left.size();
    // Once past the piece's last frame, the progress display labels the remaining frames as tail.
    progress.update(frames, frames > timeline.end_frame ? "tail" : nullptr);
    // Returning true lets perform go on rendering.
    return true;
  };
  audio::PerformanceResult result;
  try {
    // The reserve sits inside the try, so failing to hold the piece's two channels is reported
    // like a failure during rendering.
    interleaved.reserve(static_cast<std::size_t>(2 * timeline.end_frame));
    result = audio::perform(offline.engine(), commands, timeline.end_frame, tail, keep);
  } catch (const std::bad_alloc&) {
    progress.finish();
    std::fprintf(stderr, "velmora: not enough memory to hold %.0f s of sound\n",
                 static_cast<double>(std::max(frames, timeline.end_frame)) / rate);
    return 1;
  }
  const double wall = progress.elapsed();
  progress.finish();
  const double sound_seconds = static_cast<double>(result.frames) / rate;
  std::fprintf(stderr,
               "velmora: rendered %s: %.3f s of sound (the piece %.3f s, then %.3f s of tail) in %.3f s, "
               "%.2fx real time\n",
               options.midi.c_str(), sound_seconds, piece_seconds, sound_seconds - piece_seconds, wall,
               wall > 0.0 ? sound_seconds / wall : 0.0);

  // warn_if_silent gets the whole interleaved buffer before it is written out.
  warn_if_silent(interleaved);
  auto written = write_audio(options.out, interleaved, options.sample_rate, 2, options.format, options.overwrite);
  if (!written) {
    std::fprintf(stderr, "velmora: %s\n", written.error().c_str());
    return 1;
  }
  print_written(options.out, result.frames, options.sample_rate, options.format);
  return 0;
}

}  // namespace velmora::cli
