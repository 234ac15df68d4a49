/*
 * Raises a velocity in [0, 1] to a clamped exponent, clamping the result so not-a-number or
 * out-of-range input still yields [0, 1].
 */
#include "audio/velocity_curve.hpp"

#include <algorithm>
#include <cmath>

#include "core/math.hpp"

namespace velmora::audio {

float warp_velocity(float velocity, float exponent) {
  const float v = core::clamp_or_low(velocity, 0.0f, 1.0f);
  const float e = core::clamp_or_low(exponent, kMinVelocityCurveExponent, kMaxVelocityCurveExponent);
  return core::clamp_or_low(std::pow(v, e), 0.0f, 1.0f);
}

}  // namespace velmora::audio
