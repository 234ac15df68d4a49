/*
 * Computes one sample of the soft limiter.
 */
#include "audio/limiter.hpp"

#include <cmath>

#include "core/math.hpp"

namespace velmora::audio {

float soft_limit(float sample, float threshold) {
  if (!std::isfinite(sample)) return 0.0f;
  const float t = core::clamp_or_low(threshold, 0.0f, kMaxLimiterKnee);
  const float magnitude = std::fabs(sample);
  if (magnitude <= t) return sample;
  const float headroom = 1.0f - t;
  // Example: t = 0.5 and x = 1.5 give 0.5 + 0.5 tanh(2) ≈ 0.98, which stays below 1.
  const float bent = t + headroom * std::tanh((magnitude - t) / headroom);
  return std::copysign(bent, sample);
}

}  // namespace velmora::audio
