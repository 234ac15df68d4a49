// `velmora midi --list`: the MIDI input ports the system sees, one a line, in the order
// the live instrument picks from (it connects to the first).
#include <cstdio>

#include "cli/verb.hpp"
#include "midi/error.hpp"
#include "midi/listener.hpp"

namespace velmora::cli {

namespace {

class MidiCommand final : public Command {
 public:
  explicit MidiCommand(CLI::App& sub) {
    sub.add_flag("--list", list_, "print the MIDI input ports the system sees, one a line");
  }

  std::expected<void, UsageError> check() override {
    if (!list_) return usage_error("midi", "needs --list");
    return {};
  }

  int run() override {
    auto ports = midi::MidiListener::available_ports();
    if (ports && ports->empty()) ports = std::unexpected(midi::MidiError{midi::MidiError::NoPortsAvailable{}});
    if (!ports) {
      std::fprintf(stderr, "velmora: %s\n", ports.error().message().c_str());
      return 1;
    }
    for (const std::string& port : *ports) std::printf("%s\n", port.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

 private:
  bool list_ = false;
};

std::unique_ptr<Command> define(CLI::App& subcommand) { return std::make_unique<MidiCommand>(subcommand); }

}  // namespace

extern const Verb midi_verb{"midi", "list the MIDI input ports a controller can be played through", define};

}  // namespace velmora::cli
