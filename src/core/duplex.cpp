/*
 * Computes the duplex frequency from the stiff-string partial formula and builds one resonator at
 * it. The constructor decides once whether that frequency lies below 0.45 fs, and the flag it
 * stores gates the gain both at construction and on every later set_gain.
 */
#include "core/duplex.hpp"

#include <cmath>

#include "core/math.hpp"

namespace velmora::core {

namespace {

// The duplex segment sits about 1.5 cents above the string's own partial.
constexpr double kDuplexSharpening = 1.0008668;
constexpr float kDuplexDecaySeconds = 0.2f;

}  // namespace

float DuplexTuning::frequency_hz(float fundamental_hz) const {
  const double b = clamp_or_low(static_cast<double>(inharmonicity), 0.0, 1.0);
  const double n = harmonic;
  const double f0 = clamp_or_low(static_cast<double>(fundamental_hz), 0.0, 1e6);
  return static_cast<float>(f0 * n * std::sqrt((1.0 + b * n * n) / (1.0 + b)) * kDuplexSharpening);
}

DuplexResonance::DuplexResonance(const DuplexTuning& tuning, float fundamental_hz, float gain,
                                 SampleRate sample_rate) {
  const float frequency = tuning.frequency_hz(fundamental_hz);
  // At 48000 Hz the limit is 21600 Hz, and a frequency of exactly that counts as not
  // representable.
  representable_ = static_cast<double>(frequency) < 0.45 * static_cast<double>(sample_rate);
  resonator_ = Resonator::create(frequency, kDuplexDecaySeconds, 1.0f, sample_rate);
  gain_ = representable_ ? gain : 0.0f;
}

void DuplexResonance::set_gain(float gain) {
  if (!representable_) return;
  gain_ = clamp_or_low(gain, 0.0f, 1.0f);
}

}  // namespace velmora::core
