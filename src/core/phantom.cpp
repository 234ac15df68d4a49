#include "core/phantom.hpp"

#include "core/math.hpp"

namespace velmora::core {

namespace {

float clamp_gain(float gain) { return clamp_or_low(gain, 0.0f, 4.0f); }

// Pole of a 20 Hz DC blocker, never closer to the unit circle than 0.9999.
float blocker_pole(SampleRate sample_rate) {
  const double pole = std::exp(-kTwoPi * 20.0 / static_cast<double>(sample_rate));
  return static_cast<float>(std::fmin(pole, 0.9999));
}

}  // namespace

PhantomPartials::PhantomPartials(float gain, SampleRate sample_rate) : gain_(clamp_gain(gain)) {
  dc_blocker_.pole = blocker_pole(sample_rate);
  dc_blocker_.reset();
}

void PhantomPartials::set_gain(float gain) { gain_ = clamp_gain(gain); }

}  // namespace velmora::core
