#pragma once
// Writing rendered sound to WAV or FLAC files.
//
// A sound file is written whole or not at all: through a temporary file beside the
// target, renamed into place once complete (see studio/atomic_file.hpp), so a failed
// write never leaves a truncated file under the user's name and never removes anything
// but its own temporary file. A target that is not a regular file (a device, a FIFO, a
// socket) is refused and left alone; an existing file is replaced only when asked.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "studio/atomic_file.hpp"

namespace velmora::cli {

enum class SampleFormat : std::uint8_t { Float32, Int16 };

// Checks, before anything is rendered, that `path` can take a sound file: its
// extension is known, its folder exists and may be written, and it is absent or, with
// Replace, a regular file. Returns a one-line reason on failure.
std::expected<void, std::string> check_audio_target(const std::string& path, studio::Overwrite overwrite);

// Writes `channels`-interleaved samples. The container follows the extension: ".wav"
// (32-bit float or 16-bit PCM) or ".flac" (24-bit PCM for float data, or 16-bit).
// Returns a one-line reason on failure.
std::expected<void, std::string> write_audio(const std::string& path, std::span<const float> samples, int sample_rate,
                                             int channels, SampleFormat format,
                                             studio::Overwrite overwrite = studio::Overwrite::Replace);

// Whether the path's extension names a container the writer knows.
bool is_supported_audio_path(const std::string& path);

// "f32" or "s16", as the tool names the formats.
const char* format_name(SampleFormat format);

}  // namespace velmora::cli
