/*
 * Finds the piano key a recording's file name names, and reads a recording into one mono sample
 * list. key_in_file_name drops the folder and everything from the first dot, then tries key_at at
 * the name's start and after each separator. key_at takes either a letter A–G with an optional '#'
 * or 'b' and one digit, or a run of digits, and passes that text to params::parse_key for the MIDI
 * number. read_recording checks the path, opens it with libsndfile, and averages each frame's
 * channels in blocks of 4096 frames, up to kLongestRecordingSeconds.
 */
#include "cli/measure_input.hpp"

#include <sndfile.h>

#include <cctype>
#include <filesystem>
#include <memory>

#include "params/piano_key.hpp"

namespace velmora::cli {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Anything isalnum rejects counts as a separator, so '_', '-' and ' ' each let a key start right
// after them.
bool is_separator(char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }

// The key written at the start of `text`, if any.
std::optional<std::uint8_t> key_at(std::string_view text) {
  std::size_t length = 0;
  // Note letters match in either case, so "eb4" reads as E flat 4. The text is never empty here,
  // because key_in_file_name only passes suffixes that start inside the name.
  const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (first >= 'A' && first <= 'G') {
    length = 1;
    if (length < text.size() && (text[length] == '#' || text[length] == 'b')) ++length;
    // A note name needs exactly one octave digit after the letter and accidental, so "Eb" or "Ebx"
    // yields no key.
    if (length >= text.size() || !is_digit(text[length])) return std::nullopt;
    ++length;
  } else if (is_digit(text[0])) {
    while (length < text.size() && is_digit(text[length])) ++length;
  } else {
    return std::nullopt;
  }
  // One more digit rejects the match, so "A10" or "1234" is not cut short and read as a key.
  if (length < text.size() && is_digit(text[length])) return std::nullopt;
  const auto key = params::parse_key(text.substr(0, length));
  // parse_key decides what counts as a real key; anything it rejects yields no key here, and the
  // scan moves on to the next separator.
  if (!key) return std::nullopt;
  return key->midi();
}

}  // namespace

std::optional<std::uint8_t> key_in_file_name(std::string_view path) {
  std::string name = std::filesystem::path(path).filename().string();
  // Only the part before the first dot is scanned, so "A0v10.ogg" becomes "A0v10". A dot at
  // position 0 leaves the name whole.
  if (const std::size_t dot = name.find('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Candidates start only at position 0 or right after a separator. In "piano_Eb4", position 6
    // follows '_' and yields Eb4. In "take12", only position 0 is tried, and 't' is no key.
    if (i > 0 && !is_separator(name[i - 1])) continue;
    // The first position that names a key wins; later ones are not looked at.
    if (auto key = key_at(std::string_view(name).substr(i))) return key;
  }
  return std::nullopt;
}

std::expected<Recording, std::string> read_recording(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return std::unexpected("cannot read it: " + error.message());
  if (!std::filesystem::is_regular_file(status)) return std::unexpected(std::string("not a regular file"));
  SF_INFO info{};
  // The unique_ptr closes the libsndfile handle on every return path below.
  const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
  if (!file)
    return std::unexpected(std::string("not a sound file that can be read (WAV, FLAC or OGG Vorbis): ") +
                           sf_strerror(nullptr));
  // A sample rate below 1000 Hz counts as unusable, like a file with no channels.
  if (info.channels < 1 || info.samplerate < 1000) return std::unexpected(std::string("no usable sound in it"));
  Recording recording;
  recording.sample_rate = info.samplerate;
  recording.channels = info.channels;
  // For example, 120 s at 44100 Hz allows at most 5,292,000 frames.
  const auto longest = static_cast<sf_count_t>(kLongestRecordingSeconds * info.samplerate);
  // When libsndfile reports no frame count, up to the limit is asked for, and the loop stops once
  // reads return nothing.
  const sf_count_t frames = info.frames > 0 ? std::min(info.frames, longest) : longest;
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> block(4096 * channels);
  recording.mono.reserve(static_cast<std::size_t>(frames));
  sf_count_t left = frames;
  while (left > 0) {
    const sf_count_t wanted = std::min<sf_count_t>(4096, left);
    const sf_count_t got = sf_readf_float(file.get(), block.data(), wanted);
    // A short or failing read ends the loop; sf_error below tells a read error apart from the end
    // of the file.
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < channels; ++c) sum += block[static_cast<std::size_t>(i) * channels + c];
      // For example, a stereo frame (0.5, -0.1) becomes 0.2.
      recording.mono.push_back(sum / static_cast<float>(channels));
    }
    left -= got;
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR)
    return std::unexpected(std::string("cannot read its sound: ") + sf_strerror(file.get()));
  return recording;
}

}  // namespace velmora::cli
