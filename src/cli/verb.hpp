#pragma once
// The tool's subcommands ("verbs") and how they are made.
//
// Each verb lives in its own file under src/cli/ and defines one `Verb`: its name, a
// one-line summary, and `define`, which declares the verb's options on its CLI11
// subcommand and returns the `Command` that will hold their values. After parsing,
// the tool calls `check` (turns the text into checked values; a `UsageError` names
// the argument at fault and ends the tool with status 2) and then `run` (the exit
// status). The list of verbs is verbs.inc, one line each.
#include <CLI/CLI.hpp>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velmora::cli {

// A one-line message naming the argument at fault: "--note: expected a piano key ...".
struct UsageError {
  std::string message;
};

// "<argument>: <problem>".
std::unexpected<UsageError> usage_error(std::string_view argument, std::string_view problem);

class Command {
 public:
  virtual ~Command() = default;
  // Turns the parsed text into checked values.
  virtual std::expected<void, UsageError> check() { return {}; }
  // Carries the command out; returns the exit status.
  virtual int run() = 0;
};

struct Verb {
  std::string_view name;
  std::string_view summary;
  // Declares the options and positionals on `subcommand`, bound to the members of the
  // command it returns.
  std::unique_ptr<Command> (*define)(CLI::App& subcommand);
};

// Every verb, in the order `velmora --help` lists them.
std::span<const Verb* const> verbs();

}  // namespace velmora::cli
