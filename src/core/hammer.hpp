#pragma once
// Felt hammer: a lumped mass on a nonlinear, slightly hysteretic felt spring.
//
//   F = K ((1 + tau/T) delta^p - (tau/T) delta_prev^p),   M dv/dt = -F,
// with delta the felt compression. The string answers the force with a velocity
// wave F/(2Z) travelling both ways from the strike point. Each sample the force is
// solved implicitly with the hammer's deceleration and the string's reaction
// (trapezoidal integration); contact lasts at most 30 ms.
#include <cstdint>

namespace velmora::core {

struct HammerConfig {
  float contact_exponent = 2.5f;   // p, 1..8
  float stiffness = 1e9f;          // K, N/m^p, 1e6..1e14
  float mass = 0.0087f;            // M, kg, 1e-4..0.1
  float string_impedance = 3.0f;   // Z, kg/s, 0.1..1000
  float hysteresis_seconds = 0.0f; // tau, s, 0..0.001
  bool operator==(const HammerConfig&) const = default;
};

// Clamps every field to its accepted range (NaN to the low end).
HammerConfig sanitize_hammer(const HammerConfig& config);

// The default hammer of the key whose fundamental is nearest `frequency`.
HammerConfig hammer_for_frequency(float frequency);

// clamp(velocity, 0, 1)^1.25 * 4.7 metres per second.
float strike_mps_for(float velocity);

}  // namespace velmora::core
