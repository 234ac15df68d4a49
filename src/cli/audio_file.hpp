#pragma once
// Writing rendered sound to WAV or FLAC files.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace velmora::cli {

enum class SampleFormat : std::uint8_t { Float32, Int16 };

// Writes `channels`-interleaved samples. The container follows the extension: ".wav"
// (32-bit float or 16-bit PCM) or ".flac" (24-bit PCM for float data, or 16-bit).
// Returns a one-line reason on failure; a failed write leaves no partial file behind.
std::expected<void, std::string> write_audio(const std::string& path, std::span<const float> samples,
                                             int sample_rate, int channels, SampleFormat format);

// Whether the path's extension names a container the writer knows.
bool is_supported_audio_path(const std::string& path);

}  // namespace velmora::cli
