/*
 * Derives per-key voicing and string configuration. The bass, mid and treble anchors default to
 * MIDI 21, 69 and 108, and may be moved or given decay, inharmonicity and damping values. Each
 * override becomes a log ratio against the built-in scale at its anchor, and the ratios are
 * interpolated in log frequency over the bass–mid and mid–treble segments, bending the whole
 * curve. voicing_for_key_with_registers resolves the anchors, feeds the decay targets to the loop
 * loss solver, and joins its pole, zero mix and sustain with inharmonicity, strike position and
 * hammer.
 */
#include "params/voicing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/limits.hpp"
#include "core/math.hpp"
#include "params/inharmonicity.hpp"
#include "params/scale.hpp"
#include "params/stretch.hpp"

namespace velmora::params {
namespace {

// The order matches the anchor arrays: 0 is bass, 1 is mid, 2 is treble.
constexpr std::array<Register, 3> kRegisters = {Register::Bass, Register::Mid, Register::Treble};

double midi_frequency(int midi, const Tuning& tuning) {
  return static_cast<double>(tuning.reference.get()) * std::exp2((midi - 69) / 12.0);
}

}  // namespace

const RegisterAnchorOverride& RegisterOverrides::anchor(Register which) const {
  switch (which) {
    case Register::Bass: return bass;
    case Register::Mid: return mid;
    case Register::Treble: return treble;
  }
  return mid;
}

std::uint8_t resolved_anchor_midi(const RegisterAnchorOverride& anchor, Register which) {
  // An override that is_piano_midi rejects falls back to the default anchor.
  if (anchor.anchor_midi && is_piano_midi(*anchor.anchor_midi)) return *anchor.anchor_midi;
  switch (which) {
    case Register::Bass: return 21;
    case Register::Mid: return 69;
    case Register::Treble: return 108;
  }
  return 69;
}

RegisterAnchors resolve_anchors(const RegisterOverrides& registers, const Tuning& tuning) {
  RegisterAnchors anchors;
  for (std::size_t i = 0; i < kRegisters.size(); ++i) {
    anchors.midi[i] = resolved_anchor_midi(registers.anchor(kRegisters[i]), kRegisters[i]);
    // Anchor frequencies are equal-tempered, without stretch.
    anchors.frequency[i] = midi_frequency(anchors.midi[i], tuning);
  }
  return anchors;
}

double interpolate_log_frequency(double frequency, double frequency_a, double value_a, double frequency_b,
                                 double value_b) {
  const double span = std::log(frequency_b) - std::log(frequency_a);
  if (!(span > 0.0)) return value_a;
  const double t = core::clamp_or_low((std::log(frequency) - std::log(frequency_a)) / span, 0.0, 1.0);
  return value_a + (value_b - value_a) * t;
}

double interpolate_two_segments(double frequency, const RegisterAnchors& anchors,
                                const std::array<double, 3>& values) {
  // Frequencies at or below the mid anchor use the bass–mid segment. Past either end anchor, t
  // clamps, so that anchor's value holds.
  if (frequency <= anchors.frequency[1]) {
    return interpolate_log_frequency(frequency, anchors.frequency[0], values[0], anchors.frequency[1], values[1]);
  }
  return interpolate_log_frequency(frequency, anchors.frequency[1], values[1], anchors.frequency[2], values[2]);
}

DecayTargets decay_targets_for(double frequency, const RegisterOverrides& registers,
                               const RegisterAnchors& anchors, const Tuning& tuning) {
  const float reference = tuning.reference.get();
  const auto f = static_cast<float>(frequency);
  std::array<double, 3> log_ratios{};
  for (std::size_t i = 0; i < kRegisters.size(); ++i) {
    const std::optional<float>& seconds = registers.anchor(kRegisters[i]).decay_seconds;
    // A register without an override keeps log ratio 0, so that anchor adds no bend. Wanting 8 s
    // where the scale gives 4 s stores ln 2, and a key halfway in log frequency to a neutral
    // anchor has its time scaled by sqrt(2).
    if (!seconds) continue;
    // Clamped before the log so the ratio stays finite.
    const double wanted = core::clamp_or_low(static_cast<double>(*seconds), 0.001, 1000.0);
    const double built_in =
        scale::scale_seconds(DecayCurve::Fundamental, static_cast<float>(anchors.frequency[i]), reference);
    log_ratios[i] = std::log(wanted / built_in);
  }
  const double bend = std::exp(interpolate_two_segments(frequency, anchors, log_ratios));
  DecayTargets targets;
  targets.fundamental_hz = f;
  targets.fundamental =
      static_cast<float>(scale::scale_seconds(DecayCurve::Fundamental, f, reference) * bend);
  // Only the fundamental is bent; the mid-partial and brightness times stay on the built-in scale.
  targets.mid_partial = scale::scale_seconds(DecayCurve::MidPartial, f, reference);
  targets.brightness = scale::scale_seconds(DecayCurve::Brightness, f, reference);
  return targets;
}

std::optional<float> anchor_damping_pin(PianoKey key, const RegisterOverrides& registers,
                                        const RegisterAnchors& anchors) {
  for (std::size_t i = 0; i < kRegisters.size(); ++i) {
    const std::optional<float>& damping = registers.anchor(kRegisters[i]).damping;
    // A damping override pins only the anchor key itself, and is clamped to [0, 1]. If anchors
    // coincide, the first register in bass, mid, treble order wins.
    if (damping && key.midi() == anchors.midi[i]) return core::clamp_or_low(*damping, 0.0f, 1.0f);
  }
  return std::nullopt;
}

float inharmonicity_for(double frequency, const RegisterOverrides& registers, const RegisterAnchors& anchors,
                        const Tuning& tuning) {
  const float reference = tuning.reference.get();
  std::array<double, 3> log_ratios{};
  for (std::size_t i = 0; i < kRegisters.size(); ++i) {
    const std::optional<float>& b = registers.anchor(kRegisters[i]).inharmonicity;
    if (!b) continue;
    // Kept within [1e-7, 0.05] before the log.
    const double wanted = core::clamp_or_low(static_cast<double>(*b), 1e-7, 0.05);
    const double built_in = inharmonicity::scale_inharmonicity(static_cast<float>(anchors.frequency[i]), reference);
    log_ratios[i] = std::log(wanted / built_in);
  }
  const double bend = std::exp(interpolate_two_segments(frequency, anchors, log_ratios));
  const double b = inharmonicity::scale_inharmonicity(static_cast<float>(frequency), reference) * bend;
  return static_cast<float>(core::clamp_or_low(b, 0.0, static_cast<double>(inharmonicity::kMaxInharmonicity)));
}

float strike_position_for(double frequency, const RegisterAnchors& anchors) {
  const double span = std::log(anchors.frequency[2] / anchors.frequency[0]);
  // Falls back to 0.125 when the treble anchor is not above the bass anchor.
  if (!(span > 0.0)) return 0.125f;
  const double t = core::clamp_or_low(std::log(frequency / anchors.frequency[0]) / span, 0.0, 1.0);
  // Falls from 0.125 at the bass anchor to 0.1 at the treble anchor. With default anchors, A4 has
  // t = 48/87 = 0.552, giving 0.1112.
  return static_cast<float>(0.125 - 0.025 * t);
}

// Returns a fixed value in [-1, 1) for each key index, mixed by an integer hash, so a key gets the
// same felt offset on every run.
float felt_offset(std::size_t key_index) {
  std::uint32_t h = static_cast<std::uint32_t>(key_index) + 0x9E3779B9u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return static_cast<float>(2.0 * static_cast<double>(h) / 4294967296.0 - 1.0);
}

core::HammerConfig hammer_for_key(PianoKey key, float frequency, std::optional<float> unevenness) {
  core::HammerConfig hammer = core::hammer_for_frequency(frequency);
  // Defaults to 0.25 and is held to [0, 0.5], so stiffness varies by at most ±50%, or ±25% by
  // default.
  const float u = core::clamp_or_low(unevenness.value_or(0.25f), 0.0f, 0.5f);
  hammer.stiffness *= 1.0f + u * felt_offset(key.key_index());
  return hammer;
}

KeyVoicing voicing_for_key_with_registers(PianoKey key, const RegisterOverrides& registers, const Tuning& tuning,
                                          core::SampleRate sample_rate) {
  const float f = key.frequency(tuning).get();
  const RegisterAnchors anchors = resolve_anchors(registers, tuning);

  const DecayTargets targets = decay_targets_for(f, registers, anchors, tuning);
  const LoopLosses losses = loop_loss::solve_loop_losses(targets, sample_rate);

  KeyVoicing voicing;
  // A pinned damping replaces the solver's pole.
  voicing.damping = anchor_damping_pin(key, registers, anchors).value_or(losses.pole);
  voicing.sustain = losses.sustain;
  voicing.inharmonicity = inharmonicity_for(f, registers, anchors, tuning);
  voicing.zero_mix = losses.zero_mix;
  voicing.strike_position = strike_position_for(f, anchors);
  voicing.hammer = hammer_for_key(key, f, registers.hammer_unevenness);
  return voicing;
}

KeyVoicing voicing_for_key(PianoKey key, const Tuning& tuning, core::SampleRate sample_rate) {
  return voicing_for_key_with_registers(key, RegisterOverrides{}, tuning, sample_rate);
}

core::StringConfig config_for_key(PianoKey key, const Tuning& tuning, core::SampleRate sample_rate,
                                  const std::optional<KeyDecay>& decay) {
  // Pitch comes from the stretched frequency, while the voicing uses the equal-tempered one with
  // no register overrides.
  core::StringConfig config = core::StringConfig::create(stretch::tuned_frequency(key, tuning));
  const KeyVoicing voicing = voicing_for_key(key, tuning, sample_rate);
  config.damping = voicing.damping;
  config.sustain = voicing.sustain;
  config.inharmonicity = voicing.inharmonicity;
  config.loop_zero_mix = voicing.zero_mix;
  config.strike_position = voicing.strike_position;
  config.hammer = voicing.hammer;
  // Without a KeyDecay, there are no partial losses and the aftersound is default-constructed.
  if (decay) {
    config.partial_loss = decay->slow;
    config.prompt_loss = decay->prompt;
    config.aftersound = decay->aftersound;
  } else {
    config.partial_loss = core::PartialLoss::none();
    config.prompt_loss = core::PartialLoss::none();
    config.aftersound = core::Aftersound{};
  }
  return config;
}

std::size_t unison_count_for_key(PianoKey key) { return string_count_for_midi(key.midi()); }

namespace unison {

float unison_spread_cents_for_key(PianoKey key, const Tuning& tuning) {
  const double f = key.frequency(tuning).get();
  const double seconds = scale::scale_seconds(DecayCurve::Fundamental, static_cast<float>(f), tuning.reference.get());
  // The fundamental's decay rate in nepers per second.
  const double sigma = loop_loss::kDecayNepers / seconds;
  // For A4 at 440 Hz: T is 4.71 s, sigma is 1.96, the log argument is 1 + 9.9e-5, and the result
  // is about 0.17 cents.
  const double cents = 1200.0 * std::log2(1.0 + 0.07 * sigma / (core::kPi * f));
  // Held within [0, 1] cents.
  return static_cast<float>(core::clamp_or_low(cents, 0.0, 1.0));
}

}  // namespace unison
}  // namespace velmora::params
