#pragma once
// Resolution: from an instrument file to one complete set of model values per string.
//
// Each string starts from the built-in key voicing (with the file's register anchors
// bending its curves), takes the instrument-wide defaults for strike position, hammer
// and detune, then every group that lists it (in file order, later groups winning),
// then the first string override that names it. Without a default detune, the strings
// of a key are spread around its pitch by the unison detune shape (one string: 0; two:
// -0.5, 0.5; three: -0.6, 0.25, 0.4) times the key's unison spread in cents, which
// grows with how fast the key's fundamental decays (strings that die away quickly
// beat faster). Only "detune_cents", "strike_position" and "hammer" of the defaults
// take part; references to strings that do not exist match nothing.
//
// The instrument-wide part fills the 28 soundboard modes (the built-in ones, replaced
// by position by the file's list), the 14 instrument settings, the bridge coupling and
// the tone correction, each with its default where the file gives nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bridge_load.hpp"
#include "core/hammer.hpp"
#include "core/units.hpp"
#include "params/piano_key.hpp"
#include "params/voicing.hpp"
#include "studio/edit.hpp"
#include "studio/format.hpp"

namespace velmora::studio {

struct ResolvedString {
  std::uint8_t midi = 0;
  std::uint8_t string_index = 0;
  float damping = 0.0f;
  float sustain = 0.0f;
  float inharmonicity = 0.0f;
  float detune_cents = 0.0f;
  float loop_zero_mix = 0.0f;
  float strike_position = 0.0f;
  core::HammerConfig hammer{};
  bool operator==(const ResolvedString&) const = default;
};

// The value a string parameter names: one of the string's own fields or of its hammer.
float& field_of(ResolvedString& s, StringParameter parameter);
float field_of(const ResolvedString& s, StringParameter parameter);

// The instrument-wide values, with the values used when the file gives none.
struct InstrumentSettings {
  float soundboard_mix_gain = 0.5f;
  float master_gain = 0.25f;
  float velocity_curve_exponent = 1.0f;
  float room_mix = 0.25f;
  float action_noise_gain = 0.36f;
  float phantom_gain = 0.1f;
  float duplex_gain = 0.2f;
  float damper_strength = 0.6f;
  float room_size = 1.0f;
  float room_reverb_seconds = 1.8f;
  float room_treble_reverb_seconds = 0.5f;
  float room_predelay_milliseconds = 12.0f;
  float limiter_threshold = 0.9f;
  float board_load_gain = 1.0f;
  bool operator==(const InstrumentSettings&) const = default;

  // The field that an instrument parameter names.
  float& value(InstrumentParameter parameter);
  float value(InstrumentParameter parameter) const;
};

inline constexpr float kDefaultLocalCouplingGain = 0.87f;
inline constexpr float kDefaultGlobalCouplingGain = 0.3f;
inline constexpr float kDefaultModeBridgeCoupling = 0.5f;

struct ResolvedPiano {
  std::vector<ResolvedString> strings;  // keys 21..108, strings in order (222)
  std::array<core::SoundboardMode, core::kSoundboardModeCount> soundboard_modes{};
  float local_coupling_gain = kDefaultLocalCouplingGain;
  float global_coupling_gain = kDefaultGlobalCouplingGain;
  std::vector<KeyCouplingGain> key_local_coupling_gains;
  InstrumentSettings instrument;
  std::array<float, kToneBandCount> tone_correction_db{};
  bool operator==(const ResolvedPiano&) const = default;
};

// The voicing's register overrides for the file's "registers": a present anchor
// passes its key (always) and whichever of its three values it has.
params::RegisterOverrides register_overrides_of(const Registers& registers);

// The unison detune shape of a key with `count` strings, for string `index`.
float detune_shape(std::size_t count, std::size_t index);

// One value per existing string, in key and string order.
std::vector<ResolvedString> resolve_strings(const PianoFile& file, const params::Tuning& tuning,
                                            core::SampleRate sample_rate);

// How many strings of the keyboard the file's string overrides reach: the first override
// of each existing string; overrides of strings that do not exist, and repeats, reach none.
std::size_t overridden_string_count(const PianoFile& file);

// The 28 modes: built-in, with entry i of the file's list replacing mode i (i < 28) and
// a missing bridge coupling read as 0.5.
std::array<core::SoundboardMode, core::kSoundboardModeCount> resolve_modes(const Instrument& instrument);
InstrumentSettings resolve_settings(const Instrument& instrument);

// Everything above. Cannot fail.
ResolvedPiano resolve(const PianoFile& file, const params::Tuning& tuning, core::SampleRate sample_rate);

}  // namespace velmora::studio
