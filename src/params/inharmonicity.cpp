#include "params/inharmonicity.hpp"

#include <algorithm>
#include <cmath>

#include "core/math.hpp"

namespace velmora::params::inharmonicity {
namespace {

// clamp(numerator / span, 0, 1), 0 for a degenerate span.
double fraction(double numerator, double span) {
  if (!(span > 0.0) || !std::isfinite(span)) return 0.0;
  return core::clamp_or_low(numerator / span, 0.0, 1.0);
}

}  // namespace

float scale_inharmonicity(float frequency, float reference) {
  const double f = frequency;
  const double ref = reference;
  const double s0 = 12.0 * std::log2(f / 27.5);   // semitones above A0
  const double s4 = 12.0 * std::log2(f / 440.0);  // semitones above A4
  double b = 3.2e-4 * std::exp(-0.08 * s0) + 6.5e-4 * std::exp(0.09 * s4);
  if (std::isnan(b)) b = 0.0;
  b = std::min(b, static_cast<double>(kMaxInharmonicity));

  // Break between wound and plain strings. The break is a step, so D3 is rounded
  // exactly as a key's frequency is (params/piano_key.cpp) to keep D3 itself below it.
  const double d3 = static_cast<float>(ref * std::exp2(-19.0 / 12.0));
  double r = 0.0;
  if (f <= d3) {
    const double a0 = ref / 16.0;
    r = std::log(0.75) * fraction(std::log(f / a0), std::log(d3 / a0));
  } else {
    const double d_sharp3 = ref * std::exp2(-1.5);
    r = std::log(1.15) * (1.0 - fraction(std::log(f / d_sharp3), std::log(std::exp2(1.5))));
  }
  return static_cast<float>(core::clamp_or_low(b * std::exp(r), 0.0, static_cast<double>(kMaxInharmonicity)));
}

}  // namespace velmora::params::inharmonicity
