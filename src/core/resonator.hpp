#pragma once
// Two-pole resonator: one damped mode of a vibrating body.
//
//   y[n] = 2r cos(theta) y[n-1] - r^2 y[n-2] + g x[n]
//
// The poles sit at r e^(+-j theta) with theta = 2 pi f / fs; r = e^(-1/(d fs)) makes
// the impulse response's envelope fall by 1/e every d seconds (a 60 dB decay takes
// d ln 1000 seconds). The input gain g includes the reciprocal of the section's peak
// magnitude, (1 - r) |1 - r e^(-2j theta)|, so a sine at the resonance comes out with
// the requested gain. Taking y[n] - y[n-2] adds zeros at DC and Nyquist and turns the
// section into a band-pass around the mode; its peak is then 2 sin(theta) times the
// resonator's, which bandpass_normaliser() undoes.
//
// Every resonant part of the instrument is built from this section: the soundboard
// modes, each key's bridge load and the duplex segment.
#include "core/math.hpp"
#include "core/units.hpp"

namespace velmora::core {

// A resonance is representable only below 0.45 of the sample rate.
bool resonance_fits_rate(float frequency, SampleRate sample_rate);

// 1 / peak magnitude of 1 / (1 - 2r cos(theta) z^-1 + r^2 z^-2), evaluated at the
// resonance: (1 - r) sqrt((1 - r cos 2theta)^2 + (r sin 2theta)^2).
float resonant_peak_reciprocal(float r, float theta);

struct Resonator {
  float two_r_cos_theta = 0.0f;
  float neg_r_squared = 0.0f;
  float input_gain = 0.0f;
  float state1 = 0.0f;
  float state2 = 0.0f;

  // frequency clamped to [1, 20000] Hz (NaN gives 1); decay_seconds clamped to
  // [1e-4, max] (NaN gives 1e-4) and the pole radius limited to 0.9999; gain used only
  // when it is >= 0 and the resonance fits the rate, then limited to 4. Never fails.
  static Resonator create(float frequency, float decay_seconds, float gain, SampleRate sample_rate);

  // One sample of the two-pole section; the new state is flushed below 1e-25.
  float process(float x) {
    const float y = flush_denormal(two_r_cos_theta * state1 + neg_r_squared * state2 + input_gain * x);
    state2 = state1;
    state1 = y;
    return y;
  }

  // y[n] - y[n-2]: the band-pass form of the section.
  float process_bandpass(float x) {
    const float before = state2;
    return process(x) - before;
  }

  // Gain that gives process_bandpass unit gain at the resonance:
  // 1 / max(2 sqrt(1 - c^2), 1.3e-4) with c = cos(theta) recovered from the poles.
  float bandpass_normaliser() const;

  void reset() { state1 = state2 = 0.0f; }
};

}  // namespace velmora::core
