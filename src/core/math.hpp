#pragma once
// Small numerical helpers shared by every model.
//
// Phase delay of a first-order all-pass H(z) = (c + z^-1)/(1 + c z^-1) at angular
// frequency w (radians per sample):
//   tau(w) = -[atan2(-sin w, cos w + c) - atan2(-c sin w, c cos w + 1)] / w,
// and (1 - c)/(1 + c) at DC. The waveguide uses it three ways: the fractional
// delay read, the dispersion sections and the loop tuning.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/limits.hpp"

namespace velmora::core {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Returns 0 when |x| < 1e-25, else x. Every stored recursive state passes through it.
// Compared on the bits: for finite and infinite x, |x| < t exactly when the magnitude
// bits are below t's, and NaN magnitudes lie above every finite one. This keeps the
// test on the integer side, where it is a well-predicted branch instead of a
// floating-point compare-and-blend in the middle of each filter's dependency chain.
inline float flush_denormal(float x) {
  constexpr std::uint32_t kThresholdBits = std::bit_cast<std::uint32_t>(kDenormalThreshold);
  return (std::bit_cast<std::uint32_t>(x) & 0x7fffffffu) < kThresholdBits ? 0.0f : x;
}

// Clamps x to [low, high]; NaN becomes low.
inline float clamp_or_low(float x, float low, float high) {
  if (std::isnan(x)) return low;
  return std::clamp(x, low, high);
}
inline double clamp_or_low(double x, double low, double high) {
  if (std::isnan(x)) return low;
  return std::clamp(x, low, high);
}

// Phase delay in samples of one first-order all-pass section with coefficient c.
float allpass_phase_delay(float omega, float c);
double allpass_phase_delay(double omega, double c);

// Sets the processor's flush-to-zero and denormals-are-zero modes for the lifetime
// of the object and restores the previous mode afterwards. Audio threads, workers,
// tests and benchmarks that render hold one.
class ScopedFlushDenormals {
 public:
  ScopedFlushDenormals();
  ~ScopedFlushDenormals();
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

 private:
  unsigned int previous_;
};

// Turns flush-to-zero on for the calling thread for good (worker threads).
void enable_flush_denormals();

}  // namespace velmora::core
