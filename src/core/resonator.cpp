/*
 * Builds two-pole resonator coefficients from frequency, decay time and gain, and recovers the
 * band-pass normaliser from the stored coefficients alone.
 */
#include "core/resonator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace velmora::core {

bool resonance_fits_rate(float frequency, SampleRate sample_rate) { return frequency < 0.45f * sample_rate; }

float resonant_peak_reciprocal(float r, float theta) {
  const float re = 1.0f - r * std::cos(2.0f * theta);
  const float im = r * std::sin(2.0f * theta);
  return (1.0f - r) * std::sqrt(re * re + im * im);
}

Resonator Resonator::create(float frequency, float decay_seconds, float gain, SampleRate sample_rate) {
  const float d = clamp_or_low(decay_seconds, 1e-4f, std::numeric_limits<float>::max());
  // Example: d = 1 s at 48000 Hz gives r = e^(-1/48000) ≈ 0.999979, which the clamp lowers to
  // 0.9999.
  const float r = clamp_or_low(std::exp(-1.0f / (d * sample_rate)), 0.0f, 0.9999f);

  const float f = clamp_or_low(frequency, 1.0f, 20000.0f);
  const float theta = 2.0f * std::numbers::pi_v<float> * f / sample_rate;

  float g = 0.0f;
  // A negative or NaN gain, or a frequency at or above 0.45 fs, leaves g at 0, so the section
  // outputs silence.
  if (resonance_fits_rate(f, sample_rate) && gain >= 0.0f) g = std::min(gain, 4.0f);

  Resonator out;
  out.two_r_cos_theta = 2.0f * r * std::cos(theta);
  out.neg_r_squared = -(r * r);
  out.input_gain = g * resonant_peak_reciprocal(r, theta);
  return out;
}

float Resonator::bandpass_normaliser() const {
  float c = 1.0f;
  if (neg_r_squared != 0.0f) {
    // 2r cos(theta) divided by 2r, where r = sqrt(r^2), gives cos(theta); when r^2 is 0, c stays
    // 1.
    c = clamp_or_low(two_r_cos_theta / (2.0f * std::sqrt(std::fabs(neg_r_squared))), -1.0f, 1.0f);
  }
  // The 1.3e-4 floor caps the normaliser near 7700 when theta approaches 0 or pi.
  return 1.0f / std::max(2.0f * std::sqrt(1.0f - c * c), 1.3e-4f);
}

}  // namespace velmora::core
