#pragma once
// Key voicing: from a key number to the parameters of its strings.
//
// Every key is derived from a few built-in curves over the keyboard: the stretched
// tuning (params/stretch.hpp), the decay-time scale (params/scale.hpp) that the loop
// filter is fitted to (params/loop_loss.hpp), the inharmonicity curve
// (params/inharmonicity.hpp), the strike point, the hammer and the output level
// (params/level.hpp). The instrument file may move these curves at three anchor keys
// (bass, mid, treble): an override at an anchor is turned into a log-ratio against
// the built-in value there, and the ratios are spread over the keyboard by linear
// interpolation in log frequency, so a single override bends the curve smoothly and
// leaves the other anchors where they were.
#include <array>
#include <cstdint>
#include <optional>

#include "core/hammer.hpp"
#include "core/string.hpp"
#include "core/units.hpp"
#include "params/decay.hpp"
#include "params/loop_loss.hpp"
#include "params/piano_key.hpp"

namespace velmora::params {

// The voiced parameters of one key's strings.
struct KeyVoicing {
  float damping = 0.0f;     // loop filter pole
  float sustain = 1.0f;     // broadband loop gain
  float inharmonicity = 0.0f;
  float zero_mix = 0.0f;    // loop filter zero mix
  float strike_position = 0.125f;
  core::HammerConfig hammer{};
  bool operator==(const KeyVoicing&) const = default;
};

// Overrides of the built-in curves at one anchor key.
struct RegisterAnchorOverride {
  std::optional<float> decay_seconds;
  std::optional<float> damping;
  std::optional<float> inharmonicity;
  std::optional<std::uint8_t> anchor_midi;
  bool operator==(const RegisterAnchorOverride&) const = default;
};

// Which of the three anchors.
enum class Register : std::uint8_t { Bass, Mid, Treble };

struct RegisterOverrides {
  RegisterAnchorOverride bass;
  RegisterAnchorOverride mid;
  RegisterAnchorOverride treble;
  std::optional<float> hammer_unevenness;
  bool operator==(const RegisterOverrides&) const = default;

  const RegisterAnchorOverride& anchor(Register which) const;
};

// The anchor's MIDI note: its `anchor_midi` when that is a key, else 21, 69 or 108.
std::uint8_t resolved_anchor_midi(const RegisterAnchorOverride& anchor, Register which);

// The three anchors resolved: MIDI notes and equal-tempered frequencies (bass, mid,
// treble).
struct RegisterAnchors {
  std::array<std::uint8_t, 3> midi{};
  std::array<double, 3> frequency{};
};
RegisterAnchors resolve_anchors(const RegisterOverrides& registers, const Tuning& tuning);

// A value known at two frequencies read at f, linearly in ln f; t clamped to [0, 1],
// the first value when the span is not positive.
double interpolate_log_frequency(double frequency, double frequency_a, double value_a, double frequency_b,
                                 double value_b);

// A value known at the three anchors read at f: between bass and mid up to the mid
// anchor, between mid and treble above.
double interpolate_two_segments(double frequency, const RegisterAnchors& anchors,
                                const std::array<double, 3>& values);

// Decay targets of a string at f, with the fundamental's time bent by the anchors'
// decay_seconds overrides.
DecayTargets decay_targets_for(double frequency, const RegisterOverrides& registers,
                               const RegisterAnchors& anchors, const Tuning& tuning);

// The damping pinned by an anchor's override when the key is that anchor (bass tried
// first, then mid, then treble).
std::optional<float> anchor_damping_pin(PianoKey key, const RegisterOverrides& registers,
                                        const RegisterAnchors& anchors);

// Inharmonicity at f with the anchors' overrides, in [0, 0.05].
float inharmonicity_for(double frequency, const RegisterOverrides& registers, const RegisterAnchors& anchors,
                        const Tuning& tuning);

// Strike point as a fraction of the speaking length: 0.125 at the bass anchor, falling
// linearly in ln f to 0.1 at the treble anchor.
float strike_position_for(double frequency, const RegisterAnchors& anchors);

// A fixed pseudo-random offset in [-1, 1) per key index (lowbias32 hash), the
// key-to-key unevenness of a set of hammers' felt.
float felt_offset(std::size_t key_index);

// The default hammer at f with its stiffness scaled by 1 + u * felt_offset, u the
// unevenness clamped to [0, 0.5] (0.25 when absent).
core::HammerConfig hammer_for_key(PianoKey key, float frequency, std::optional<float> unevenness);

KeyVoicing voicing_for_key_with_registers(PianoKey key, const RegisterOverrides& registers, const Tuning& tuning,
                                          core::SampleRate sample_rate);
KeyVoicing voicing_for_key(PianoKey key, const Tuning& tuning, core::SampleRate sample_rate);

// The string description of a key at its tuned frequency; with a designed decay the
// key's measured partial losses and aftersound replace the defaults.
core::StringConfig config_for_key(PianoKey key, const Tuning& tuning, core::SampleRate sample_rate,
                                  const std::optional<KeyDecay>& decay);

// Strings of the key: 1 below key index 12, 2 below 30, 3 from there.
std::size_t unison_count_for_key(PianoKey key);

namespace unison {

// Detune spread of the key's unison in cents, in [0, 1]: 0.07 sigma / pi Hz, sigma
// being the fundamental's decay rate in nepers per second, so that the strings beat
// in proportion to how fast the note dies away.
float unison_spread_cents_for_key(PianoKey key, const Tuning& tuning);

}  // namespace unison
}  // namespace velmora::params
