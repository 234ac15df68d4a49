/*
 * Turns a `PianoFile` into per-string model values and instrument-wide settings, filling every gap
 * with a built-in default. `resolve_strings` walks the keys from lowest to highest and seeds each
 * string from the key voicing shaped by the register anchors. It then applies the defaults'
 * strike, hammer and detune, then the group overrides, and finally the first string override of
 * each string. `StringSlots` maps (midi, string) pairs to positions in that flat list for both
 * override passes. `resolve_modes`, `resolve_settings` and the bridge fields fill the rest of
 * `ResolvedPiano`. `field_of` and `InstrumentSettings::value` expose single fields by parameter
 * tag.
 */
#include "studio/resolve.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/limits.hpp"

namespace velmora::studio {

namespace {

// An absent anchor gives a default-constructed override; a present one copies its key and its
// three optional values as they are, absent ones included.
params::RegisterAnchorOverride anchor_override(const std::optional<RegisterAnchor>& anchor) {
  params::RegisterAnchorOverride out;
  if (!anchor) return out;
  out.anchor_midi = anchor->anchor_midi;
  out.decay_seconds = anchor->decay_seconds;
  out.damping = anchor->damping;
  out.inharmonicity = anchor->inharmonicity;
  return out;
}

// Replaces each value that `o` gives.
void apply(ResolvedString& s, const ParameterOverrides& o) {
  // Each field is tested on its own, so an override giving only some values leaves the rest
  // untouched; a group setting only damping keeps the voicing's sustain.
  if (o.damping) s.damping = *o.damping;
  if (o.sustain) s.sustain = *o.sustain;
  if (o.inharmonicity) s.inharmonicity = *o.inharmonicity;
  if (o.detune_cents) s.detune_cents = *o.detune_cents;
  if (o.loop_zero_mix) s.loop_zero_mix = *o.loop_zero_mix;
  if (o.strike_position) s.strike_position = *o.strike_position;
  if (o.hammer.contact_exponent) s.hammer.contact_exponent = *o.hammer.contact_exponent;
  if (o.hammer.stiffness) s.hammer.stiffness = *o.hammer.stiffness;
  if (o.hammer.mass) s.hammer.mass = *o.hammer.mass;
  if (o.hammer.string_impedance) s.hammer.string_impedance = *o.hammer.string_impedance;
  if (o.hammer.hysteresis_seconds) s.hammer.hysteresis_seconds = *o.hammer.hysteresis_seconds;
}

// Position of each key's first string in the resolved list.
struct StringSlots {
  // `first[k]` is the sum of the string counts of all keys below key k: if the lowest two keys had
  // one string each, `first` would start 0, 1, 2.
  std::array<std::size_t, kKeyCount> first{};
  StringSlots() {
    std::size_t next = 0;
    for (std::size_t k = 0; k < kKeyCount; ++k) {
      first[k] = next;
      next += string_count_for_midi(static_cast<int>(kLowestMidi + k));
    }
  }
  // The slot of an existing string, or nothing for a reference that names none.
  std::optional<std::size_t> slot(std::uint8_t midi, std::uint8_t string_index) const {
    // Example: for a key with two strings, string_index 2 names none and yields nothing, rather
    // than spilling into the next key's slots.
    if (!is_piano_midi(midi) || string_index >= string_count_for_midi(midi)) return std::nullopt;
    return first[key_index_of(midi)] + string_index;
  }
};

// The string overrides that reach a string, with its slot: the first override of each
// existing string; later ones for it, and ones naming no string, are ignored.
std::vector<std::pair<std::size_t, const StringOverride*>> applying_overrides(const PianoFile& file) {
  const StringSlots slots;
  // One flag per string slot, so a repeated override of the same string is skipped and the
  // earliest one in file order wins, unlike groups, where the latest wins.
  std::vector<bool> overridden(kStringCount, false);
  std::vector<std::pair<std::size_t, const StringOverride*>> applying;
  for (const StringOverride& o : file.strings) {
    const auto slot = slots.slot(o.midi, o.string_index);
    if (!slot || overridden[*slot]) continue;
    overridden[*slot] = true;
    // The stored pointers refer into `file.strings` and stay valid only while the file lives with
    // its string list unchanged.
    applying.emplace_back(*slot, &o);
  }
  return applying;
}

}  // namespace

float& InstrumentSettings::value(InstrumentParameter parameter) {
  switch (parameter) {
    case InstrumentParameter::SoundboardMixGain:
      return soundboard_mix_gain;
    case InstrumentParameter::MasterGain:
      return master_gain;
    case InstrumentParameter::VelocityCurveExponent:
      return velocity_curve_exponent;
    case InstrumentParameter::RoomMix:
      return room_mix;
    case InstrumentParameter::ActionNoiseGain:
      return action_noise_gain;
    case InstrumentParameter::PhantomGain:
      return phantom_gain;
    case InstrumentParameter::DuplexGain:
      return duplex_gain;
    case InstrumentParameter::DamperStrength:
      return damper_strength;
    case InstrumentParameter::RoomSize:
      return room_size;
    case InstrumentParameter::RoomReverbSeconds:
      return room_reverb_seconds;
    case InstrumentParameter::RoomTrebleReverbSeconds:
      return room_treble_reverb_seconds;
    case InstrumentParameter::RoomPredelayMilliseconds:
      return room_predelay_milliseconds;
    case InstrumentParameter::LimiterThreshold:
      return limiter_threshold;
    case InstrumentParameter::BoardLoadGain:
      return board_load_gain;
  }
  // Reached only for a value outside the listed enumerators, which then maps to `board_load_gain`.
  return board_load_gain;
}

float InstrumentSettings::value(InstrumentParameter parameter) const {
  // Delegates to the mutable overload and returns a copy, so the parameter-to-field mapping lives
  // in one switch.
  return const_cast<InstrumentSettings*>(this)->value(parameter);
}

params::RegisterOverrides register_overrides_of(const Registers& registers) {
  params::RegisterOverrides out;
  out.bass = anchor_override(registers.bass);
  out.mid = anchor_override(registers.mid);
  out.treble = anchor_override(registers.treble);
  out.hammer_unevenness = registers.hammer_unevenness;
  return out;
}

float detune_shape(std::size_t count, std::size_t index) {
  static constexpr std::array<float, 2> kTwo = {-0.5f, 0.5f};
  static constexpr std::array<float, 3> kThree = {-0.6f, 0.25f, 0.4f};
  // The index checks give 0 for an out-of-range string, and any count other than 2 or 3 also gives
  // 0, as for single-string keys.
  if (count == 2 && index < kTwo.size()) return kTwo[index];
  if (count == 3 && index < kThree.size()) return kThree[index];
  return 0.0f;
}

std::vector<ResolvedString> resolve_strings(const PianoFile& file, const params::Tuning& tuning,
                                            core::SampleRate sample_rate) {
  const params::RegisterOverrides registers = register_overrides_of(file.registers);
  const ParameterOverrides& defaults = file.defaults;
  std::vector<ResolvedString> strings;
  strings.reserve(kStringCount);

  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi) {
    // Dereferenced without a check because the loop stays within the lowest-to-highest piano key
    // range.
    const params::PianoKey key = *params::PianoKey::from_midi(midi);
    const params::KeyVoicing voicing = params::voicing_for_key_with_registers(key, registers, tuning, sample_rate);
    const std::size_t count = string_count_for_midi(midi);
    // The spread is computed only when the defaults give no detune, since a default detune
    // replaces the shape for every string.
    const float spread = defaults.detune_cents ? 0.0f : params::unison::unison_spread_cents_for_key(key, tuning);
    for (std::size_t index = 0; index < count; ++index) {
      ResolvedString s;
      s.midi = static_cast<std::uint8_t>(midi);
      s.string_index = static_cast<std::uint8_t>(index);
      s.damping = voicing.damping;
      s.sustain = voicing.sustain;
      s.inharmonicity = voicing.inharmonicity;
      s.loop_zero_mix = voicing.zero_mix;
      s.strike_position = defaults.strike_position.value_or(voicing.strike_position);
      const HammerOverrides& h = defaults.hammer;
      s.hammer.contact_exponent = h.contact_exponent.value_or(voicing.hammer.contact_exponent);
      s.hammer.stiffness = h.stiffness.value_or(voicing.hammer.stiffness);
      s.hammer.mass = h.mass.value_or(voicing.hammer.mass);
      s.hammer.string_impedance = h.string_impedance.value_or(voicing.hammer.string_impedance);
      s.hammer.hysteresis_seconds = h.hysteresis_seconds.value_or(voicing.hammer.hysteresis_seconds);
      // Example: a three-string key with a 2-cent spread gets -1.2, 0.5 and 0.8 cents; with a
      // default detune of 1, all three strings get 1.
      s.detune_cents = defaults.detune_cents ? *defaults.detune_cents : detune_shape(count, index) * spread;
      strings.push_back(s);
    }
  }

  const StringSlots slots;
  // Groups in file order, so that a later group wins over an earlier one.
  for (const Group& group : file.groups) {
    for (const StringRef& ref : group.strings) {
      // References naming no existing string are skipped. A group may set any override field,
      // damping and sustain included, which the defaults never touch.
      if (const auto slot = slots.slot(ref.midi, ref.string_index)) apply(strings[*slot], group.overrides);
    }
  }
  // Then the string overrides, which win over the groups.
  for (const auto& [slot, o] : applying_overrides(file)) apply(strings[slot], o->overrides);
  return strings;
}

std::size_t overridden_string_count(const PianoFile& file) { return applying_overrides(file).size(); }

std::array<core::SoundboardMode, core::kSoundboardModeCount> resolve_modes(const Instrument& instrument) {
  std::array<core::SoundboardMode, core::kSoundboardModeCount> modes = core::default_soundboard_modes();
  // Stops at the shorter list: extra file entries are ignored, and a short list leaves the
  // remaining modes built-in.
  for (std::size_t i = 0; i < modes.size() && i < instrument.soundboard_modes.size(); ++i) {
    const SoundboardModeOverride& m = instrument.soundboard_modes[i];
    // Frequency, decay and gain come from the file entry as given; only the bridge coupling has a
    // fallback.
    modes[i] = core::SoundboardMode{m.frequency_hz, m.decay_seconds, m.gain,
                                    m.bridge_coupling.value_or(kDefaultModeBridgeCoupling)};
  }
  return modes;
}

InstrumentSettings resolve_settings(const Instrument& in) {
  // Starts from the member initialisers, so each `value_or` below falls back to the default
  // declared on the struct.
  InstrumentSettings s;
  s.soundboard_mix_gain = in.soundboard_mix_gain.value_or(s.soundboard_mix_gain);
  s.master_gain = in.master_gain.value_or(s.master_gain);
  s.velocity_curve_exponent = in.velocity_curve_exponent.value_or(s.velocity_curve_exponent);
  s.room_mix = in.room_mix.value_or(s.room_mix);
  s.action_noise_gain = in.action_noise_gain.value_or(s.action_noise_gain);
  s.phantom_gain = in.phantom_gain.value_or(s.phantom_gain);
  s.duplex_gain = in.duplex_gain.value_or(s.duplex_gain);
  s.damper_strength = in.damper_strength.value_or(s.damper_strength);
  s.room_size = in.room_size.value_or(s.room_size);
  s.room_reverb_seconds = in.room_reverb_seconds.value_or(s.room_reverb_seconds);
  s.room_treble_reverb_seconds = in.room_treble_reverb_seconds.value_or(s.room_treble_reverb_seconds);
  s.room_predelay_milliseconds = in.room_predelay_milliseconds.value_or(s.room_predelay_milliseconds);
  s.limiter_threshold = in.limiter_threshold.value_or(s.limiter_threshold);
  s.board_load_gain = in.board_load_gain.value_or(s.board_load_gain);
  return s;
}

ResolvedPiano resolve(const PianoFile& file, const params::Tuning& tuning, core::SampleRate sample_rate) {
  ResolvedPiano out;
  out.strings = resolve_strings(file, tuning, sample_rate);
  out.soundboard_modes = resolve_modes(file.instrument);
  out.local_coupling_gain = file.instrument.bridge.local_coupling_gain.value_or(kDefaultLocalCouplingGain);
  out.global_coupling_gain = file.instrument.bridge.global_coupling_gain.value_or(kDefaultGlobalCouplingGain);
  out.key_local_coupling_gains = file.instrument.bridge.key_local_coupling_gains;
  out.instrument = resolve_settings(file.instrument);
  // Without a tone correction the array stays zero-initialised, that is 0 dB in every band.
  if (file.instrument.tone_correction_db) out.tone_correction_db = *file.instrument.tone_correction_db;
  return out;
}

float& field_of(ResolvedString& s, StringParameter parameter) {
  switch (parameter) {
    case StringParameter::Damping:
      return s.damping;
    case StringParameter::Sustain:
      return s.sustain;
    case StringParameter::Inharmonicity:
      return s.inharmonicity;
    case StringParameter::DetuneCents:
      return s.detune_cents;
    case StringParameter::LoopZeroMix:
      return s.loop_zero_mix;
    case StringParameter::StrikePosition:
      return s.strike_position;
    case StringParameter::HammerContactExponent:
      return s.hammer.contact_exponent;
    case StringParameter::HammerStiffness:
      return s.hammer.stiffness;
    case StringParameter::HammerMass:
      return s.hammer.mass;
    case StringParameter::HammerStringImpedance:
      return s.hammer.string_impedance;
    case StringParameter::HammerHysteresisSeconds:
      return s.hammer.hysteresis_seconds;
  }
  // Reached only for a value outside the listed enumerators.
  return s.damping;
}

float field_of(const ResolvedString& s, StringParameter parameter) {
  // The cast only serves to share the switch; the result is returned by value, so the string is
  // never written.
  return field_of(const_cast<ResolvedString&>(s), parameter);
}

}  // namespace velmora::studio
