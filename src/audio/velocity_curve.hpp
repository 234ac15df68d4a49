#pragma once
// The velocity curve: how hard a key press strikes the strings.
//
// A keyboard reports the key's speed as a number from 0 to 1; players and
// instruments differ in how that maps onto hammer speed. The curve is a power law
// v^e: an exponent above 1 makes soft playing softer, one below 1 brings loud
// dynamics within easier reach.

namespace velmora::audio {

inline constexpr float kMinVelocityCurveExponent = 0.25f;
inline constexpr float kMaxVelocityCurveExponent = 6.0f;

// v = velocity clamped to [0, 1] (not-a-number gives 0); e = exponent clamped to
// [0.25, 6] (not-a-number gives 0.25); returns v^e clamped to [0, 1].
float warp_velocity(float velocity, float exponent);

}  // namespace velmora::audio
