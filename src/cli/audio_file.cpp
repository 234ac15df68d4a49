#include "cli/audio_file.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace velmora::cli {

namespace {
std::string lower_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}
}  // namespace

bool is_supported_audio_path(const std::string& path) {
  const std::string ext = lower_extension(path);
  return ext == ".wav" || ext == ".flac";
}

std::expected<void, std::string> write_audio(const std::string& path, std::span<const float> samples,
                                             int sample_rate, int channels, SampleFormat format) {
  const std::string ext = lower_extension(path);
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  if (ext == ".wav") {
    info.format = SF_FORMAT_WAV | (format == SampleFormat::Float32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
  } else if (ext == ".flac") {
    info.format = SF_FORMAT_FLAC | (format == SampleFormat::Float32 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
  } else {
    return std::unexpected("unknown audio file type \"" + ext + "\" (use .wav or .flac)");
  }
  if (!sf_format_check(&info)) return std::unexpected(std::string("this audio format is not available"));

  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return std::unexpected(std::string("cannot write ") + path + ": " + sf_strerror(nullptr));
  // Integer formats: clip rather than wrap anything at or beyond full scale.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // No PEAK chunk: it carries the time of writing, and the same render should give the
  // same file byte for byte.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  const sf_count_t frames = static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels));
  const sf_count_t written = sf_writef_float(file, samples.data(), frames);
  const std::string reason = sf_strerror(file);
  const int closed = sf_close(file);
  if (written != frames || closed != 0) {
    std::remove(path.c_str());
    return std::unexpected("cannot write " + path + ": " + reason);
  }
  return {};
}

}  // namespace velmora::cli
