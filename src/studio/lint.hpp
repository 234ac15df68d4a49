#pragma once
// What an instrument file will actually do, beyond what loading it checks.
//
// Loading is lenient by design (unknown members are skipped, values are clamped where
// they are applied, entries that match nothing are kept). The lint walks the same text
// and names, one warning each with the line and column of the member or value at
// fault, everything that will not do what it seems to:
//   - members the format does not know, with the nearest known name when one is close;
//   - values outside their editable range, and what they will be clamped to;
//   - entries that can never apply: keys off the keyboard (21..108), string indexes
//     beyond the key's strings, instrument-wide defaults the resolution does not use,
//     loss values of keys whose decay block sets their losses, soundboard modes past
//     the last one;
//   - decay blocks that are dropped or cut short, and why;
//   - repeated entries, of which only one applies.
// Keys that will be silent need the engine's string design: see silent_keys.hpp.
#include <optional>
#include <string>
#include <vector>

#include "studio/format.hpp"
#include "studio/json_reader.hpp"

namespace velmora::studio {

struct LintWarning {
  json::Position position;
  std::string message;
  bool operator==(const LintWarning&) const = default;
};

// The warnings for a text that parse_piano_file accepted (`root` is its parse and
// `file` what was read from it), in the order of their positions.
std::vector<LintWarning> lint_instrument(const json::Value& root, const PianoFile& file);

// The known name nearest to `name` when it is close enough to be a slip (a changed
// case, a letter or two added, dropped, swapped or changed).
std::optional<std::string> nearest_name(std::string_view name, const std::vector<std::string_view>& known);

}  // namespace velmora::studio
