#pragma once
// The small filters of the string loop.
//
// LoopFilter: one pole and one zero, y[n] = a*y[n-1] + (1-a)*((1-h)*x[n] + h*x[n-1]).
// The pole a sets a frequency-dependent loss per round trip (high partials decay
// faster, as string losses do); the zero mix h adds a gentle extra roll-off. Its
// phase delay enters the loop tuning:
//   tau(w) = -[atan2(-h sin w, h cos w + 1 - h) - atan2(a sin w, 1 - a cos w)] / w,
//   tau(0) = h + a/(1 - a).
//
// DcBlocker: y[n] = p*y[n-1] + x[n] - x[n-1] with p = 0.995, on the string's bridge
// output, so that a hammer's net displacement does not leave a DC offset.
#include "core/math.hpp"

namespace velmora::core {

struct LoopFilter {
  float pole = 0.0f;      // [0, 0.9999]
  float zero_mix = 0.0f;  // [0, 0.5]
  float state = 0.0f;
  float last_input = 0.0f;

  // pole = clamp(clamp(damping, 0, 1), 0, 0.9999); zero mix = clamp(zero_mix, 0, 0.5).
  static LoopFilter create(float damping, float zero_mix);

  // One sample: u = h*last_input + (1-h)*x; last_input = x; state = flush(a*state + (1-a)*u).
  float process(float x) {
    // The recursion with its input terms gathered, so that a single multiply-add
    // waits for x; the state is flushed, the output passed on as computed.
    const float feed = 1.0f - pole;
    const float rest = pole * state + feed * zero_mix * last_input;
    last_input = x;
    const float y = feed * (1.0f - zero_mix) * x + rest;
    state = flush_denormal(y);
    return y;
  }

  // Phase delay in samples at w radians per sample (the DC form when w is NaN or <= 1e-4).
  float phase_delay_at(float omega) const;
  float phase_delay_at_dc() const;
  // |H(e^jw)| in 64-bit float.
  double magnitude_at(double omega) const;

  void reset() { state = last_input = 0.0f; }
};

struct DcBlocker {
  float pole = 0.995f;
  float last_input = 0.0f;
  float last_output = 0.0f;

  float process(float x) {
    const float out = pole * last_output + (x - last_input);
    last_input = x;
    last_output = flush_denormal(out);
    return out;
  }
  void reset() { last_input = last_output = 0.0f; }
};

}  // namespace velmora::core
