// `velmora play`: the live instrument without a window, as a sound module. It opens the
// sound output, builds the engine for the instrument and sends it the instrument's
// settings, then runs the live control loop (a MIDI controller looked for, connected and
// played; the sound output kept alive) until SIGINT or SIGTERM, and prints the callback
// timing summary.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "audio/audio_session.hpp"
#include "audio/voice_cores.hpp"
#include "cli/arguments.hpp"
#include "cli/instrument_input.hpp"
#include "cli/stop_signals.hpp"
#include "live/channel.hpp"
#include "live/control.hpp"
#include "live/health.hpp"
#include "live/midi_link.hpp"
#include "live/studio_command.hpp"
#include "live/studio_commands.hpp"
#include "studio/decay.hpp"
#include "studio/silent_keys.hpp"
#include "studio/default_instrument.hpp"
#include "studio/live.hpp"

namespace velmora::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long long kLowestPeriod = 16;
constexpr long long kHighestPeriod = 8192;
constexpr auto kTickPeriod = std::chrono::milliseconds(50);
// How long the instrument's settings may take to reach the engine before play begins.
constexpr auto kSettingsDeadline = std::chrono::seconds(5);

class PlayCommand final : public Command {
 public:
  explicit PlayCommand(CLI::App& sub) {
    sub.footer(
        "Plays until Ctrl-C or SIGTERM, then prints how long the sound callbacks took. A MIDI controller is\n"
        "looked for every 2 s and connected as soon as one appears (the first port `velmora midi --list` shows).");
    instrument_option_ =
        sub.add_option("--instrument", instrument_text_,
                       "instrument file to play, - for standard input (default: the built-in instrument)")
            ->type_name("FILE.piano.json");
    sub.add_option("--period", period_text_,
                   "frames per sound period to ask the device for, 16 to 8192 (default 128; the device may "
                   "choose the nearest size it allows)")
        ->type_name("FRAMES");
  }

  // The parser (and with it every option) is gone when the command runs: what `run`
  // needs is taken from it here.
  std::expected<void, UsageError> check() override {
    if (instrument_option_->count() > 0) instrument_ = instrument_text_;
    if (period_text_.empty()) return {};
    const auto period = integer_of(period_text_);
    if (!period || *period < kLowestPeriod || *period > kHighestPeriod) {
      return usage_error("--period", "expected a whole number of frames from 16 to 8192, got " +
                                         in_quotes(period_text_));
    }
    period_ = static_cast<std::uint32_t>(*period);
    return {};
  }

  int run() override {
    StopSignals signals;

    auto file = instrument();
    if (!file) {
      std::fprintf(stderr, "velmora: %s\n", file.error().c_str());
      return 1;
    }
    const params::Tuning tuning{};
    audio::SessionOptions options;
    options.output.period_frames = period_;
    auto session = audio::AudioSession::start_with_decays(tuning, studio::decay_table(*file),
                                                          audio::VoiceCores::all(), std::move(options));
    if (!session) {
      std::fprintf(stderr, "velmora: could not open the sound output: %s\n", session.error().message().c_str());
      return 1;
    }
    for (const studio::SilentKey& key : studio::silent_keys(*file, tuning, session->sample_rate()))
      std::fprintf(stderr, "velmora: %s\n", studio::silent_key_line(key).c_str());
    send_instrument(*session, *file, tuning);

    // No studio runs here: the command channel's sender goes at once and the loop finds
    // the channel empty.
    live::Receiver<live::StudioCommand> commands = live::make_channel<live::StudioCommand>().receiver;
    std::optional<live::LiveControl> control;
    control.emplace(live::MidiLink::watching(std::nullopt, std::nullopt, Clock::now()), std::move(commands));
    std::fprintf(stderr, "velmora: playing %s; Ctrl-C stops\n", shown_name().c_str());

    while (!signals.requested()) {
      control->tick(*session, Clock::now());
      std::this_thread::sleep_for(kTickPeriod);
    }
    std::fprintf(stderr, "%s\n", live::health::timing_summary(session->timing_report(), session->voice_cores()).c_str());
    control.reset();  // the MIDI port closes before the sound stops
    return 0;
  }

 private:
  std::expected<studio::PianoFile, std::string> instrument() const {
    if (!instrument_) return studio::default_instrument();
    auto file = load_instrument_argument(*instrument_);
    if (!file) return std::unexpected(file.error().message());
    return *file;
  }

  std::string shown_name() const {
    if (!instrument_) return "the built-in instrument";
    return *instrument_ == "-" ? "the instrument from standard input" : in_quotes(*instrument_);
  }

  // The instrument's whole setting list, waiting until the engine has taken it all (a
  // few rings' worth) so that the first note sounds like the instrument.
  void send_instrument(audio::AudioSession& session, const studio::PianoFile& file,
                       const params::Tuning& tuning) const {
    std::optional<std::filesystem::path> path;
    if (instrument_ && *instrument_ != "-") path = *instrument_;
    const studio::LiveState state = studio::LiveState::from_file(file, path, tuning, session.sample_rate());
    live::studio_commands::apply_studio_commands(session, state.commands());
    const auto deadline = Clock::now() + kSettingsDeadline;
    while (session.replay_waiting() > 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      session.feed_replay();
    }
  }

  std::string instrument_text_;
  CLI::Option* instrument_option_ = nullptr;
  std::optional<std::string> instrument_;  // nothing: the built-in instrument
  std::string period_text_;
  std::optional<std::uint32_t> period_ = audio::kDefaultPeriodFrames;
};

std::unique_ptr<Command> define(CLI::App& subcommand) { return std::make_unique<PlayCommand>(subcommand); }

}  // namespace

extern const Verb play_verb{"play", "play the instrument live from a MIDI controller until Ctrl-C, without a window",
                            define};

}  // namespace velmora::cli
