// `velmora demo`: a short phrase on the built-in instrument, the sound `make run` makes.
#include <cstdio>

#include "cli/arguments.hpp"
#include "cli/engine_report.hpp"
#include "cli/performance.hpp"
#include "studio/default_instrument.hpp"

namespace velmora::cli {

namespace {

class DemoCommand final : public Command {
 public:
  explicit DemoCommand(CLI::App& sub) {
    out_option_ = sub.add_option("--out", out_, "the sound file, .wav or .flac (default demo.wav)")->type_name("FILE");
    sub.add_option("--sample-rate", sample_rate_text_, "sample rate in hertz, 8000 to 384000 (default 48000)")
        ->type_name("HZ");
    sub.add_flag("-f,--force", force_, "replace the sound file when it exists");
  }

  // Only the extension is checked at usage time; whether the target may be written is checked at
  // the start of run().
  std::expected<void, UsageError> check() override {
    if (!is_supported_audio_path(out_))
      return usage_error("--out", "expected a .wav or .flac file name, got " + in_quotes(out_));
    auto rate = sample_rate_of("--sample-rate", sample_rate_text_);
    if (!rate) return std::unexpected(rate.error());
    sample_rate_ = *rate;
    return {};
  }

  // A rolled C major chord under the pedal, a melody over it, released, and a last chord.
  int run() override {
    // The target is checked before rendering, so a refused or unwritable target fails without the
    // render's cost. Without --force an existing file is refused.
    const studio::Overwrite overwrite = force_ ? studio::Overwrite::Replace : studio::Overwrite::Refuse;
    if (auto target = check_audio_target(out_, overwrite); !target) {
      std::fprintf(stderr, "velmora: %s\n", target.error().c_str());
      return 1;
    }
    Performance performance{.sample_rate = sample_rate_, .threads = 0, .seconds = 8.0, .events = {}};
    std::vector<Event>& events = performance.events;
    // The pedal goes down first, so the rolled notes keep sounding until it lifts at 4.8 s.
    events.push_back({0.0, Event::Kind::PedalDown, {}});
    const std::uint8_t roll[] = {36, 48, 55, 64, 72};
    // Notes are 80 ms apart with velocity rising by 0.05: the fifth, MIDI 72, starts at 0.32 s
    // with velocity 0.75.
    for (std::size_t i = 0; i < std::size(roll); ++i)
      events.push_back({0.08 * static_cast<double>(i), Event::Kind::Press, {roll[i], 0.55f + 0.05f * i}});
    const std::uint8_t melody[] = {76, 79, 84, 83, 79, 81, 77, 76};
    for (std::size_t i = 0; i < std::size(melody); ++i) {
      // Melody notes start every 0.45 s from 1.0 s and each is released 0.42 s later. The eighth
      // starts at 4.15 s and is released at 4.57 s, before the roll's release at 4.6 s.
      const double at = 1.0 + 0.45 * static_cast<double>(i);
      events.push_back({at, Event::Kind::Press, {melody[i], 0.7f}});
      events.push_back({at + 0.42, Event::Kind::Release, {melody[i], 0.0f}});
    }
    for (std::uint8_t midi : roll) events.push_back({4.6, Event::Kind::Release, {midi, 0.0f}});
    events.push_back({4.8, Event::Kind::PedalUp, {}});
    const std::uint8_t last[] = {48, 60, 64, 67, 72};
    // The last chord at 5.0 s is never released and rings for the rest of the 8 s.
    for (std::uint8_t midi : last) events.push_back({5.0, Event::Kind::Press, {midi, 0.6f}});

    auto sound = perform(studio::default_instrument(), std::move(performance));
    if (!sound) {
      std::fprintf(stderr, "velmora: %s\n", sound.error().c_str());
      return 1;
    }
    // Written as two interleaved channels, so sound->size() / 2 below is the number of frames.
    auto written = write_audio(out_, *sound, sample_rate_, 2, SampleFormat::Float32, overwrite);
    if (!written) {
      std::fprintf(stderr, "velmora: %s\n", written.error().c_str());
      return 1;
    }
    print_written(out_, sound->size() / 2, sample_rate_, SampleFormat::Float32);
    return 0;
  }

 private:
  std::string out_ = "demo.wav";
  std::string sample_rate_text_ = "48000";
  int sample_rate_ = kDefaultSampleRate;
  bool force_ = false;
  CLI::Option* out_option_ = nullptr;
};

std::unique_ptr<Command> define(CLI::App& subcommand) { return std::make_unique<DemoCommand>(subcommand); }

}  // namespace

extern const Verb demo_verb{"demo", "render a short phrase on the built-in instrument", define};

}  // namespace velmora::cli
