#pragma once
// StateVariableFilter: the second-order section every output-stage equaliser is
// built from.
//
// A state-variable filter integrates with the trapezoidal rule (topology-preserving
// transform): two integrator states, the band-pass (ic1) and low-pass (ic2)
// capacitor memories, and three outputs mixed into the response,
//   y = m0*x + m1*v1 + m2*v2,
// where v1 is the band-pass and v2 the low-pass signal. With the prewarped cutoff
// g = tan(pi*f/fs) and damping k = 1/Q the per-sample update is
//   v3 = x - ic2
//   v1 = a1*ic1 + a2*v3,      v2 = ic2 + a2*ic1 + a3*v3
//   ic1 = 2*v1 - ic1,         ic2 = 2*v2 - ic2
// with a1 = 1/(1 + g(g + k)), a2 = g*a1, a3 = g*a2. The structure stays stable and
// free of zipper noise when its coefficients change under a running signal, which
// is why the tone bells can be redesigned while they play (states kept).
//
// Mixes used here:
//   high-pass   (1, -k, -1)
//   bell        k = 1/(Q*A), (1, k(A^2 - 1), 0),       A = 10^(dB/40)
//   high shelf  g = tan(pi f/fs)*sqrt(A), (A^2, k*A*(1 - A), 1 - A^2)
// Coefficients are designed in 64-bit float and rounded; the signal path is 32-bit.
#include <array>
#include <span>

#include "core/math.hpp"
#include "core/units.hpp"

namespace velmora::core {

namespace svf {

// tan(pi * clamp(f/fs, 1e-5, 0.49)); a ratio that is not a number is taken as 1e-5.
float warped_frequency(float frequency, SampleRate sample_rate);
// clamp(db, -40, 40); not-a-number gives 0.
float bounded_decibels(float db);

}  // namespace svf

class StateVariableFilter {
 public:
  // A filter with cutoff term g, damping k and output mix (m0, m1, m2); states 0.
  static StateVariableFilter with_response(float g, float k, std::array<float, 3> mix);
  // Second-order high-pass at f with quality q (q > 0).
  static StateVariableFilter highpass(float frequency, float q, SampleRate sample_rate);
  // Peaking bell at f, quality q, gain_db bounded to +-40 dB.
  static StateVariableFilter bell(float frequency, float q, float gain_db, SampleRate sample_rate);
  // High shelf with its mid-point at f, gain_db bounded to +-40 dB.
  static StateVariableFilter high_shelf(float frequency, float q, float gain_db, SampleRate sample_rate);

  // Redesigns this filter as a bell; the two integrator states are kept.
  void retune_bell(float frequency, float q, float gain_db, SampleRate sample_rate);

  float process(float x) {
    const float v3 = x - low_state_;
    const float v1 = feedback_[0] * band_state_ + feedback_[1] * v3;
    const float v2 = low_state_ + feedback_[1] * band_state_ + feedback_[2] * v3;
    band_state_ = flush_denormal(2.0f * v1 - band_state_);
    low_state_ = flush_denormal(2.0f * v2 - low_state_);
    return mix_[0] * x + mix_[1] * v1 + mix_[2] * v2;
  }
  // Filters a block in place.
  void process(std::span<float> block) {
    for (float& x : block) x = process(x);
  }

  // Zeroes both integrator states.
  void reset() { band_state_ = low_state_ = 0.0f; }

  // |H(e^jw)| of the current design at frequency f (64-bit evaluation).
  double magnitude_at(double frequency, double sample_rate) const;

  const std::array<float, 3>& feedback() const { return feedback_; }
  const std::array<float, 3>& mix() const { return mix_; }
  float band_state() const { return band_state_; }
  float low_state() const { return low_state_; }

 private:
  StateVariableFilter() = default;
  void design(double g, double k, std::array<double, 3> mix);

  std::array<float, 3> feedback_{};  // a1, a2, a3
  std::array<float, 3> mix_{};       // m0, m1, m2
  float band_state_ = 0.0f;
  float low_state_ = 0.0f;
};

}  // namespace velmora::core
