// `velmora export-default`: writes the built-in instrument, to a file or standard output.
#include <cstdio>

#include "cli/arguments.hpp"
#include "studio/default_instrument.hpp"
#include "studio/instrument.hpp"

namespace velmora::cli {

namespace {

class ExportDefaultCommand final : public Command {
 public:
  explicit ExportDefaultCommand(CLI::App& sub) {
    path_option_ =
        sub.add_option("path", path_, "where to write it (default: standard output)")->type_name("FILE.piano.json");
    sub.add_flag("-f,--force", force_, "replace the file when it exists");
  }

  int run() override {
    // Without a path the built-in text is copied to standard output as it is; a failed flush gives
    // status 1.
    if (path_option_->count() == 0) {
      const std::string_view text = studio::default_instrument_text();
      std::fwrite(text.data(), 1, text.size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    auto saved = studio::save(path_, studio::default_instrument(),
                              force_ ? studio::Overwrite::Replace : studio::Overwrite::Refuse);
    if (!saved) {
      const auto& io = saved.error();
      // An existing file gets a hint about --force; every other error prints its own message.
      if (io.is<studio::StudioError::Io>() && io.as<studio::StudioError::Io>().source == std::errc::file_exists) {
        std::fprintf(stderr, "velmora: %s exists; give --force (-f) to replace it\n", path_.c_str());
      } else {
        std::fprintf(stderr, "velmora: %s\n", io.message().c_str());
      }
      return 1;
    }
    // The message goes to standard error, so standard output carries only instrument text.
    std::fprintf(stderr, "velmora: wrote %s: the built-in instrument\n", path_.c_str());
    return 0;
  }

 private:
  std::string path_;
  bool force_ = false;
  CLI::Option* path_option_ = nullptr;
};

std::unique_ptr<Command> define(CLI::App& subcommand) { return std::make_unique<ExportDefaultCommand>(subcommand); }

}  // namespace

extern const Verb export_default_verb{"export-default", "write the built-in instrument file", define};

}  // namespace velmora::cli
