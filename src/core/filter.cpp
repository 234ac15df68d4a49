#include "core/filter.hpp"

#include <cmath>

namespace velmora::core {

LoopFilter LoopFilter::create(float damping, float zero_mix) {
  LoopFilter filter;
  filter.pole = clamp_or_low(clamp_or_low(damping, 0.0f, 1.0f), 0.0f, 0.9999f);
  filter.zero_mix = clamp_or_low(zero_mix, 0.0f, 0.5f);
  return filter;
}

float LoopFilter::phase_delay_at_dc() const { return zero_mix + pole / (1.0f - pole); }

float LoopFilter::phase_delay_at(float omega) const {
  if (std::isnan(omega) || omega <= 1e-4f) return phase_delay_at_dc();
  const float a = pole;
  const float h = zero_mix;
  const float s = std::sin(omega);
  const float c = std::cos(omega);
  // Phase of the zero (1 - h) + h e^{-jw} minus the phase of the pole 1 - a e^{-jw}.
  return -(std::atan2(-h * s, h * c + 1.0f - h) - std::atan2(a * s, 1.0f - a * c)) / omega;
}

double LoopFilter::magnitude_at(double omega) const {
  const double a = pole;
  const double h = zero_mix;
  const double c = std::cos(omega);
  // |(1 - a)((1 - h) + h e^{-jw})| / |1 - a e^{-jw}|
  const double zero = (1.0 - h) * (1.0 - h) + h * h + 2.0 * h * (1.0 - h) * c;
  const double pole_term = 1.0 + a * a - 2.0 * a * c;
  return (1.0 - a) * std::sqrt(std::max(zero, 0.0)) / std::sqrt(pole_term);
}

}  // namespace velmora::core
