// `velmora serve`: the whole application without its window. The instrument plays on
// the sound output, a MIDI controller is watched for as in the application, and the
// studio page is served on 127.0.0.1; its address, with the launch's access token, is
// printed once on standard output for the user who started it. Ctrl-C or SIGTERM stops
// it with the callback timing summary.
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/arguments.hpp"
#include "cli/instrument_input.hpp"
#include "cli/stop_signals.hpp"
#include "live/error_chain.hpp"
#include "studio/default_instrument.hpp"
#include "studio/live_session.hpp"

namespace velmora::cli {

namespace {

class ServeCommand final : public Command {
 public:
  explicit ServeCommand(CLI::App& sub) {
    sub.footer(
        "Plays like the application: the sound output at its default rate, MIDI controllers on any channel.\n"
        "The studio page's address carries this launch's access token: open it in a browser on this machine.\n"
        "Edits change what plays; the page saves to the instrument file (without --instrument there is none).\n"
        "Ctrl-C or SIGTERM stops it.");
    instrument_option_ = sub.add_option("--instrument", instrument_,
                                        "instrument file to play and save to, - for standard input (default: the "
                                        "built-in instrument, with nowhere to save)")
                             ->type_name("FILE.piano.json");
    port_option_ = sub.add_option("--port", port_text_,
                                  "the studio's port on 127.0.0.1 when it is free, else any free one; 0: any "
                                  "free one (default 7879)")
                       ->type_name("N");
  }

  // The parser and its options are gone by the time the command runs: what `run`
  // needs of them is read here.
  std::expected<void, UsageError> check() override {
    instrument_given_ = instrument_option_->count() > 0;
    if (port_option_->count() > 0) {
      const auto port = integer_of(port_text_);
      if (!port || *port < 0 || *port > 65535)
        return usage_error("--port", "expected a port number from 0 to 65535, got " + in_quotes(port_text_));
      port_ = static_cast<std::uint16_t>(*port);
    }
    return {};
  }

  int run() override {
    StopSignals signals;
    studio::LiveSessionOptions options;
    if (port_) options.preferred_port = *port_;
    auto session = open(options);
    if (!session) {
      std::fprintf(stderr, "velmora: %s\n", session.error().text().c_str());
      return 1;
    }
    for (const studio::SilentKey& key : session->silent_keys)
      std::fprintf(stderr, "velmora: %s\n", studio::silent_key_line(key).c_str());
    std::printf("studio: %s\n", session->url().c_str());
    std::fflush(stdout);
    studio::run_control_loop(*session, signals.flag());
    std::fprintf(stderr, "%s\n", session->timing_summary().c_str());
    return 0;
  }

 private:
  // The instrument file plays and is saved to; the built-in instrument and one read
  // from standard input have nowhere to be saved.
  std::expected<studio::LiveSession, live::ErrorChain> open(const studio::LiveSessionOptions& options) const {
    if (!instrument_given_) return studio::open_live_session(studio::default_instrument(), std::nullopt, options);
    if (instrument_ != "-") return studio::open_live_session(std::filesystem::path(instrument_), options);
    auto file = load_instrument_argument(instrument_);
    if (!file)
      return std::unexpected(live::ErrorChain(file.error().message()).context("could not load standard input"));
    return studio::open_live_session(std::move(*file), std::nullopt, options);
  }

  std::string instrument_;
  std::string port_text_;
  std::optional<std::uint16_t> port_;
  bool instrument_given_ = false;
  CLI::Option* instrument_option_ = nullptr;
  CLI::Option* port_option_ = nullptr;
};

std::unique_ptr<Command> define(CLI::App& subcommand) { return std::make_unique<ServeCommand>(subcommand); }

}  // namespace

extern const Verb serve_verb{"serve", "play the instrument live and serve its studio page on 127.0.0.1", define};

}  // namespace velmora::cli
