#pragma once
// Test helpers for the loss and dispersion tests: the loop delay that tunes a string
// loop at its fundamental, and the loop's partial frequencies found from its phase
// delay. They follow the waveguide's tuning formulas directly so that the design code
// is checked against the loop it is meant for, not against itself.
#include <algorithm>
#include <cmath>

#include "core/dispersion.hpp"
#include "core/filter.hpp"
#include "core/math.hpp"
#include "core/string_loss.hpp"

namespace velmora::core::testing {

// Read delay that makes the loop (read all-pass, loop filter, cascade, one sample and
// `extra` samples) take exactly `period` samples at w0 = 2 pi / period.
inline float tuned_loop_delay(const LoopFilter& filter, const DispersionCascade& cascade, float period,
                              float extra = 0.0f) {
  const float w0 = static_cast<float>(kTwoPi) / period;
  const float wanted = period - filter.phase_delay_at(w0) - cascade.phase_delay_at(w0) - 1.0f - extra;
  float r = wanted;
  for (int i = 0; i < 3; ++i) {
    const float d = std::clamp(r, 0.0f, 4194304.0f);
    const float whole = std::floor(d);
    const float fraction = d - whole;
    const float eta = std::clamp((1.0f - fraction) / (1.0f + fraction), -0.9999f, 0.9999f);
    r += wanted - (whole + allpass_phase_delay(w0, eta));
  }
  return r;
}

// The angular frequency of loop mode k: w with w * D(w) = 2 pi k, by fixed-point iteration.
inline double loop_mode(const string_loss::ClassicLoop& loop, int k) {
  const double turns = kTwoPi * k;
  double w = turns / loop.period;
  for (int i = 0; i < 40; ++i) w = turns / string_loss::loop_phase_delay(loop, static_cast<float>(w));
  return w;
}

}  // namespace velmora::core::testing
