// `velmora check`: loads an instrument file and says what it will actually do: every
// entry that will not do what it seems to, and every key that will be silent.
#include <cstdio>
#include <optional>

#include "audio/offline.hpp"
#include "cli/arguments.hpp"
#include "cli/instrument_input.hpp"
#include "core/limits.hpp"
#include "studio/decay.hpp"
#include "studio/default_instrument.hpp"
#include "studio/instrument.hpp"
#include "studio/lint.hpp"
#include "studio/offline.hpp"
#include "studio/resolve.hpp"
#include "studio/silent_keys.hpp"

namespace velmora::cli {

namespace {

using Value = studio::json::Value;

// Where a silent key shows in the text: its decay block in force, else its first
// string override; nothing when the file says nothing about the key.
std::optional<studio::json::Position> position_of_key(const studio::json::Value& root, const studio::PianoFile& file,
                                                      int midi) {
  // The block's index in file.decay is found by pointer difference and used to pick the element at
  // the same index in the text's "decay" array. The bounds check keeps a count that does not match
  // from reading past that array; in that case the search falls through to the string overrides.
  if (const studio::KeyDecayBlock* block = studio::block_in_force(file.decay, midi)) {
    const Value* decay = root.find("decay");
    const auto index = static_cast<std::size_t>(block - file.decay.data());
    if (decay != nullptr && index < decay->elements.size()) return decay->elements[index].position;
  }
  // Only the first "strings" entry whose "midi" is an unsigned integer equal to the key matches;
  // an entry whose "midi" is written as any other kind of value is passed over.
  if (const Value* strings = root.find("strings")) {
    for (const Value& entry : strings->elements) {
      const Value* key = entry.find("midi");
      if (key != nullptr && key->kind == studio::json::Kind::Unsigned && key->unsigned_integer == static_cast<unsigned>(midi))
        return entry.position;
    }
  }
  // With no position, run() prints the warning with the file's name alone, without LINE:COLUMN.
  return std::nullopt;
}

class CheckCommand final : public Command {
 public:
  explicit CheckCommand(CLI::App& sub) {
    sub.footer(
        "Prints one warning per line (FILE:LINE:COLUMN: warning: ...) for unknown keys, values outside their\n"
        "range and what they are clamped to, entries that never apply, decay blocks that are dropped, repeated\n"
        "entries and keys that will be silent at the sample rate, then a summary. Exit status 0 when the file\n"
        "loads (1 with --strict and any warning), 1 when it does not.");
    path_option_ = sub.add_option("file", path_, "the instrument file to check, - for standard input")
                       ->type_name("FILE.piano.json");
    sub.add_flag("--strict", strict_, "exit with status 1 when there is any warning");
    sub.add_option("--sample-rate", sample_rate_text_,
                   "sample rate in hertz at which keys are built, 8000 to 384000 (default 48000)")
        ->type_name("HZ");
  }

  // Runs after parsing and before run(). A bad sample rate is reported here as a usage error, so
  // nothing is read or built.
  std::expected<void, UsageError> check() override {
    if (path_option_->count() == 0) return usage_error("check", "needs an instrument file");
    auto rate = sample_rate_of("--sample-rate", sample_rate_text_);
    if (!rate) return std::unexpected(rate.error());
    sample_rate_ = *rate;
    return {};
  }

  // The text is read once and parsed twice: as an instrument for its values, and as JSON for the
  // positions that warnings point at. Lint warnings print first, then silent keys, then the
  // summary.
  int run() override {
    auto read = read_instrument_argument(path_);
    if (!read) return fail(read.error().message());
    auto file = studio::parse_instrument(read->text, read->shown_as);
    if (!file) return fail(file.error().message());
    // The text parsed as a file, so it parses as JSON.
    const auto root = studio::json::parse(read->text);
    // Still checked, so that a failure is reported rather than dereferenced.
    if (!root) return fail(root.error().message());
    const std::string shown = read->shown_as.string();

    // Counts both lint and silent-key lines; the total feeds the summary and --strict.
    std::size_t warnings = 0;
    for (const studio::LintWarning& warning : studio::lint_instrument(*root, *file)) {
      std::printf("%s:%zu:%zu: warning: %s\n", shown.c_str(), warning.position.line, warning.position.column,
                  warning.message.c_str());
      ++warnings;
    }
    const params::Tuning tuning{};
    // The engine is built at the chosen rate because whether a key is silent is judged at that
    // rate.
    const audio::OfflineEngine engine = studio::offline_engine(*file, tuning, static_cast<float>(sample_rate_));
    for (const studio::SilentKey& key : studio::silent_keys(engine.engine(), *file, tuning)) {
      const std::string line = studio::silent_key_line(key);
      if (const auto at = position_of_key(*root, *file, key.midi)) {
        std::printf("%s:%zu:%zu: warning: %s\n", shown.c_str(), at->line, at->column, line.c_str());
      } else {
        std::printf("%s: warning: %s\n", shown.c_str(), line.c_str());
      }
      ++warnings;
    }

    const auto table = studio::decay_table(*file);
    int in_force = 0;
    // Counted per key over the whole keyboard, one for each key whose decay table entry overrides
    // the designed loss.
    for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi)
      in_force += studio::overrides_designed_loss(table, midi) ? 1 : 0;
    // The summary names the instrument by name_of, not always by its path, and says "1 warning"
    // but "0 warnings" or "2 warnings".
    std::printf("%s: %zu strings overridden, %zu groups, %d decay blocks in force, %zu %s\n",
                name_of(*file, *read).c_str(), studio::overridden_string_count(*file), file->groups.size(), in_force,
                warnings, warnings == 1 ? "warning" : "warnings");
    // A failed flush of standard output, such as a closed pipe, gives status 1 even when the file
    // loaded.
    if (std::fflush(stdout) != 0) return 1;
    return strict_ && warnings > 0 ? 1 : 0;
  }

 private:
  static int fail(const std::string& message) {
    std::fprintf(stderr, "velmora: %s\n", message.c_str());
    return 1;
  }

  // The file's own name, "built-in instrument" for the built-in one, else where it
  // was read from.
  static std::string name_of(const studio::PianoFile& file, const InstrumentText& read) {
    // An empty name counts as no name.
    if (file.name && !file.name->empty()) return *file.name;
    // The whole file is compared, so any file equal to the built-in instrument is labelled
    // "built-in instrument", even when it was read from a path.
    if (file == studio::default_instrument()) return "built-in instrument";
    return read.shown_as.string();
  }

  std::string path_;
  bool strict_ = false;
  std::string sample_rate_text_ = "48000";
  // Replaced in check() by the parsed --sample-rate.
  int sample_rate_ = kDefaultSampleRate;
  // Kept so check() can tell whether the file argument was given.
  CLI::Option* path_option_ = nullptr;
};

std::unique_ptr<Command> define(CLI::App& subcommand) { return std::make_unique<CheckCommand>(subcommand); }

}  // namespace

extern const Verb check_verb{"check", "load an instrument file and report what it will actually do", define};

}  // namespace velmora::cli
