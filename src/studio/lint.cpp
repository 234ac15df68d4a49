/*
 * Looks over a parsed instrument file for entries that parse but are clamped, ignored or
 * overridden, and returns warnings with their positions. Linter::run walks the JSON tree section
 * by section; the tree supplies positions and unknown keys. For the decay section, the checks also
 * consult the PianoFile already read from the same text. Unknown keys get a suggestion from
 * nearest_name. Warnings collect in warnings_ and are sorted by position at the end.
 */
#include "studio/lint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "core/limits.hpp"
#include "core/bridge_load.hpp"
#include "params/decay.hpp"
#include "params/piano_key.hpp"
#include "params/voicing.hpp"
#include "studio/decay.hpp"
#include "studio/edit.hpp"

namespace velmora::studio {

namespace {

using json::Member;
using json::Position;
using json::Value;
using Names = std::vector<std::string_view>;

// These name lists decide which keys count as unknown. Their order also settles nearest_name's
// suggestion when two candidates are equally close, because the earlier one wins.
const Names kTopMembers = {"name", "defaults", "registers", "groups", "strings", "instrument", "decay"};
const Names kOverrideMembers = {"damping",       "sustain",         "inharmonicity", "detune_cents",
                                "loop_zero_mix", "strike_position", "hammer"};
const Names kStringMembers = {"midi",          "string_index",    "damping", "sustain", "inharmonicity", "detune_cents",
                              "loop_zero_mix", "strike_position", "hammer"};
const Names kHammerMembers = {"contact_exponent", "stiffness", "mass", "string_impedance", "hysteresis_seconds"};
const Names kRegisterMembers = {"bass", "mid", "treble", "hammer_unevenness"};
const Names kAnchorMembers = {"anchor_midi", "decay_seconds", "damping", "inharmonicity"};
const Names kGroupMembers = {"name", "strings", "overrides"};
const Names kRefMembers = {"midi", "string_index"};
const Names kModeMembers = {"frequency_hz", "decay_seconds", "gain", "bridge_coupling"};
const Names kBridgeMembers = {"local_coupling_gain", "global_coupling_gain", "key_local_coupling_gains"};
const Names kKeyGainMembers = {"midi", "gain"};
const Names kDecayMembers = {"midi",        "harmonics",         "prompt_db_s",
                             "slow_db_s",   "load_spread",       "polarisation_load",
                             "polarisation_strike_share", "drop_db"};

// The instrument accepts its three structured members plus the name of every instrument parameter.
Names instrument_members() {
  Names names = {"soundboard_modes", "tone_correction_db", "bridge"};
  for (InstrumentParameter p : kInstrumentParameters) names.push_back(name_of(p));
  return names;
}

// The string parameter a member of an override record names ("stiffness" inside
// "hammer" is the hammer's stiffness).
std::optional<StringParameter> string_parameter_of(std::string_view member, bool in_hammer) {
  // Outside a hammer record, "hammer" is itself an object, not a parameter. Inside one, a member
  // is looked up with the "hammer_" prefix, so "stiffness" becomes "hammer_stiffness".
  if (!in_hammer) {
    if (member == "hammer") return std::nullopt;
    return string_parameter_from_name(member);
  }
  return string_parameter_from_name("hammer_" + std::string(member));
}

// Ranges the voicing applies to the register anchors and the engine to per-key
// coupling; the edit ranges cover the rest.
constexpr ParameterRange kAnchorDecaySeconds{0.001, 1000.0, 0.0, SliderScale::Logarithmic};
constexpr ParameterRange kAnchorDamping{0.0, 1.0, 0.0, SliderScale::Linear};
constexpr ParameterRange kAnchorInharmonicity{1e-7, 0.05, 0.0, SliderScale::Logarithmic};
constexpr ParameterRange kHammerUnevenness{0.0, 0.5, 0.0, SliderScale::Linear};
constexpr ParameterRange kKeyCouplingGain{0.0, 0.95, 0.0, SliderScale::Linear};
// A mode from a file is applied as it is, within what its resonator can hold (the
// edit range is narrower for the decay).
constexpr ParameterRange kModeDecaySeconds{1e-4, std::numeric_limits<double>::max(), 0.0, SliderScale::Logarithmic};

// Mode decay is checked against a range with an effectively unlimited upper bound, so only values
// below 1e-4 warn.
ParameterRange applied_range(ModeParameter parameter) {
  return parameter == ModeParameter::DecaySeconds ? kModeDecaySeconds : range_of(parameter);
}

// Anything that is not a number gives nothing, so range checks skip values of the wrong type.
std::optional<double> number_of(const Value& value) {
  switch (value.kind) {
    case json::Kind::Unsigned:
      return static_cast<double>(value.unsigned_integer);
    case json::Kind::Negative:
      return static_cast<double>(value.negative_integer);
    case json::Kind::Float:
      return value.number;
    default:
      return std::nullopt;
  }
}

// Only non-negative integers count. They are capped at 1000 so that the cast to int cannot
// overflow, and a capped value still lies off the 21-to-108 keyboard.
std::optional<int> integer_member(const Value& object, std::string_view name) {
  const Value* value = object.find(name);
  if (value == nullptr || value->kind != json::Kind::Unsigned) return std::nullopt;
  return static_cast<int>(std::min<std::uint64_t>(value->unsigned_integer, 1000));
}

std::string key_name(int midi) {
  const auto key = params::PianoKey::from_midi(midi);
  return key ? fmt::format("key {} ({})", midi, key->name().to_string()) : fmt::format("key {}", midi);
}

std::string at_line(Position position) { return fmt::format("line {}", position.line); }

// This is the optimal string alignment distance. "stifness" to "stiffness" is 1 (one insertion),
// and "sitffness" to "stiffness" is also 1, because an adjacent swap counts as one edit.
std::size_t osa_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // This swap step checks only the two characters just compared, so a pair is never swapped
      // twice.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class Linter {
 public:
  explicit Linter(const PianoFile& file) : file_(file) {}

  std::vector<LintWarning> run(const Value& root) {
    // Top-level members are checked first; then each known section with a non-null value is
    // dispatched to its own check.
    members(root, kTopMembers);
    for (const Member& m : root.members) {
      if (m.value.is_null()) continue;
      if (m.key == "defaults") overrides(m.value, Record::Defaults);
      if (m.key == "registers") registers(m.value);
      if (m.key == "groups") each(m.value, [&](const Value& v) { group(v); });
      if (m.key == "strings") strings(m.value);
      if (m.key == "instrument") instrument(m.value);
      if (m.key == "decay") decay(m.value);
    }
    // The sort is stable, so warnings at the same position keep the order in which they were
    // found.
    std::stable_sort(warnings_.begin(), warnings_.end(), [](const LintWarning& a, const LintWarning& b) {
      return std::pair(a.position.line, a.position.column) < std::pair(b.position.line, b.position.column);
    });
    return std::move(warnings_);
  }

 private:
  enum class Record { Defaults, Group, String };

  void warn(Position position, std::string message) { warnings_.push_back({position, std::move(message)}); }

  template <typename F>
  void each(const Value& array, F&& visit) {
    if (array.kind != json::Kind::Array) return;
    for (const Value& element : array.elements) visit(element);
  }

  // Each key missing from `known` is warned about at the key's position. A suggestion is added
  // when nearest_name finds a close enough name.
  void members(const Value& object, const Names& known) {
    for (const Member& m : object.members) {
      if (std::find(known.begin(), known.end(), m.key) != known.end()) continue;
      if (auto near = nearest_name(m.key, known)) {
        warn(m.position, fmt::format("unknown key `{}` is ignored; did you mean `{}`?", m.key, *near));
      } else {
        warn(m.position, fmt::format("unknown key `{}` is ignored", m.key));
      }
    }
  }

  // range clamps the number and warns only if clamping changes it. For example, damping 1.5
  // against 0 to 1 clamps to 1 and gives "`damping` 1.5 is above 1: it will be clamped to 1". The
  // bound printed is the clamped value.
  void range(const Value& value, std::string_view name, const ParameterRange& range) {
    const auto number = number_of(value);
    if (!number) return;
    const double clamped = range.clamp(*number);
    if (clamped == *number) return;
    warn(value.position, fmt::format("`{}` {:.6g} is {} {:.6g}: it will be clamped to {:.6g}", name, *number,
                                     *number < range.low ? "below" : "above", clamped, clamped));
  }

  // A string on the keyboard, or why the entry never applies.
  bool string_exists(const Value& object, std::string_view what) {
    // A missing midi or string_index, or one that is not a non-negative integer, gives false
    // without a warning.
    const auto midi = integer_member(object, "midi");
    const auto index = integer_member(object, "string_index");
    if (!midi || !index) return false;
    const auto key = params::PianoKey::from_midi(*midi);
    if (!key) {
      warn(object.find("midi")->position,
           fmt::format("{} names key {}, which is not on the keyboard (21 to 108): it never applies", what, *midi));
      return false;
    }
    const std::size_t count = params::unison_count_for_key(*key);
    // For a key with 3 strings, index 3 gives the warning "which has 3 strings (0 to 2)". It
    // points at string_index.
    if (static_cast<std::size_t>(*index) >= count) {
      warn(object.find("string_index")->position,
           fmt::format("{} names string {} of {}, which has {} (0 to {}): it never applies", what, *index,
                       key_name(*midi), count == 1 ? "one string" : fmt::format("{} strings", count), count - 1));
      return false;
    }
    return true;
  }

  void overrides(const Value& object, Record record) {
    if (object.kind != json::Kind::Object) return;
    members(object, record == Record::String ? kStringMembers : kOverrideMembers);
    for (const Member& m : object.members) {
      if (m.value.is_null()) continue;
      // A hammer object has its members checked against the hammer names and ranges. The
      // `continue` also keeps it out of the defaults warning below.
      if (m.key == "hammer" && m.value.kind == json::Kind::Object) {
        members(m.value, kHammerMembers);
        for (const Member& h : m.value.members) {
          if (auto p = string_parameter_of(h.key, true)) range(h.value, h.key, range_of(*p));
        }
        continue;
      }
      const auto parameter = string_parameter_of(m.key, false);
      if (!parameter) continue;
      range(m.value, m.key, range_of(*parameter));
      // In the defaults, a parameter other than detune_cents and strike_position is range-checked,
      // then warned about as having no effect.
      if (record == Record::Defaults && *parameter != StringParameter::DetuneCents &&
          *parameter != StringParameter::StrikePosition) {
        warn(m.position, fmt::format("`{}` of the defaults never applies: only detune_cents, strike_position and "
                                     "hammer of the defaults reach the strings",
                                     m.key));
      }
    }
  }

  void registers(const Value& object) {
    members(object, kRegisterMembers);
    for (const Member& m : object.members) {
      if (m.value.is_null()) continue;
      if (m.key == "hammer_unevenness") {
        range(m.value, m.key, kHammerUnevenness);
        continue;
      }
      if (m.value.kind != json::Kind::Object) continue;
      members(m.value, kAnchorMembers);
      for (const Member& a : m.value.members) {
        if (a.key == "decay_seconds") range(a.value, a.key, kAnchorDecaySeconds);
        if (a.key == "damping") range(a.value, a.key, kAnchorDamping);
        if (a.key == "inharmonicity") range(a.value, a.key, kAnchorInharmonicity);
        // An anchor_midi of 0 is not warned about; only a non-zero value off the keyboard is.
        if (a.key == "anchor_midi" && a.value.kind == json::Kind::Unsigned && a.value.unsigned_integer != 0 &&
            !is_piano_midi(static_cast<int>(a.value.unsigned_integer))) {
          warn(a.value.position, fmt::format("anchor_midi {} is not on the keyboard (21 to 108): the {} register "
                                             "keeps its standard anchor key",
                                             a.value.unsigned_integer, m.key));
        }
      }
    }
  }

  void group(const Value& object) {
    if (object.kind != json::Kind::Object) return;
    members(object, kGroupMembers);
    const Value* name = object.find("name");
    const std::string what =
        name != nullptr && name->kind == json::Kind::String ? fmt::format("group \"{}\"", name->text) : "a group";
    if (const Value* refs = object.find("strings")) {
      each(*refs, [&](const Value& ref) {
        if (ref.kind != json::Kind::Object) return;
        members(ref, kRefMembers);
        string_exists(ref, what);
      });
    }
    if (const Value* o = object.find("overrides"); o != nullptr && !o->is_null()) overrides(*o, Record::Group);
  }

  void strings(const Value& array) {
    // The first valid override of each (midi, string_index) pair is kept. Any later one for the
    // same pair is warned at its own position, naming the first one's line.
    std::map<std::pair<int, int>, Position> first;
    each(array, [&](const Value& entry) {
      if (entry.kind != json::Kind::Object) return;
      overrides(entry, Record::String);
      if (!string_exists(entry, "a string override")) return;
      const int midi = *integer_member(entry, "midi");
      const int index = *integer_member(entry, "string_index");
      const auto [it, fresh] = first.emplace(std::pair(midi, index), entry.position);
      if (!fresh) {
        warn(entry.position, fmt::format("a second override of {} string {} never applies: only the first, at {}, "
                                         "does",
                                         key_name(midi), index, at_line(it->second)));
      }
    });
  }

  void instrument(const Value& object) {
    const Names known = instrument_members();
    members(object, known);
    for (const Member& m : object.members) {
      if (m.value.is_null()) continue;
      if (auto p = instrument_parameter_from_name(m.key)) range(m.value, m.key, range_of(*p));
      if (m.key == "soundboard_modes") modes(m.value);
      if (m.key == "bridge") bridge(m.value);
    }
  }

  // The count includes elements that are not objects. Only the element whose index equals the mode
  // count is warned, once, for it and every mode after it.
  void modes(const Value& array) {
    std::size_t index = 0;
    each(array, [&](const Value& mode) {
      if (index == core::kSoundboardModeCount) {
        warn(mode.position, fmt::format("soundboard modes from number {} on never apply: the soundboard has {}",
                                        index + 1, core::kSoundboardModeCount));
      }
      ++index;
      if (mode.kind != json::Kind::Object) return;
      members(mode, kModeMembers);
      for (const Member& m : mode.members) {
        if (auto p = mode_parameter_from_name(m.key)) range(m.value, m.key, applied_range(*p));
      }
    });
  }

  void bridge(const Value& object) {
    members(object, kBridgeMembers);
    for (const Member& m : object.members) {
      if (m.value.is_null()) continue;
      if (auto p = bridge_parameter_from_name(m.key)) range(m.value, m.key, range_of(*p));
      if (m.key != "key_local_coupling_gains") continue;
      // Coupling gains behave the other way round: the last entry for a key wins. Each earlier
      // entry is warned at its own position, naming the line of the next one. With three entries
      // for a key, the first two are warned.
      std::map<int, Position> last;
      each(m.value, [&](const Value& entry) {
        if (entry.kind != json::Kind::Object) return;
        members(entry, kKeyGainMembers);
        if (const Value* gain = entry.find("gain")) range(*gain, "gain", kKeyCouplingGain);
        const auto midi = integer_member(entry, "midi");
        if (!midi) return;
        if (!is_piano_midi(*midi)) {
          warn(entry.find("midi")->position,
               fmt::format("the coupling gain for key {} never applies: it is not on the keyboard (21 to 108)", *midi));
          return;
        }
        if (auto it = last.find(*midi); it != last.end()) {
          warn(it->second, fmt::format("this coupling gain for {} never applies: the one at {} replaces it",
                                       key_name(*midi), at_line(entry.position)));
        }
        last[*midi] = entry.position;
      });
    }
  }

  // Why a block designs nothing, or nothing.
  static std::optional<std::string> dropped_because(const KeyDecayBlock& block) {
    if (block.slow_db_s.size() != block.harmonics.size()) {
      return fmt::format("slow_db_s has {} values for {} harmonics", block.slow_db_s.size(), block.harmonics.size());
    }
    if (params::decay::partial_rates(block.harmonics, block.slow_db_s).is_none())
      return std::string("none of its slow rates is above 0 at a harmonic above 0");
    return std::nullopt;
  }

  void decay(const Value& array) {
    if (array.kind != json::Kind::Array) return;
    // JSON elements are paired with file_.decay by index, stopping at the shorter of the two. The
    // checks below read the values from the parsed block and take positions from the JSON entry.
    for (std::size_t i = 0; i < array.elements.size() && i < file_.decay.size(); ++i) {
      const Value& entry = array.elements[i];
      const KeyDecayBlock& block = file_.decay[i];
      members(entry, kDecayMembers);
      const std::string what = fmt::format("the decay block for {}", key_name(block.midi));
      if (!is_piano_midi(block.midi)) {
        warn(entry.find("midi")->position,
             fmt::format("the decay block for key {} never applies: it is not on the keyboard (21 to 108)", block.midi));
        continue;
      }
      if (auto reason = dropped_because(block)) {
        const Value* slow = entry.find("slow_db_s");
        warn(slow != nullptr ? slow->position : entry.position, fmt::format("{} is dropped: {}", what, *reason));
        continue;
      }
      // block_in_force says which block applies for this key. If it is another one, the pointer
      // difference gives that block's index, and so its JSON element's line.
      if (block_in_force(file_.decay, block.midi) != &block) {
        const auto& later = *block_in_force(file_.decay, block.midi);
        const std::size_t later_index = static_cast<std::size_t>(&later - file_.decay.data());
        warn(entry.position, fmt::format("{} never applies: the one at {} replaces it", what,
                                         at_line(array.elements[later_index].position)));
        continue;
      }
      if (block.prompt_db_s.size() != block.harmonics.size()) {
        warn(entry.find("prompt_db_s")->position,
             fmt::format("prompt_db_s of {} is ignored: it has {} values for {} harmonics", what,
                         block.prompt_db_s.size(), block.harmonics.size()));
      }
      // An empty drop_db is accepted. Only a non-empty one of the wrong length is warned about.
      if (!block.drop_db.empty() && block.drop_db.size() != block.harmonics.size()) {
        warn(entry.find("drop_db")->position, fmt::format("drop_db of {} is ignored: it has {} values for {} harmonics",
                                                          what, block.drop_db.size(), block.harmonics.size()));
      }
    }
  }

  const PianoFile& file_;
  std::vector<LintWarning> warnings_;
};

}  // namespace

// Names are compared in lower case. The distance allowed is a quarter of the candidate's length,
// between 1 and 3: "strings" (7) allows 1, "hysteresis_seconds" (18) allows 3. A later candidate
// replaces the best only if it is strictly closer.
std::optional<std::string> nearest_name(std::string_view name, const std::vector<std::string_view>& known) {
  const std::string wanted = lowered(name);
  std::optional<std::string> best;
  std::size_t best_distance = 0;
  for (std::string_view candidate : known) {
    const std::size_t distance = osa_distance(wanted, lowered(candidate));
    const std::size_t allowed = std::min<std::size_t>(3, std::max<std::size_t>(1, candidate.size() / 4));
    if (distance > allowed) continue;
    if (!best || distance < best_distance) {
      best = std::string(candidate);
      best_distance = distance;
    }
  }
  return best;
}

std::vector<LintWarning> lint_instrument(const json::Value& root, const PianoFile& file) {
  return Linter(file).run(root);
}

}  // namespace velmora::studio
