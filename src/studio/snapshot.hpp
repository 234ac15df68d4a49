#pragma once
// The page's whole picture of the live instrument: every key with its strings' current
// values and the decay block in force, the soundboard modes, the bridge and
// instrument-wide values, the groups, the editable range of every parameter, and the
// instrument's name and file path. Written as compact JSON, members in a fixed order;
// values of the state as 32-bit floats and ranges as 64-bit floats, each in its
// shortest form, anything not finite as null.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "studio/edit.hpp"
#include "studio/format.hpp"
#include "studio/json_writer.hpp"
#include "studio/live.hpp"
#include "studio/resolve.hpp"

namespace velmora::studio {

struct StringSnapshot {
  std::uint8_t string_index = 0;
  float damping = 0.0f;
  float sustain = 0.0f;
  float inharmonicity = 0.0f;
  float detune_cents = 0.0f;
  float loop_zero_mix = 0.0f;
  float strike_position = 0.0f;
  float hammer_contact_exponent = 0.0f;
  float hammer_stiffness = 0.0f;
  float hammer_mass = 0.0f;
  float hammer_string_impedance = 0.0f;
  float hammer_hysteresis_seconds = 0.0f;
  bool operator==(const StringSnapshot&) const = default;
};

struct KeySnapshot {
  std::uint8_t midi = 0;
  std::string name;  // "A0", "C#4", ...; the number itself off the keyboard
  bool sharp = false;
  std::vector<StringSnapshot> strings;
  std::optional<KeyDecayBlock> decay;  // the block in force, if any
  bool operator==(const KeySnapshot&) const = default;
};

struct ModeSnapshot {
  std::size_t index = 0;
  float frequency_hz = 0.0f;
  float decay_seconds = 0.0f;
  float gain = 0.0f;
  bool operator==(const ModeSnapshot&) const = default;
};

struct BridgeSnapshot {
  float local_coupling_gain = 0.0f;
  float global_coupling_gain = 0.0f;
  bool operator==(const BridgeSnapshot&) const = default;
};

// The range of every editable parameter, in the order of the parameter enumerations.
struct Ranges {
  std::array<ParameterRange, kStringParameters.size()> strings{};
  std::array<ParameterRange, kModeParameters.size()> modes{};
  std::array<ParameterRange, kBridgeParameters.size()> bridge{};
  std::array<ParameterRange, kInstrumentParameters.size()> instrument{};
  bool operator==(const Ranges&) const = default;

  // The constant table (it does not depend on the instrument).
  static Ranges constant();
};

struct PianoSnapshot {
  std::optional<std::string> name;
  std::optional<std::string> path;
  std::vector<KeySnapshot> keys;
  std::vector<ModeSnapshot> modes;
  BridgeSnapshot bridge;
  InstrumentSettings instrument;
  std::vector<Group> groups;
  Ranges ranges = Ranges::constant();
  bool operator==(const PianoSnapshot&) const = default;
};

// The note name of a key: pitch class and octave (midi / 12 - 1), "A0" to "C8"; for a
// number off the keyboard, the number in decimal.
std::string key_name(int midi);
// True for the black keys' pitch classes (C#, D#, F#, G#, A#).
bool is_sharp(int midi);

// The snapshot of a live state (what LiveState::snapshot returns).
PianoSnapshot snapshot_of(const LiveState& state);

// The compact JSON text of a snapshot, and the same into a writer.
std::string write_snapshot(const PianoSnapshot& snapshot);
void write_snapshot(json::Writer& out, const PianoSnapshot& snapshot);

}  // namespace velmora::studio
