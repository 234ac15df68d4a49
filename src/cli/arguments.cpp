/*
 * Reads the values of command-line arguments. Each reader parses with from_chars over the whole
 * text and turns any failure into a UsageError of the form "argument: problem", quoting the given
 * text. chord_of builds on key_of and velocity_of, so a chord error carries the same message its
 * item would give alone.
 */
#include "cli/arguments.hpp"

#include <charconv>
#include <cmath>

#include "params/piano_key.hpp"

namespace velmora::cli {

std::unexpected<UsageError> usage_error(std::string_view argument, std::string_view problem) {
  return std::unexpected(UsageError{std::string(argument) + ": " + std::string(problem)});
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::optional<double> number_of(std::string_view text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  // from_chars accepts no leading whitespace or '+', so " 1" and "+1" fail.
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Trailing text such as "0.5x" fails. So do "inf" and "nan", which from_chars parses but
  // isfinite rejects.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<long long> integer_of(std::string_view text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::expected<float, UsageError> velocity_of(std::string_view argument, std::string_view text) {
  const auto v = number_of(text);
  // Both bounds are inclusive, so "0" and "1" are valid.
  if (!v || *v < 0.0 || *v > 1.0)
    return usage_error(argument, "expected a velocity from 0 to 1, got " + in_quotes(text));
  return static_cast<float>(*v);
}

std::expected<std::uint8_t, UsageError> key_of(std::string_view argument, std::string_view text) {
  const auto key = params::parse_key(text);
  if (!key) return usage_error(argument, "expected a piano key (A0..C8 or MIDI 21..108), got " + in_quotes(text));
  // Whatever form the key was given in, the result is its MIDI number.
  return key->midi();
}

std::expected<std::vector<KeyPress>, UsageError> chord_of(std::string_view argument, std::string_view text,
                                                          float velocity) {
  std::vector<KeyPress> keys;
  // Items are split on commas and each is read in turn; the first bad item ends the parse.
  // "48,52:0.6" gives 48 at the default velocity and 52 at 0.6. A trailing comma leaves an empty
  // item, which is handed to key_of.
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t colon = item.find(':');
    auto midi = key_of(argument, item.substr(0, colon));
    if (!midi) return std::unexpected(midi.error());
    KeyPress press{*midi, velocity};
    if (colon != std::string_view::npos) {
      auto v = velocity_of(argument, item.substr(colon + 1));
      if (!v) return std::unexpected(v.error());
      press.velocity = *v;
    }
    keys.push_back(press);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return keys;
}

std::expected<int, UsageError> sample_rate_of(std::string_view argument, std::string_view text) {
  const auto rate = integer_of(text);
  // The range check is inclusive, and integer_of rejects fractions such as "44100.5".
  if (!rate || *rate < kLowestSampleRate || *rate > kHighestSampleRate)
    return usage_error(argument, "expected a whole number of hertz from 8000 to 384000, got " + in_quotes(text));
  return static_cast<int>(*rate);
}

std::expected<SampleFormat, UsageError> sample_format_of(std::string_view argument, std::string_view text) {
  // The match is exact and case-sensitive, so "F32" is rejected.
  if (text == "f32") return SampleFormat::Float32;
  if (text == "s16") return SampleFormat::Int16;
  return usage_error(argument, "expected f32 or s16, got " + in_quotes(text));
}

}  // namespace velmora::cli
