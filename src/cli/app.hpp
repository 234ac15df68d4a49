#pragma once
// The `velmora` tool as a whole: its command line parsed into one verb's command, with
// -h/--help on the tool and on every verb, --version, `velmora help [VERB]`, and every
// usage error as one line naming the argument (exit status 2).
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cli/verb.hpp"

namespace velmora::cli {

// Where parsing ends when there is nothing to run: help or the version (status 0, the
// text for standard output) or a usage error (status 2, the text for standard error).
struct Stop {
  int status = 0;
  std::string text;
};

// The chosen verb's command, checked and ready to run, with the parser it was declared
// on: verbs keep pointers to their CLI11 options and may read them when they run, so the
// parser lives as long as the command (and is destroyed after it).
class ParsedCommand {
 public:
  ParsedCommand(std::unique_ptr<CLI::App> parser, std::unique_ptr<Command> command)
      : parser_(std::move(parser)), command_(std::move(command)) {}
  Command* get() const { return command_.get(); }
  Command* operator->() const { return command_.get(); }
  Command& operator*() const { return *command_; }

 private:
  std::unique_ptr<CLI::App> parser_;
  std::unique_ptr<Command> command_;
};

// Parses `args`, the arguments after the program's name.
std::expected<ParsedCommand, Stop> parse_command_line(std::span<const std::string_view> args);

// Parses and runs; prints help, version and usage errors. Returns the exit status.
int run_command_line(std::span<const std::string_view> args);

}  // namespace velmora::cli
