#pragma once
// The soft limiter at the very end of the output chain.
//
// Below the threshold t a sample passes untouched; above it the excess is bent by a
// hyperbolic tangent into the headroom that is left,
//   y = sign(x) (t + (1 - t) tanh((|x| - t) / (1 - t))),
// which meets the straight line with the same slope at t and never reaches 1, so the
// output can never clip. A sample that is not a finite number becomes silence.

namespace velmora::audio {

// The largest threshold the limiter uses (it keeps 1 - t away from 0).
inline constexpr float kMaxLimiterKnee = 0.999f;

// 0 for an infinite or not-a-number x. t = threshold clamped to [0, 0.999] (negative
// or not-a-number gives 0); |x| <= t passes unchanged, larger samples are bent as above.
float soft_limit(float sample, float threshold);

}  // namespace velmora::audio
