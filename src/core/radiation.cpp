#include "core/radiation.hpp"

#include <algorithm>
#include <numbers>

namespace velmora::core {

namespace {

// Q of 1/sqrt(2): damping k = sqrt(2), the maximally flat (Butterworth) corner of the
// lowest high-pass.
constexpr float kButterworthQ = std::numbers::sqrt2_v<float> / 2.0f;
// The treble shelf's Q, a rounded 1/sqrt(2).
constexpr float kShelfQ = 0.7071f;

}  // namespace

RadiationChannel::RadiationChannel(SampleRate sample_rate)
    : sections_{
          StateVariableFilter::highpass(62.0f, kButterworthQ, sample_rate),
          StateVariableFilter::highpass(85.0f, 4.5f, sample_rate),
          StateVariableFilter::bell(128.0f, 4.0f, 7.0f, sample_rate),
          StateVariableFilter::bell(560.0f, 1.2f, -3.5f, sample_rate),
          StateVariableFilter::high_shelf(950.0f, kShelfQ, 10.0f, sample_rate),
      } {}

void RadiationChannel::process(std::span<float> block) {
  for (float& x : block) x = process(x);
}

double RadiationChannel::magnitude_at(double frequency, double sample_rate) const {
  double magnitude = 1.0;
  for (const auto& section : sections_) magnitude *= section.magnitude_at(frequency, sample_rate);
  return magnitude;
}

void Radiation::process(std::span<float> left, std::span<float> right) {
  const std::size_t frames = std::min(left.size(), right.size());
  left_.process(left.first(frames));
  right_.process(right.first(frames));
}

}  // namespace velmora::core
