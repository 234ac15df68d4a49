#pragma once
// The `velmora` tool as a whole: its command line parsed into one verb's command, with
// -h/--help on the tool and on every verb, --version, `velmora help [VERB]`, and every
// usage error as one line naming the argument (exit status 2).
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "cli/verb.hpp"

namespace velmora::cli {

// Where parsing ends when there is nothing to run: help or the version (status 0, the
// text for standard output) or a usage error (status 2, the text for standard error).
struct Stop {
  int status = 0;
  std::string text;
};

// The chosen verb's command, checked and ready to run. `args` are the arguments after
// the program's name.
std::expected<std::unique_ptr<Command>, Stop> parse_command_line(std::span<const std::string_view> args);

// Parses and runs; prints help, version and usage errors. Returns the exit status.
int run_command_line(std::span<const std::string_view> args);

}  // namespace velmora::cli
