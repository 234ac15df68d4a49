/*
 * Turns the arguments into one verb's checked command, or into a Stop carrying text and an exit
 * status. CLI11 gets one subcommand per verb plus help, and is told to keep unknown words instead
 * of throwing. After parsing, these are reported as one-line usage errors with status 2: leftover
 * words, options that took another option as their value, and the command's own check failing.
 * run_command_line prints a Stop to stdout for status 0 and to stderr otherwise. If parsing
 * succeeds, it turns on the on-disk loss design cache and runs the command.
 */
#include "cli/app.hpp"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "core/design_file.hpp"

namespace velmora::cli {

namespace {

constexpr std::string_view kName = "velmora";

// For verbs named a and b this yields "a, b, help".
std::string command_names() {
  std::string names;
  for (const Verb* verb : verbs()) names += std::string(verb->name) + ", ";
  return names + "help";
}

// Usage errors always exit with status 2 and read "velmora: message" followed by a newline.
Stop usage_stop(const std::string& message) { return Stop{2, std::string(kName) + ": " + message + "\n"}; }

// CLI11's own messages, made to name the argument first where they do not.
std::string message_of(const CLI::ParseError& error) {
  std::string what = error.what();
  // "--note: 1 required KEY missing": the option was given without its value.
  const std::size_t colon = what.find(": ");
  // The check only matches an argument mismatch whose text has " required " after the first ": "
  // and ends with " missing". The part before the colon is kept, so "--note: 1 required KEY
  // missing" becomes "--note: needs a value".
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && colon != std::string::npos &&
      what.find(" required ", colon) != std::string::npos && what.ends_with(" missing")) {
    return what.substr(0, colon) + ": needs a value";
  }
  return what;
}

// An option followed directly by another option has no value of its own, but CLI11
// takes the next word for it whatever it looks like ("--note --seconds 1").
std::optional<Stop> swallowed_option(const CLI::App& app) {
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& value : option->results()) {
      // Words not starting with "-", and a lone "-", are ordinary values.
      if (!value.starts_with("-") || value.size() < 2) continue;
      // Any word starting with "--" counts as swallowed. A single-dash word counts only when it
      // names an option of this app, so a value such as "-1" passes unless it is one.
      if (value.starts_with("--") || app.get_option_no_throw(value) != nullptr) {
        return usage_stop(option->get_name() + ": needs a value");
      }
    }
  }
  return std::nullopt;
}

// The first argument that no option or verb took, as a usage error.
std::optional<Stop> leftover(const CLI::App& app, std::string_view where) {
  const std::vector<std::string> rest = app.remaining();
  if (rest.empty()) return std::nullopt;
  const std::string& first = rest.front();
  // A lone "-" is reported as an unexpected argument, not as an unknown option.
  if (first.starts_with("-") && first.size() > 1) {
    return usage_stop(first + ": unknown option" + (where.empty() ? "" : " for " + std::string(where)));
  }
  // An empty where means the top level, where a stray word is taken for a mistyped command.
  if (where.empty()) return usage_stop(first + ": unknown command (" + command_names() + ")");
  return usage_stop(first + ": unexpected argument for " + std::string(where));
}

}  // namespace

std::expected<ParsedCommand, Stop> parse_command_line(std::span<const std::string_view> args) {
  // The parser is boxed so it can be handed to ParsedCommand and outlive parsing.
  auto parser = std::make_unique<CLI::App>(
      "Velmora: a physically modelled concert grand. Renders notes with it and checks and exports its "
      "instrument files.",
      std::string(kName));
  CLI::App& app = *parser;
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version", std::string(kName) + " " + VELMORA_VERSION, "print the version and exit");
  // Extras are allowed so unknown words land in remaining(). leftover then reports them with a
  // specific message instead of CLI11's generic one.
  app.allow_extras();
  // Zero or one subcommand, so no verb at all is not a parse error; it is reported at the end.
  app.require_subcommand(0, 1);
  app.footer("Run `velmora COMMAND --help` for the options of one command.");
  app.get_formatter()->column_width(30);

  std::vector<std::pair<CLI::App*, std::unique_ptr<Command>>> commands;
  for (const Verb* verb : verbs()) {
    CLI::App* sub = app.add_subcommand(std::string(verb->name), std::string(verb->summary));
    sub->allow_extras();
    // define declares the verb's options on sub and returns its command. The pair lets the parsed
    // subcommand be matched to its command.
    commands.emplace_back(sub, verb->define(*sub));
  }
  CLI::App* help = app.add_subcommand("help", "print this help, or the help of one command");
  std::string topic;
  help->add_option("command", topic, "the command to explain")->type_name("COMMAND");

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return std::unexpected(Stop{0, app.help()});
  } catch (const CLI::CallForAllHelp&) {
    return std::unexpected(Stop{0, app.help("", CLI::AppFormatMode::All)});
  } catch (const CLI::CallForVersion& version) {
    return std::unexpected(Stop{0, std::string(version.what()) + "\n"});
  } catch (const CLI::ParseError& error) {
    return std::unexpected(usage_stop(message_of(error)));
  }

  if (auto stop = leftover(app, "")) return std::unexpected(*stop);
  if (help->parsed()) {
    if (auto stop = leftover(*help, "help")) return std::unexpected(*stop);
    // app.help() would show the help of the chosen subcommand, `help` itself.
    if (topic.empty()) return std::unexpected(Stop{0, app.get_formatter()->make_help(&app, std::string(kName), {})});
    // The topic must name a verb exactly. "help help" is reported as unknown because help is not
    // in commands.
    for (const auto& [sub, command] : commands) {
      if (sub->get_name() == topic) return std::unexpected(Stop{0, sub->help(std::string(kName))});
    }
    return std::unexpected(usage_stop(topic + ": unknown command (" + command_names() + ")"));
  }
  // At most one subcommand can be parsed, so the first parsed one is the verb.
  for (auto& [sub, command] : commands) {
    if (!sub->parsed()) continue;
    if (auto stop = swallowed_option(*sub)) return std::unexpected(*stop);
    if (auto stop = leftover(*sub, sub->get_name())) return std::unexpected(*stop);
    if (auto checked = command->check(); !checked) return std::unexpected(usage_stop(checked.error().message));
    return ParsedCommand(std::move(parser), std::move(command));
  }
  // With no verb given, the full help follows the error, still with status 2.
  return std::unexpected(Stop{2, std::string(kName) + ": needs a command\n" + app.help()});
}

int run_command_line(std::span<const std::string_view> args) {
  auto command = parse_command_line(args);
  if (!command) {
    // If flushing fails, the exit status becomes 1 even for help or version output.
    std::FILE* stream = command.error().status == 0 ? stdout : stderr;
    std::fputs(command.error().text.c_str(), stream);
    return std::fflush(stream) == 0 ? command.error().status : 1;
  }
  // Loss designs worked out once are kept in the user's cache folder for later runs.
  core::loss_fir::DesignCache::shared().keep_on_disk(core::loss_fir::design_file::default_folder());
  return (*command)->run();
}

}  // namespace velmora::cli
