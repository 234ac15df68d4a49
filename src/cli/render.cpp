/*
 * Implements the render command: the constructor binds each option to a text field, check turns
 * those fields into either key-strike settings in options_ or MIDI-file settings in midi_options_,
 * and run writes the sound. check must run before run, which reads only these converted settings.
 * For keys, run loads the instrument, turns the presses, the optional release and the pedal into
 * time-stamped events, has perform render them and writes the result; a MIDI file goes to
 * render_midi instead.
 */
#include "cli/render.hpp"

#include <algorithm>
#include <cstdio>

#include "cli/engine_report.hpp"
#include "cli/instrument_input.hpp"
#include "cli/performance.hpp"
#include "core/limits.hpp"
#include "studio/default_instrument.hpp"

namespace velmora::cli {

namespace {

// This is the upper bound for --seconds; the lower bound, above 0, is checked in check.
constexpr double kMaxSeconds = 120.0;

std::unique_ptr<Command> define(CLI::App& subcommand) { return std::make_unique<RenderCommand>(subcommand); }

// With no path, the built-in instrument is played; a load failure is passed on as its message
// text.
std::expected<studio::PianoFile, std::string> instrument_of(const std::optional<std::string>& path) {
  if (!path) return studio::default_instrument();
  auto file = load_instrument_argument(*path);
  if (!file) return std::unexpected(file.error().message());
  return *file;
}

}  // namespace

extern const Verb render_verb{"render", "strike a key, a chord or every key, or play a MIDI file, and write the sound",
                              define};

// Option pointers are kept so check can ask whether an option was actually given, since the text
// fields start with defaults such as "0.8" that look the same as typed values.
RenderCommand::RenderCommand(CLI::App& sub) : app_(&sub) {
  sub.footer(
      "KEY is a note name (C4, F#2, Bb5) or a MIDI number (21..108). Give exactly one of --note, --chord,\n"
      "--all-keys and --midi. In a chord a key may carry its own velocity (60:0.5); velocity 0 presses the key\n"
      "without striking it, so its strings ring in sympathy with the others. A MIDI file plays every channel\n"
      "with its tempo map, its notes and the sustain (64), sostenuto (66) and soft (67) pedals.");
  note_option_ = sub.add_option("--note", note_, "the key to strike")->type_name("KEY");
  chord_option_ =
      sub.add_option("--chord", chord_, "keys to strike together, comma-separated")->type_name("KEY[:VEL],...");
  sub.add_flag("--all-keys", all_keys_, "strike all 88 keys at once");
  sub.add_option("--midi", midi_, "play a Standard MIDI File (format 0 or 1, at most 16 MiB)")->type_name("FILE.mid");
  sub.add_option("--tail", tail_,
                 "with --midi: seconds of sound after the last event, 0 to 600 (default: until the sound has "
                 "stayed below -90 dBFS for 0.5 s, at most 30 s)")
      ->type_name("S");
  sub.add_option("--velocity", velocity_, "strike velocity, 0 to 1 (default 0.8)")->type_name("V");
  sub.add_option("--seconds", seconds_, "length of the sound, above 0 and at most 120 (default 4)")->type_name("S");
  release_option_ = sub.add_option("--release", release_,
                                   "time from the start at which struck keys are released, 0 or more "
                                   "(default: held to the end)")
                        ->type_name("S");
  sub.add_option("--sample-rate", sample_rate_, "sample rate in hertz, 8000 to 384000 (default 48000)")
      ->type_name("HZ");
  sub.add_flag("--sustain-pedal", options_.sustain_pedal, "hold the sustain pedal down throughout");
  sub.add_option("--threads", threads_, "voice workers, 0 to 256 (default 0: render on one thread)")->type_name("N");
  sub.add_option("--format", format_, "samples: f32 (32-bit float; 24-bit in FLAC) or s16 (default f32)")
      ->type_name("f32|s16");
  out_option_ = sub.add_option("--out", out_,
                               "the sound file, .wav or .flac (default note.wav, chord.wav or all-keys.wav; with "
                               "--midi, the MIDI file's name with .wav)")
                    ->type_name("FILE");
  sub.add_flag("-f,--force", options_.force, "replace the sound file when it exists");
  instrument_option_ =
      sub.add_option("--instrument", instrument_,
                     "instrument file to play, - for standard input (default: the built-in instrument)")
          ->type_name("FILE.piano.json");
}

std::expected<void, UsageError> RenderCommand::check() {
  const bool note = note_option_->count() > 0;
  const bool chord = chord_option_->count() > 0;
  const bool midi = app_->count("--midi") > 0;
  // Exactly one of the four sources is allowed; "--note C4 --midi a.mid" counts 2 and fails.
  if ((note ? 1 : 0) + (chord ? 1 : 0) + (all_keys_ ? 1 : 0) + (midi ? 1 : 0) != 1)
    return usage_error("render", "give exactly one of --note, --chord, --all-keys or --midi");

  // The velocity is parsed even with --midi, where the default "0.8" always passes; a typed
  // --velocity is refused further down.
  auto velocity = velocity_of("--velocity", velocity_);
  if (!velocity) return std::unexpected(velocity.error());
  if (note) {
    auto midi = key_of("--note", note_);
    if (!midi) return std::unexpected(midi.error());
    options_.keys.push_back({*midi, *velocity});
  } else if (chord) {
    auto keys = chord_of("--chord", chord_, *velocity);
    if (!keys) return std::unexpected(keys.error());
    options_.keys = std::move(*keys);
  } else if (all_keys_) {
    for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi)
      options_.keys.push_back({static_cast<std::uint8_t>(midi), *velocity});
  }

  // --seconds is parsed even with --midi, from its default "4" when not given, so a bad value
  // fails before the --midi check.
  const auto seconds = number_of(seconds_);
  if (!seconds || *seconds <= 0.0 || *seconds > kMaxSeconds)
    return usage_error("--seconds", "expected seconds above 0, at most 120, got " + in_quotes(seconds_));
  options_.seconds = *seconds;
  // Without --release, release stays empty and the struck keys are held to the end.
  if (release_option_->count() > 0) {
    const auto release = number_of(release_);
    if (!release || *release < 0.0)
      return usage_error("--release", "expected seconds from 0, got " + in_quotes(release_));
    options_.release = *release;
  }
  auto rate = sample_rate_of("--sample-rate", sample_rate_);
  if (!rate) return std::unexpected(rate.error());
  options_.sample_rate = *rate;
  const auto threads = integer_of(threads_);
  if (!threads || *threads < 0 || *threads > 256)
    return usage_error("--threads", "expected a worker count from 0 to 256, got " + in_quotes(threads_));
  options_.threads = static_cast<unsigned>(*threads);
  auto format = sample_format_of("--format", format_);
  if (!format) return std::unexpected(format.error());
  options_.format = *format;
  // Without --out the name follows the source: chord.wav, all-keys.wav, otherwise note.wav; for
  // --midi this default is replaced below.
  if (out_option_->count() > 0) {
    if (!is_supported_audio_path(out_))
      return usage_error("--out", "expected a .wav or .flac file name, got " + in_quotes(out_));
    options_.out = out_;
  } else {
    options_.out = chord ? "chord.wav" : all_keys_ ? "all-keys.wav" : "note.wav";
  }
  if (instrument_option_->count() > 0) options_.instrument = instrument_;
  // The key path ends here, and --tail is refused because it applies only to a MIDI file.
  if (!midi) {
    if (app_->count("--tail") > 0) return usage_error("--tail", "only with --midi");
    return {};
  }
  // These are refused by count, not by value, so "--velocity 0.8 --midi a.mid" fails even though
  // 0.8 is the default.
  for (const char* keys_only : {"--velocity", "--seconds", "--release", "--sustain-pedal"}) {
    if (app_->count(keys_only) > 0) return usage_error(keys_only, "cannot be used with --midi");
  }
  MidiRenderOptions played{.midi = midi_,
                           .tail = std::nullopt,
                           .sample_rate = options_.sample_rate,
                           .threads = options_.threads,
                           .format = options_.format,
                           .out = out_option_->count() > 0 ? options_.out : default_midi_output(midi_),
                           .instrument = options_.instrument,
                           .overwrite = overwrite()};
  // When --tail is absent, tail stays empty; when present it must lie from 0 to kMaxTailSeconds.
  if (app_->count("--tail") > 0) {
    const auto tail = number_of(tail_);
    if (!tail || *tail < 0.0 || *tail > kMaxTailSeconds)
      return usage_error("--tail", "expected seconds from 0 to 600, got " + in_quotes(tail_));
    played.tail = *tail;
  }
  midi_options_ = std::move(played);
  return {};
}

int RenderCommand::run() {
  // Before any work: a render that cannot be written is not worth starting.
  const std::string& out = midi_options_ ? midi_options_->out : options_.out;
  if (auto target = check_audio_target(out, overwrite()); !target) {
    std::fprintf(stderr, "velmora: %s\n", target.error().c_str());
    return 1;
  }
  if (midi_options_) return render_midi(*midi_options_);
  const RenderOptions& options = options_;
  auto instrument = instrument_of(options.instrument);
  if (!instrument) {
    std::fprintf(stderr, "velmora: %s\n", instrument.error().c_str());
    return 1;
  }
  // The keys list is never empty here, since exactly one key source passed check; the warning
  // fires only when each key has velocity 0.
  if (std::none_of(options.keys.begin(), options.keys.end(), [](const KeyPress& key) { return key.velocity > 0.0f; }))
    std::fputs("velmora: warning: every key is pressed with velocity 0, so nothing is struck\n", stderr);
  Performance performance{
      .sample_rate = options.sample_rate, .threads = options.threads, .seconds = options.seconds, .events = {}};
  std::vector<Event>& events = performance.events;
  // The pedal-down is queued before the presses at 0 s, and perform's stable sort keeps that
  // order, so the pedal is already down when the keys strike.
  if (options.sustain_pedal) events.push_back({0.0, Event::Kind::PedalDown, {}});
  for (const KeyPress& key : options.keys) events.push_back({0.0, Event::Kind::Press, key});
  if (options.release) {
    // Silently pressed keys stay down: they are there to ring in sympathy.
    for (const KeyPress& key : options.keys)
      if (key.velocity > 0.0f) events.push_back({*options.release, Event::Kind::Release, key});
  }
  auto sound = perform(*instrument, std::move(performance));
  if (!sound) {
    std::fprintf(stderr, "velmora: %s\n", sound.error().c_str());
    return 1;
  }
  warn_if_silent(*sound);
  // perform returns interleaved stereo, hence 2 channels.
  auto written = write_audio(options.out, *sound, options.sample_rate, 2, options.format, overwrite());
  if (!written) {
    std::fprintf(stderr, "velmora: %s\n", written.error().c_str());
    return 1;
  }
  // The frame count is half the sample count because the samples are interleaved stereo.
  print_written(options.out, sound->size() / 2, options.sample_rate, options.format);
  return 0;
}

}  // namespace velmora::cli
