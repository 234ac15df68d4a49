/*
 * Writes interleaved float samples to WAV or FLAC with libsndfile, choosing the container by the
 * lowercased extension. The data goes into a temporary file beside the target. That file is
 * committed over the target only after every frame is written and the file closes cleanly, so any
 * failure leaves the target untouched. check_audio_target applies the same extension and overwrite
 * rules up front and maps errors to the same messages.
 */
#include "cli/audio_file.hpp"

#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velmora::cli {

namespace {

std::string lower_extension(const std::string& path) {
  // ".WAV" becomes ".wav"; a path without an extension gives an empty string.
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// The reason a target cannot be written, for people.
std::string reason_for(const std::string& path, std::error_code error) {
  if (error == std::errc::file_exists) return path + " exists; give --force (-f) to replace it";
  if (error == std::errc::no_such_file_or_directory) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has no parent part and is reported against the current folder ".".
    return "cannot write " + path + ": the folder " + (folder.empty() ? "." : folder) + " does not exist";
  }
  if (error == std::errc::is_a_directory) return "cannot write " + path + ": it is a folder";
  return "cannot write " + path + ": " + error.message();
}

}  // namespace

bool is_supported_audio_path(const std::string& path) {
  const std::string ext = lower_extension(path);
  return ext == ".wav" || ext == ".flac";
}

const char* format_name(SampleFormat format) { return format == SampleFormat::Float32 ? "f32" : "s16"; }

std::expected<void, std::string> check_audio_target(const std::string& path, studio::Overwrite overwrite) {
  if (!is_supported_audio_path(path))
    return std::unexpected("unknown audio file type \"" + lower_extension(path) + "\" (use .wav or .flac)");
  // Only the target's extension and overwrite status are checked; nothing is created.
  if (auto ok = studio::check_target(path, overwrite); !ok) return std::unexpected(reason_for(path, ok.error()));
  return {};
}

std::expected<void, std::string> write_audio(const std::string& path, std::span<const float> samples, int sample_rate,
                                             int channels, SampleFormat format, studio::Overwrite overwrite) {
  const std::string ext = lower_extension(path);
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  if (ext == ".wav") {
    // WAV keeps f32 as 32-bit float.
    info.format = SF_FORMAT_WAV | (format == SampleFormat::Float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
  } else if (ext == ".flac") {
    // FLAC is always integer, so f32 is written as 24-bit PCM.
    info.format = SF_FORMAT_FLAC | (format == SampleFormat::Float32 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
  } else {
    return std::unexpected("unknown audio file type \"" + ext + "\" (use .wav or .flac)");
  }
  // An unavailable combination is rejected before any temporary file exists.
  if (!sf_format_check(&info)) return std::unexpected(std::string("this audio format is not available"));

  auto temporary = studio::TemporaryFile::beside(path, overwrite);
  if (!temporary) return std::unexpected(reason_for(path, temporary.error()));
  // SF_FALSE leaves the descriptor open after sf_close, so the temporary keeps ownership of it.
  SNDFILE* file = sf_open_fd(temporary->descriptor(), SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) return std::unexpected("cannot write " + path + ": " + sf_strerror(nullptr));
  // Integer formats: clip rather than wrap anything at or beyond full scale.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // No PEAK chunk: it carries the time of writing, and the same render should give the
  // same file byte for byte.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // Integer division drops a trailing partial frame: 11 samples in stereo give 5 frames.
  const sf_count_t frames = static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels));
  const sf_count_t written = sf_writef_float(file, samples.data(), frames);
  // The error text is read while the handle is still valid, before sf_close releases it.
  const std::string reason = sf_strerror(file);
  const int closed = sf_close(file);
  // On failure the temporary file goes with `temporary`; the target was never touched.
  if (written != frames || closed != 0) return std::unexpected("cannot write " + path + ": " + reason);
  // The target is replaced only now, after a complete write and a clean close.
  if (auto committed = temporary->commit(); !committed) return std::unexpected(reason_for(path, committed.error()));
  return {};
}

}  // namespace velmora::cli
