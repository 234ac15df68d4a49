/*
 * Turns the arguments after the program name into one Invocation, or into a UsageError that names
 * the argument at fault. parse_arguments reads the subcommand from the first argument and hands a
 * Cursor over the rest to that command's parser. Each parser takes arguments in order, converts
 * values with small helpers that accept only the whole text within a fixed range, and returns at
 * the first problem. The render parser keeps the raw --note and --chord text until every option is
 * read, so --velocity applies wherever it appears on the line.
 */
#include "cli/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/limits.hpp"
#include "params/piano_key.hpp"

namespace velmora::cli {

namespace {

using Result = std::expected<Invocation, UsageError>;

// Every message has the form "argument: problem", so fail("--threads", "needs a value") reads
// "--threads: needs a value".
std::unexpected<UsageError> fail(std::string_view argument, std::string_view problem) {
  return std::unexpected(UsageError{std::string(argument) + ": " + std::string(problem)});
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// std::from_chars must consume the whole text, so "1.5x" stops at 'x' and is rejected, and so is a
// leading space or plus sign; infinities and NaN are refused by the isfinite test.
std::optional<double> number_of(std::string_view text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The same whole-text rule applies, so "44100.0" is rejected at the dot; a value beyond long long
// gives result_out_of_range and is rejected too.
std::optional<long long> integer_of(std::string_view text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::expected<float, UsageError> velocity_of(std::string_view argument, std::string_view text) {
  const auto v = number_of(text);
  // Both ends are inclusive: "0" and "1" pass, "1.01" and "-0.1" fail.
  if (!v || *v < 0.0 || *v > 1.0) return fail(argument, "expected a velocity from 0 to 1, got " + quoted(text));
  return static_cast<float>(*v);
}

std::expected<std::uint8_t, UsageError> key_of(std::string_view argument, std::string_view text) {
  // Whatever params::parse_key rejects becomes a usage error; an accepted key is reduced to its
  // MIDI number.
  const auto key = params::parse_key(text);
  if (!key) return fail(argument, "expected a piano key (A0..C8 or MIDI 21..108), got " + quoted(text));
  return key->midi();
}

// "48,52:0.6,55,60:0": keys with optional velocities.
std::expected<std::vector<KeyPress>, UsageError> chord_of(std::string_view text, float velocity) {
  // For "48,52:0.6" the first pass finds the comma at 2, item "48" has no colon and gets the
  // default velocity; remove_prefix(3) leaves "52:0.6", which has no comma, so key "52" takes
  // velocity 0.6 and the loop ends. Repeated keys are kept as separate presses.
  std::vector<KeyPress> keys;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t colon = item.find(':');
    auto midi = key_of("--chord", item.substr(0, colon));
    if (!midi) return std::unexpected(midi.error());
    KeyPress press{*midi, velocity};
    if (colon != std::string_view::npos) {
      auto v = velocity_of("--chord", item.substr(colon + 1));
      if (!v) return std::unexpected(v.error());
      press.velocity = *v;
    }
    keys.push_back(press);
    // The last item has no comma after it, so the loop stops before remove_prefix would be given
    // npos + 1.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return keys;
}

std::expected<int, UsageError> sample_rate_of(std::string_view text) {
  const auto rate = integer_of(text);
  // Only whole numbers are accepted, because integer_of stops at a decimal point.
  if (!rate || *rate < 8000 || *rate > 384000)
    return fail("--sample-rate", "expected a whole number of hertz from 8000 to 384000, got " + quoted(text));
  return static_cast<int>(*rate);
}

// Walks the arguments after the subcommand, handing each option and its value over.
class Cursor {
 public:
  // Only a view of the arguments is held, so the strings must outlive the Cursor.
  explicit Cursor(std::span<const std::string_view> args) : args_(args) {}
  bool done() const { return next_ >= args_.size(); }
  // No bounds check is made here; every caller tests done() or goes through value_for first.
  std::string_view take() { return args_[next_++]; }
  // The next argument is taken as the value whatever it looks like, so "--out --seconds" stores
  // "--seconds" as the file name.
  std::expected<std::string_view, UsageError> value_for(std::string_view option) {
    if (done()) return fail(option, "needs a value");
    return take();
  }

 private:
  std::span<const std::string_view> args_;
  std::size_t next_ = 0;
};

// Flags set their field at once; valued options are checked against kValued before their value is
// read, so an unknown option is reported under its own name. When an option is given twice, the
// later value wins.
Result parse_render(Cursor cursor) {
  RenderOptions options;
  // This default of 0.8 applies to --note, to --all-keys and to chord keys that carry no ":VEL" of
  // their own.
  float velocity = 0.8f;
  std::optional<std::string_view> note, chord;
  bool all_keys = false;
  while (!cursor.done()) {
    const std::string_view option = cursor.take();
    if (option == "--sustain-pedal") {
      options.sustain_pedal = true;
      continue;
    }
    if (option == "--all-keys") {
      all_keys = true;
      continue;
    }
    static constexpr std::string_view kValued[] = {"--note",    "--chord",  "--velocity", "--seconds", "--release",
                                                   "--sample-rate", "--threads", "--format", "--out", "--instrument"};
    if (std::find(std::begin(kValued), std::end(kValued), option) == std::end(kValued))
      return fail(option, "unknown option for render");
    auto value = cursor.value_for(option);
    if (!value) return std::unexpected(value.error());
    if (option == "--note") {
      note = *value;
    } else if (option == "--chord") {
      chord = *value;
    } else if (option == "--velocity") {
      auto v = velocity_of(option, *value);
      if (!v) return std::unexpected(v.error());
      velocity = *v;
    } else if (option == "--seconds") {
      const auto s = number_of(*value);
      if (!s || *s <= 0.0 || *s > 120.0) return fail(option, "expected seconds above 0, at most 120, got " + quoted(*value));
      options.seconds = *s;
    } else if (option == "--release") {
      const auto s = number_of(*value);
      if (!s || *s < 0.0) return fail(option, "expected seconds from 0, got " + quoted(*value));
      options.release = *s;
    } else if (option == "--sample-rate") {
      auto rate = sample_rate_of(*value);
      if (!rate) return std::unexpected(rate.error());
      options.sample_rate = *rate;
    } else if (option == "--threads") {
      const auto n = integer_of(*value);
      if (!n || *n < 0 || *n > 256) return fail(option, "expected a worker count from 0 to 256, got " + quoted(*value));
      options.threads = static_cast<unsigned>(*n);
    } else if (option == "--format") {
      if (*value == "f32") {
        options.format = SampleFormat::Float32;
      } else if (*value == "s16") {
        options.format = SampleFormat::Int16;
      } else {
        return fail(option, "expected f32 or s16, got " + quoted(*value));
      }
    } else if (option == "--out") {
      if (!is_supported_audio_path(std::string(*value)))
        return fail(option, "expected a .wav or .flac file name, got " + quoted(*value));
      options.out = std::string(*value);
    } else {
      options.instrument = std::string(*value);
    }
  }
  // Exactly one key source is required: "--note C4 --all-keys" counts 2 and fails, and giving none
  // counts 0 and fails.
  const int sources = (note ? 1 : 0) + (chord ? 1 : 0) + (all_keys ? 1 : 0);
  if (sources != 1) return fail("render", "give exactly one of --note, --chord or --all-keys");
  if (note) {
    auto midi = key_of("--note", *note);
    if (!midi) return std::unexpected(midi.error());
    options.keys.push_back({*midi, velocity});
  } else if (chord) {
    auto keys = chord_of(*chord, velocity);
    if (!keys) return std::unexpected(keys.error());
    options.keys = std::move(*keys);
  } else {
    // Both ends of kLowestMidi..kHighestMidi are pressed, each at the shared velocity.
    for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi)
      options.keys.push_back({static_cast<std::uint8_t>(midi), velocity});
  }
  return options;
}

// check takes exactly one argument, the instrument file; a second argument is reported by name.
Result parse_check(Cursor cursor) {
  if (cursor.done()) return fail("check", "needs an instrument file");
  CheckOptions options{std::string(cursor.take())};
  if (!cursor.done()) return fail(cursor.take(), "unexpected argument for check");
  return options;
}

// Zero or one path is accepted; with none, path stays empty.
Result parse_export(Cursor cursor) {
  ExportOptions options;
  if (!cursor.done()) options.path = std::string(cursor.take());
  if (!cursor.done()) return fail(cursor.take(), "unexpected argument for export-default");
  return options;
}

Result parse_demo(Cursor cursor) {
  DemoOptions options;
  while (!cursor.done()) {
    const std::string_view option = cursor.take();
    if (option != "--out" && option != "--sample-rate") return fail(option, "unknown option for demo");
    auto value = cursor.value_for(option);
    if (!value) return std::unexpected(value.error());
    if (option == "--out") {
      if (!is_supported_audio_path(std::string(*value)))
        return fail(option, "expected a .wav or .flac file name, got " + quoted(*value));
      options.out = std::string(*value);
    } else {
      auto rate = sample_rate_of(*value);
      if (!rate) return std::unexpected(rate.error());
      options.sample_rate = *rate;
    }
  }
  return options;
}

}  // namespace

std::expected<Invocation, UsageError> parse_arguments(std::span<const std::string_view> args) {
  // An empty list is an error and is never treated as help.
  if (args.empty()) return fail("velmora", "needs a command (render, check, export-default, demo or help)");
  const std::string_view command = args.front();
  // subspan(1) drops the command name, so each parser sees only its own arguments.
  Cursor rest(args.subspan(1));
  if (command == "render") return parse_render(rest);
  if (command == "check") return parse_check(rest);
  if (command == "export-default") return parse_export(rest);
  if (command == "demo") return parse_demo(rest);
  // Help has three spellings and ignores any arguments after it.
  if (command == "help" || command == "--help" || command == "-h") return HelpOptions{};
  return fail(command, "unknown command (render, check, export-default, demo or help)");
}

// The text is a string literal, so the returned view stays valid for the whole run.
std::string_view usage_text() {
  return "usage:\n"
         "  velmora render (--note KEY | --chord KEY[:VEL],... | --all-keys) [--velocity V]\n"
         "                 [--seconds S] [--release S] [--sample-rate HZ] [--sustain-pedal]\n"
         "                 [--threads N] [--format f32|s16] [--out FILE.wav|FILE.flac]\n"
         "                 [--instrument FILE.piano.json]\n"
         "  velmora check FILE.piano.json\n"
         "  velmora export-default [PATH]\n"
         "  velmora demo [--out FILE] [--sample-rate HZ]\n"
         "KEY is a note name (C4, F#2, Bb5) or a MIDI number (21..108); velocity 0 in a chord\n"
         "presses the key silently so its strings ring in sympathy.\n";
}

}  // namespace velmora::cli
