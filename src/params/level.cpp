/*
 * Derives per-key gains from the level table and from ramps over key index or MIDI number.
 */
#include "params/level.hpp"

#include <algorithm>
#include <cmath>

#include "core/math.hpp"

namespace velmora::params::level {

float level_for_key(PianoKey key) {
  // dB to linear amplitude: -6 dB gives about 0.501.
  return static_cast<float>(std::pow(10.0, static_cast<double>(kLevelDb[key.key_index()]) / 20.0));
}

float phantom_gain_for_key(PianoKey key) {
  // MIDI 45 and below give ramp 1 (gain 0.1), 60.5 gives 0.05, 76 and above give 0.
  const double ramp = std::clamp((76.0 - key.midi()) / 31.0, 0.0, 1.0);
  return static_cast<float>(std::clamp(0.1 * ramp, 0.0, 4.0));
}

float duplex_gain_for_key(PianoKey key) { return key.key_index() >= 39 ? 0.2f : 0.0f; }

std::uint32_t duplex_harmonic_for_key(PianoKey key) { return key.key_index() < 63 ? 4u : 2u; }

float duplex_frequency(float frequency, float inharmonicity, std::uint32_t harmonic) {
  const double f = core::clamp_or_low(static_cast<double>(frequency), 0.0, 1e6);
  const double b = core::clamp_or_low(static_cast<double>(inharmonicity), 0.0, 1.0);
  const double n = harmonic;
  // Dividing by sqrt(1 + B) keeps harmonic 1 at f before the sharpening; harmonic 4 with B = 0
  // gives 4 f × 1.0008668.
  return static_cast<float>(f * n * std::sqrt((1.0 + b * n * n) / (1.0 + b)) * 1.0008668);
}

}  // namespace velmora::params::level
