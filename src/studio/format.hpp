#pragma once
// The instrument file (".piano.json"): a whole piano described as overrides on top of
// the built-in key voicing. Instrument-wide defaults, three register anchors, named
// groups of strings, per-string values, soundboard modes, instrument-wide gains, room
// and limiter settings, tone correction, bridge coupling and measured per-key decay
// rates.
//
// Reading is lenient: members a record does not define are skipped wherever they
// stand, an absent member and `null` mean the same thing for optional numbers, and
// nothing is clamped or validated beyond its JSON type (values outside the edit
// ranges, keys off the keyboard and references to strings that do not exist are kept
// as they are). It is strict about the text itself: a repeated key, a missing
// required member, a wrong JSON type, an integer that does not fit in 8 bits or a
// tone-correction list that is not ten long refuses the whole file.
//
// Writing always produces the complete, explicit layout: every member of every record,
// absent values as `null`, in a fixed order (see write_piano_file).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/json_reader.hpp"
#include "studio/json_writer.hpp"

namespace velmora::studio {

inline constexpr std::size_t kToneBandCount = 10;

// One string of one key. May name a string that does not exist (then it matches
// nothing).
struct StringRef {
  std::uint8_t midi = 0;
  std::uint8_t string_index = 0;
  bool operator==(const StringRef&) const = default;
};

// The fields of the hammer configuration, each optional.
struct HammerOverrides {
  std::optional<float> contact_exponent;
  std::optional<float> stiffness;
  std::optional<float> mass;
  std::optional<float> string_impedance;
  std::optional<float> hysteresis_seconds;
  bool operator==(const HammerOverrides&) const = default;
};

// Per-string model values, each optional. Used as the instrument-wide defaults, as a
// group's overrides and, flattened, in each string override.
struct ParameterOverrides {
  std::optional<float> damping;
  std::optional<float> sustain;
  std::optional<float> inharmonicity;
  std::optional<float> detune_cents;
  std::optional<float> loop_zero_mix;
  std::optional<float> strike_position;
  HammerOverrides hammer;
  bool operator==(const ParameterOverrides&) const = default;
};

// An anchor of the voicing's register interpolation. An `anchor_midi` outside 21..108
// (0 when the member is absent) stands for the register's standard anchor key.
struct RegisterAnchor {
  std::uint8_t anchor_midi = 0;
  std::optional<float> decay_seconds;
  std::optional<float> damping;
  std::optional<float> inharmonicity;
  bool operator==(const RegisterAnchor&) const = default;
};

struct Registers {
  std::optional<RegisterAnchor> bass;
  std::optional<RegisterAnchor> mid;
  std::optional<RegisterAnchor> treble;
  std::optional<float> hammer_unevenness;
  bool operator==(const Registers&) const = default;
};

struct Group {
  std::string name;
  std::vector<StringRef> strings;
  ParameterOverrides overrides;
  bool operator==(const Group&) const = default;
};

struct StringOverride {
  std::uint8_t midi = 0;
  std::uint8_t string_index = 0;
  ParameterOverrides overrides;  // written at the same level as midi and string_index
  bool operator==(const StringOverride&) const = default;
};

struct SoundboardModeOverride {
  float frequency_hz = 0.0f;
  float decay_seconds = 0.0f;
  float gain = 0.0f;
  std::optional<float> bridge_coupling;  // 0.5 when absent
  bool operator==(const SoundboardModeOverride&) const = default;
};

struct KeyCouplingGain {
  std::uint8_t midi = 0;
  float gain = 0.0f;
  bool operator==(const KeyCouplingGain&) const = default;
};

struct BridgeOverrides {
  std::optional<float> local_coupling_gain;
  std::optional<float> global_coupling_gain;
  std::vector<KeyCouplingGain> key_local_coupling_gains;
  bool operator==(const BridgeOverrides&) const = default;
};

// Everything that is not per string.
struct Instrument {
  std::vector<SoundboardModeOverride> soundboard_modes;
  std::optional<float> soundboard_mix_gain;
  std::optional<float> master_gain;
  std::optional<float> velocity_curve_exponent;
  std::optional<float> room_mix;
  std::optional<float> action_noise_gain;
  std::optional<float> phantom_gain;
  std::optional<float> duplex_gain;
  std::optional<float> damper_strength;
  std::optional<float> room_size;
  std::optional<float> room_reverb_seconds;
  std::optional<float> room_treble_reverb_seconds;
  std::optional<float> room_predelay_milliseconds;
  std::optional<float> limiter_threshold;
  std::optional<float> board_load_gain;
  std::optional<std::array<float, kToneBandCount>> tone_correction_db;
  BridgeOverrides bridge;
  bool operator==(const Instrument&) const = default;
};

// Measured decay of one key's partials (turned into the designed decay table
// elsewhere). Blocks for keys off the keyboard are kept but have no effect.
struct KeyDecayBlock {
  std::uint8_t midi = 0;
  std::vector<float> harmonics;
  std::vector<float> prompt_db_s;
  std::vector<float> slow_db_s;
  std::optional<float> load_spread;                // 1.0 when absent
  std::optional<float> polarisation_load;          // 0.2 when absent
  std::optional<float> polarisation_strike_share;  // 0.1 when absent
  std::vector<float> drop_db;                      // used only when as long as harmonics
  bool operator==(const KeyDecayBlock&) const = default;
};

struct PianoFile {
  std::optional<std::string> name;
  ParameterOverrides defaults;
  Registers registers;
  std::vector<Group> groups;
  std::vector<StringOverride> strings;
  Instrument instrument;
  std::vector<KeyDecayBlock> decay;
  bool operator==(const PianoFile&) const = default;
};

// --- Reading ---------------------------------------------------------------------

// Parses the text of an instrument file. The error is the JSON reader's, ending with
// the line and column of the fault.
std::expected<PianoFile, json::Error> parse_piano_file(std::string_view text);
// Reads a value already parsed (for readers of bodies that embed these records).
std::expected<PianoFile, json::Error> read_piano_file(const json::Value& value);
std::expected<StringRef, json::Error> read_string_ref(const json::Value& value);

// --- Writing ---------------------------------------------------------------------

// The whole file in the pretty layout: top-level members "name", "defaults",
// "registers", "groups", "strings", "instrument", then "decay" unless empty.
std::string write_piano_file(const PianoFile& file);

// The records on their own, for other documents that show them as in the file.
void write_overrides(json::Writer& out, const ParameterOverrides& overrides);  // an object
void write_group(json::Writer& out, const Group& group);
void write_decay_block(json::Writer& out, const KeyDecayBlock& block);
void write_string_ref(json::Writer& out, const StringRef& ref);

}  // namespace velmora::studio
