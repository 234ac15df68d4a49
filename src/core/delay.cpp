/*
 * Fills in the delay line's out-of-line parts: the all-pass coefficient for a fractional delay,
 * sizing, clamped fractional reads and clearing.
 */
#include "core/delay.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmora::core {

float fractional_allpass_eta(float delay) {
  const float whole = std::floor(delay);
  const float f = delay - whole;
  // For d = 3.25, f = 0.25 and eta = 0.75 / 1.25 = 0.6. The clamp keeps the all-pass pole inside
  // the unit circle when f is near 0.
  const float eta = (1.0f - f) / (1.0f + f);
  return clamp_or_low(eta, -0.9999f, 0.9999f);
}

DelayLine DelayLine::with_capacity(std::size_t samples) {
  // A request for 300 samples becomes 512 samples with mask 511.
  const std::size_t length = std::bit_ceil(std::max<std::size_t>(samples, 1));
  return DelayLine(std::vector<float>(length, 0.0f), length - 1);
}

float DelayLine::read_allpass(float d) {
  const float clamped = clamp_or_low(d, 0.0f, static_cast<float>(mask_));
  const auto whole = static_cast<std::size_t>(std::floor(clamped));
  return read_allpass_split(whole, fractional_allpass_eta(clamped));
}

float DelayLine::allpass_read_phase_delay(float d, float omega) const {
  const float clamped = clamp_or_low(d, 0.0f, static_cast<float>(mask_));
  return std::floor(clamped) + allpass_phase_delay(omega, fractional_allpass_eta(clamped));
}

void DelayLine::clear() {
  std::fill(buffer_.begin(), buffer_.end(), 0.0f);
  write_index_ = 0;
  allpass_state_ = 0.0f;
}

}  // namespace velmora::core
