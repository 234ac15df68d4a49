#pragma once
// Radiation: how the soundboard turns bridge motion into sound in the room.
//
// A soundboard is a poor radiator at low frequencies (the air flows round its
// edges, an acoustic short circuit), radiates strongly around its first air-coupled
// resonances, and gains efficiency towards the treble where its wavelength on the
// board approaches that in air. This fixed five-section equaliser stands for that
// radiation efficiency, the same on both output channels, in series:
//   1. high-pass   62 Hz, Q 1/sqrt(2)         the acoustic short circuit
//   2. high-pass   85 Hz, Q 4.5               the low cut-off with its resonant lip
//   3. bell       128 Hz, Q 4,   +7 dB        the lowest strong radiating mode
//   4. bell       560 Hz, Q 1.2, -3.5 dB      the mid-range dip
//   5. high shelf 950 Hz, Q 0.7071, +10 dB    the treble efficiency
// Inputs that are not a number become 0 and inputs are bounded to +-1e6 first.
#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "core/svf.hpp"

namespace velmora::core {

inline constexpr std::size_t kRadiationSections = 5;

class RadiationChannel {
 public:
  explicit RadiationChannel(SampleRate sample_rate);

  float process(float x) {
    float y = sanitize(x);
    for (auto& section : sections_) y = section.process(y);
    return y;
  }
  // Filters a block in place.
  void process(std::span<float> block);

  // Product of the five sections' magnitudes at frequency f.
  double magnitude_at(double frequency, double sample_rate) const;

  const std::array<StateVariableFilter, kRadiationSections>& sections() const { return sections_; }

 private:
  static float sanitize(float x) {
    if (std::isnan(x)) return 0.0f;
    return std::clamp(x, -1e6f, 1e6f);
  }
  std::array<StateVariableFilter, kRadiationSections> sections_;
};

class Radiation {
 public:
  explicit Radiation(SampleRate sample_rate) : left_(sample_rate), right_(sample_rate) {}

  std::pair<float, float> process(float left, float right) { return {left_.process(left), right_.process(right)}; }
  // Filters a stereo block in place (over the shorter of the two slices).
  void process(std::span<float> left, std::span<float> right);

  const RadiationChannel& left() const { return left_; }
  const RadiationChannel& right() const { return right_; }

 private:
  RadiationChannel left_;
  RadiationChannel right_;
};

}  // namespace velmora::core
