/*
 * Schedules and sums the action's knocks in a ring of kSlots slots. `schedule` writes into
 * next_slot_ and advances it modulo kSlots, so the seventeenth thump overwrites the first whether
 * or not it has finished. Each call to `next_sample` walks every slot: it counts down delays, adds
 * the half-sine value at the current elapsed count, and frees a slot when it ends.
 */
#include "core/action.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/math.hpp"

namespace velmora::core {

namespace {
// round(x) saturated to the unsigned 32-bit range (NaN gives 0).
std::uint32_t samples_u32(double x) {
  // The negated test also catches NaN, as well as zero and negative values.
  if (!(x > 0.0)) return 0;
  const double r = std::round(x);
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}
}  // namespace

void ActionNoise::schedule(const Thump& thump) {
  thumps_[next_slot_] = thump;
  next_slot_ = (next_slot_ + 1) % kSlots;
}

void ActionNoise::schedule_key_thump(float velocity) {
  const double fs = sample_rate_;
  Thump t;
  // A 3 ms delay, for example 144 samples at 48 kHz.
  t.delay = samples_u32(0.003 * fs);
  t.elapsed = 0;
  // At 48 kHz, velocity 1 gives 72 samples and velocity 0 gives 192; the minimum of 1 keeps a high
  // velocity from rounding to 0, which would mark the slot free.
  t.length = std::max<std::uint32_t>(1, samples_u32((0.004 - 0.0025 * static_cast<double>(velocity)) * fs));
  t.amplitude = std::pow(velocity, 1.5f) * gain_;
  schedule(t);
}

void ActionNoise::schedule_damper_thump() {
  Thump t;
  t.delay = 0;
  t.elapsed = 0;
  t.length = std::max<std::uint32_t>(1, samples_u32(0.006 * static_cast<double>(sample_rate_)));
  t.amplitude = 0.05f * gain_;
  schedule(t);
}

float ActionNoise::next_sample() {
  float sum = 0.0f;
  for (Thump& t : thumps_) {
    if (t.length == 0) continue;
    if (t.delay > 0) {
      --t.delay;
      continue;
    }
    // The phase runs from 0 up to just below pi, so the bump starts at zero.
    const float phase = static_cast<float>(t.elapsed) * static_cast<float>(kPi) / static_cast<float>(t.length);
    sum += std::sin(phase) * t.amplitude;
    // Setting the length to 0 frees the slot.
    if (++t.elapsed >= t.length) t.length = 0;
  }
  return sum;
}

void ActionNoise::set_gain(float gain) { gain_ = clamp_or_low(gain, 0.0f, 8.0f); }

}  // namespace velmora::core
