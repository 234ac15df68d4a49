// `velmora check`: loads an instrument file and says what is in it.
#include <cstdio>

#include "cli/arguments.hpp"
#include "cli/instrument_input.hpp"
#include "core/limits.hpp"
#include "studio/decay.hpp"

namespace velmora::cli {

namespace {

class CheckCommand final : public Command {
 public:
  explicit CheckCommand(CLI::App& sub) {
    path_option_ = sub.add_option("file", path_, "the instrument file to check, - for standard input")
                       ->type_name("FILE.piano.json");
  }

  std::expected<void, UsageError> check() override {
    if (path_option_->count() == 0) return usage_error("check", "needs an instrument file");
    return {};
  }

  int run() override {
    auto file = load_instrument_argument(path_);
    if (!file) {
      std::fprintf(stderr, "velmora: %s\n", file.error().message().c_str());
      return 1;
    }
    const auto table = studio::decay_table(*file);
    int in_force = 0;
    for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi)
      in_force += studio::overrides_designed_loss(table, midi) ? 1 : 0;
    std::printf("%s: %zu strings overridden, %zu groups, %d decay blocks in force\n",
                file->name ? file->name->c_str() : "(unnamed)", file->strings.size(), file->groups.size(), in_force);
    return 0;
  }

 private:
  std::string path_;
  CLI::Option* path_option_ = nullptr;
};

std::unique_ptr<Command> define(CLI::App& subcommand) { return std::make_unique<CheckCommand>(subcommand); }

}  // namespace

extern const Verb check_verb{"check", "load an instrument file and report what is in it", define};

}  // namespace velmora::cli
