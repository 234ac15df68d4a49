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

// The fastest strike, metres per second.
inline constexpr float kMaxStrikeMps = 4.7f;

// The sample rate used for the hammer's constants: `sample_rate` when it is finite and
// between 1000 and 1e7 Hz, 48000 otherwise.
float usable_sample_rate(float sample_rate);

// The hammer's per-sample constants at one sample rate (T = 1/fs).
struct ContactSolver {
  float exponent = 1.0f;              // p
  float stiffness_gain = 0.0f;        // (1 + tau/T) K c
  float memory_gain = 0.0f;           // (tau/T) K c
  float compliance = 0.0f;            // c = T/(4Z) + T^2/(4M): compression lost per newton
  float half_step_seconds = 0.0f;     // T/2
  float speed_per_newton = 0.0f;      // T/(2M)
  float injection_per_newton = 0.0f;  // 1/(2Z)
  float bridge_gain = 0.0f;           // 2Z/50
  std::uint32_t max_steps = 0;        // floor(0.03/T) + 1

  // Sanitises `config` and derives the constants.
  static ContactSolver create(const HammerConfig& config, float sample_rate);
};

// The state of one string's hammer.
struct HammerJunction {
  float compression = 0.0f;   // felt compression, m (negative while apart)
  float velocity = 0.0f;      // hammer velocity towards the string, m/s
  float force = 0.0f;         // contact force of the last step, N
  float closing_rate = 0.0f;  // hammer minus string velocity at the strike point
  float felt_memory = 0.0f;   // compression^p of the last step (0 without hysteresis)
  std::uint32_t steps_left = 0;

  // Restarts the hammer: every field to 0; a positive speed (at most 4.7 m/s) sets the
  // velocity and closing rate and allows `max_steps` contact steps.
  void strike(float speed, std::uint32_t max_steps);

  // One contact step against the string velocity `string_velocity` at the strike
  // point; returns the velocity injected into the string. Call only while striking.
  float step(float string_velocity, const ContactSolver& solver);

  bool is_striking() const { return steps_left > 0; }
  void reset() { *this = HammerJunction{}; }
};

}  // namespace velmora::core
