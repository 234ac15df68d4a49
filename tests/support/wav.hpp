#pragma once
// Reading and writing WAV files in tests.
//
// `read_wav` takes 16-bit, 24-bit and 32-bit integer PCM and 32-bit float files (also
// in the extensible header) and returns the samples as floats in [-1, 1), interleaved.
// It accepts files whose writer never came back to fill in the sizes (a program that
// was killed while ALSA's `file` plugin recorded it): a data chunk whose size is 0 or
// runs past the end of the file is taken to end with the file.
//
// ALSA's `file` plugin labels 32-bit float data as 32-bit integer PCM; pass
// `WavLabel::Int32IsFloat` for its recordings (`VirtualCard::read_recording` does).
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace velmora::test_support {

struct Wav {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  bool is_float = false;
  std::vector<float> samples;  // interleaved

  std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
  double seconds() const { return sample_rate == 0 ? 0.0 : static_cast<double>(frames()) / sample_rate; }
  // One channel's samples.
  std::vector<float> channel(std::size_t index) const {
    std::vector<float> out;
    if (index >= channels) return out;
    out.reserve(frames());
    for (std::size_t i = index; i < samples.size(); i += channels) out.push_back(samples[i]);
    return out;
  }
};

namespace wav_detail {
inline std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline void put16(std::vector<unsigned char>& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
inline void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
}  // namespace wav_detail

enum class WavLabel { AsWritten, Int32IsFloat };

inline std::expected<Wav, std::string> read_wav(const std::filesystem::path& path,
                                                WavLabel label = WavLabel::AsWritten) {
  using namespace wav_detail;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return std::unexpected(path.string() + " is not a WAV file");
  Wav wav;
  bool have_format = false;
  std::uint16_t tag = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const unsigned char* chunk = bytes.data() + at;
    std::size_t size = u32(chunk + 4);
    const std::size_t body = at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && body + 16 <= bytes.size()) {
      tag = u16(bytes.data() + body);
      wav.channels = u16(bytes.data() + body + 2);
      wav.sample_rate = u32(bytes.data() + body + 4);
      wav.bits = u16(bytes.data() + body + 14);
      if (tag == 0xFFFE && size >= 26 && body + 26 <= bytes.size()) tag = u16(bytes.data() + body + 24);
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format || wav.channels == 0) return std::unexpected(path.string() + ": data before format");
      if (size == 0 || size == 0xFFFFFFFFu || body + size > bytes.size()) size = bytes.size() - body;
      if (label == WavLabel::Int32IsFloat && tag == 1 && wav.bits == 32) tag = 3;
      wav.is_float = tag == 3;
      if (!(tag == 1 && (wav.bits == 16 || wav.bits == 24 || wav.bits == 32)) && !(tag == 3 && wav.bits == 32))
        return std::unexpected(path.string() + ": unsupported sample format " + std::to_string(tag) + "/" +
                               std::to_string(wav.bits));
      const std::size_t width = wav.bits / 8;
      const std::size_t count = size / width;
      wav.samples.resize(count);
      const unsigned char* p = bytes.data() + body;
      for (std::size_t i = 0; i < count; ++i, p += width) {
        if (wav.is_float) {
          std::uint32_t raw = u32(p);
          std::memcpy(&wav.samples[i], &raw, 4);
        } else if (width == 2) {
          wav.samples[i] = static_cast<float>(static_cast<std::int16_t>(u16(p))) / 32768.0f;
        } else if (width == 3) {
          const std::int32_t v =
              static_cast<std::int32_t>(p[0] << 8 | p[1] << 16 | static_cast<std::uint32_t>(p[2]) << 24);
          wav.samples[i] = static_cast<float>(v / 256) / 8388608.0f;
        } else {
          wav.samples[i] = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32(p))) / 2147483648.0);
        }
      }
      return wav;
    }
    at = body + size + (size & 1);
  }
  return std::unexpected(path.string() + " has no data chunk");
}

// Writes interleaved float samples as a 16-bit PCM WAV file.
inline bool write_wav16(const std::filesystem::path& path, std::span<const float> samples, std::uint32_t sample_rate,
                        std::uint16_t channels) {
  using namespace wav_detail;
  std::vector<unsigned char> out;
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put32(out, 36 + data_bytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(out, 16);
  put16(out, 1);
  put16(out, channels);
  put32(out, sample_rate);
  put32(out, sample_rate * channels * 2);
  put16(out, static_cast<std::uint16_t>(channels * 2));
  put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put32(out, data_bytes);
  for (float x : samples) {
    const float scaled = x * 32768.0f;
    const float clamped = scaled > 32767.0f ? 32767.0f : (scaled < -32768.0f ? -32768.0f : scaled);
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(clamped)));
  }
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

}  // namespace velmora::test_support
