/*
 * Derives a hammer from its key's place on the keyboard, turns its physical constants into
 * per-sample solver gains, and advances the felt contact one sample at a time. sanitize_hammer and
 * usable_sample_rate bound every input before ContactSolver::create folds them into gains. strike
 * clears a HammerJunction, and step is then called once per sample while is_striking holds. step
 * resets the junction itself when the hammer has left the string or its state stops being finite.
 */
#include "core/hammer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "core/math.hpp"

namespace velmora::core {

namespace {

struct Anchor {
  double key;
  double value;
};

// Voicing of the default hammers along the keyboard (key index 0 = A0 ... 87 = C8).
constexpr std::array<Anchor, 7> kLogStiffness{{{0, 8.2}, {24, 9.1}, {32, 9.4}, {50, 9.5}, {60, 10.7}, {72, 12.6}, {87, 13.9}}};
constexpr std::array<Anchor, 3> kExponent{{{0, 2.2}, {43, 2.6}, {87, 3.2}}};
constexpr std::array<Anchor, 3> kMass{{{0, 0.0105}, {45, 0.00724}, {87, 0.0019}}};
constexpr std::array<Anchor, 9> kLogImpedance{
    {{0, 1.137}, {7, 0.978}, {15, 0.69}, {23, 0.462}, {29, 0.367}, {48, 0.348}, {63, 0.267}, {75, 0.23}, {87, 0.199}}};

// Piecewise-linear interpolation between anchors sorted by key; flat beyond the ends.
double interpolate(std::span<const Anchor> anchors, double key) {
  // Keys between anchors are blended linearly: key 55 lies between {50, 9.5} and {60, 10.7}, so t
  // = 0.5 and the value is 10.1.
  if (key <= anchors.front().key) return anchors.front().value;
  for (std::size_t i = 1; i < anchors.size(); ++i) {
    const Anchor& lo = anchors[i - 1];
    const Anchor& hi = anchors[i];
    if (key <= hi.key) {
      const double t = (key - lo.key) / (hi.key - lo.key);
      return lo.value + t * (hi.value - lo.value);
    }
  }
  return anchors.back().value;
}

constexpr float kMaxCompression = 0.05f;  // m: the felt cannot be squeezed further
constexpr float kMaxSeparation = -0.05f;  // m: tracking stops counting beyond this gap
constexpr float kLeftString = -1e-4f;     // m: a gap this wide while receding ends contact
constexpr int kNewtonSteps = 4;

}  // namespace

HammerConfig sanitize_hammer(const HammerConfig& config) {
  return HammerConfig{
      .contact_exponent = clamp_or_low(config.contact_exponent, 1.0f, 8.0f),
      .stiffness = clamp_or_low(config.stiffness, 1e6f, 1e14f),
      .mass = clamp_or_low(config.mass, 1e-4f, 0.1f),
      .string_impedance = clamp_or_low(config.string_impedance, 0.1f, 1000.0f),
      .hysteresis_seconds = clamp_or_low(config.hysteresis_seconds, 0.0f, 0.001f),
  };
}

HammerConfig hammer_for_frequency(float frequency) {
  // Gives semitones above 27.5 Hz, the key-0 fundamental. For example, 440 Hz gives 12 * log2(16)
  // = 48, so key 48. Lower frequencies give 0, and NaN reaches key 0 through clamp_or_low.
  const float semitones = 12.0f * std::log2(std::max(frequency / 27.5f, 1.0f));
  const double key = std::round(clamp_or_low(semitones, 0.0f, 87.0f));
  // Stiffness and mass are divided by 1 below key 12, by 2 for keys 12 to 29 and by 3 from key 30
  // on.
  const double divisor = key < 12.0 ? 1.0 : (key < 30.0 ? 2.0 : 3.0);
  return HammerConfig{
      .contact_exponent = static_cast<float>(interpolate(kExponent, key)),
      .stiffness = static_cast<float>(std::pow(10.0, interpolate(kLogStiffness, key)) / divisor),
      .mass = static_cast<float>(interpolate(kMass, key) / divisor),
      .string_impedance = static_cast<float>(std::pow(10.0, interpolate(kLogImpedance, key))),
      .hysteresis_seconds = 0.0f,
  };
}

float strike_mps_for(float velocity) {
  // A velocity of 0.5 gives 0.5^1.25 ≈ 0.42, about 1.98 m/s.
  return std::pow(clamp_or_low(velocity, 0.0f, 1.0f), 1.25f) * kMaxStrikeMps;
}

float usable_sample_rate(float sample_rate) {
  return std::isfinite(sample_rate) && sample_rate >= 1000.0f && sample_rate <= 1e7f ? sample_rate : 48000.0f;
}

ContactSolver ContactSolver::create(const HammerConfig& config, float sample_rate) {
  const HammerConfig h = sanitize_hammer(config);
  const double fs = usable_sample_rate(sample_rate);
  const double t = 1.0 / fs;
  const double z = h.string_impedance;
  const double m = h.mass;
  const double k = h.stiffness;
  // Hysteresis time in samples: tau = 0.0005 s at 48000 Hz is 24.
  const double memory = h.hysteresis_seconds / t;  // tau/T
  // With Z = 3 and M = 0.0087 at 48 kHz, T/(4Z) ≈ 1.7e-6 dominates T^2/(4M) ≈ 1.2e-8, so the
  // string's impedance sets most of the compliance.
  const double compliance = t / (4.0 * z) + t * t / (4.0 * m);
  // 30 ms of contact; the tiny guard keeps exact products such as 0.03 * 48000 whole.
  const double steps = std::floor(0.03 * fs * (1.0 + 1e-12)) + 1.0;
  return ContactSolver{
      .exponent = h.contact_exponent,
      .stiffness_gain = static_cast<float>((1.0 + memory) * k * compliance),
      .memory_gain = static_cast<float>(memory * k * compliance),
      .compliance = static_cast<float>(compliance),
      .half_step_seconds = static_cast<float>(t / 2.0),
      .speed_per_newton = static_cast<float>(t / (2.0 * m)),
      .injection_per_newton = static_cast<float>(1.0 / (2.0 * z)),
      .bridge_gain = static_cast<float>(2.0 * z / 50.0),
      .max_steps = static_cast<std::uint32_t>(steps),
  };
}

void HammerJunction::strike(float speed, std::uint32_t max_steps) {
  *this = HammerJunction{};
  if (speed > 0.0f) {
    velocity = std::min(speed, kMaxStrikeMps);
    closing_rate = velocity;
    steps_left = max_steps;
  }
}

float HammerJunction::step(float string_velocity, const ContactSolver& solver) {
  const float kv = solver.speed_per_newton;
  const float p = solver.exponent;
  const float stiff = solver.stiffness_gain;

  // Predicted hammer velocity, then compression by trapezoidal integration of the
  // closing rate.
  const float predicted_velocity = velocity - kv * force;
  float predicted = (closing_rate + predicted_velocity - string_velocity) * solver.half_step_seconds + compression;

  float new_force = 0.0f;
  float new_compression = 0.0f;
  if (predicted > 0.0f) {
    // In contact: solve delta + D delta^p = E for the compression the felt keeps; what
    // the prediction exceeds it by is taken up by the force over the compliance.
    predicted = std::min(predicted, kMaxCompression);
    // The memory term of the force moves to the right-hand side, because predicted - delta must
    // equal stiffness_gain delta^p - memory_gain delta_prev^p.
    const float energy = felt_memory * solver.memory_gain + predicted;
    // The starting guess is the smaller of the two one-term solutions: energy, which ignores the
    // spring term, and (energy/stiff)^(1/p), which ignores the linear term. Both lie at or above
    // the root.
    float delta = std::min(energy, std::pow(energy / stiff, 1.0f / p));
    if (std::isnan(delta)) delta = energy;
    // These are Newton steps on g(delta) = delta + stiff delta^p - energy, whose derivative is 1 +
    // p stiff delta^(p-1).
    for (int i = 0; i < kNewtonSteps; ++i) {
      const float power = std::pow(delta, p - 1.0f);
      delta = delta - (delta * stiff * power + delta - energy) / (p * stiff * power + 1.0f);
    }
    // Keeps the root in [0, energy]; a NaN becomes 0.
    delta = clamp_or_low(delta, 0.0f, energy);
    // Only the part of the prediction above delta becomes force. When memory lifts energy so that
    // delta reaches the prediction, there is no force and the compression simply follows the
    // prediction.
    if (predicted > delta) {
      new_force = (predicted - delta) / solver.compliance;
      new_compression = delta;
    } else {
      new_compression = predicted;
    }
  } else {
    new_compression = std::max(predicted, kMaxSeparation);
  }

  velocity = velocity - (force + new_force) * kv;
  const float injection = new_force * solver.injection_per_newton;
  // The new closing rate takes off both the hammer's slowdown kv*F and the string's answer F/(2Z)
  // at the strike point.
  closing_rate = predicted_velocity - string_velocity - kv * new_force - injection;
  compression = new_compression;
  force = new_force;
  // Stored for the next step's energy only when hysteresis is on and the felt is compressed.
  felt_memory = solver.memory_gain != 0.0f && compression > 0.0f ? std::pow(compression, p) : 0.0f;
  if (steps_left > 0) --steps_left;

  const bool broken = !std::isfinite(velocity) || !std::isfinite(compression) || !std::isfinite(closing_rate);
  // Contact ends once the hammer is moving away and the gap exceeds 1e-4 m. reset then zeroes
  // steps_left, so is_striking turns false.
  const bool left = compression < kLeftString && velocity < 0.0f;
  if (broken || left) reset();
  // The injection is returned even when this step reset the junction.
  return injection;
}

}  // namespace velmora::core
