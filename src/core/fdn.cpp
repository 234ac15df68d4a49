/*
 * Sets up and tunes the absorbing delay lines. Two design formulas, the per-pass decay gain and
 * the low-pass pole for a wanted ratio to DC, together give the values that set_absorption applies
 * to each line.
 */
#include "core/fdn.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmora::core {

AbsorbingLine AbsorbingLine::with_capacity(std::size_t n) {
  AbsorbingLine line;
  // A power-of-two size lets reads and writes wrap with the mask: n = 5 gives 8 slots and mask 7,
  // so the longest length is 7.
  const std::size_t size = std::bit_ceil(std::max<std::size_t>(n, 1));
  line.buffer_.assign(size, 0.0f);
  line.mask_ = size - 1;
  return line;
}

void AbsorbingLine::set_length(double samples) {
  const double upper = static_cast<double>(std::max<std::size_t>(mask_, 1));
  const double rounded = std::round(samples);
  if (std::isnan(rounded) || rounded < 1.0) {
    length_ = 1;
    return;
  }
  length_ = static_cast<std::size_t>(std::min(rounded, upper));
}

void AbsorbingLine::set_absorption(float dc_gain, float pole) {
  pole_ = std::isnan(pole) ? 0.0f : std::clamp(pole, -0.999f, 0.999f);
  if (!(dc_gain >= 0.0f)) {
    dc_gain_ = 0.0f;
  } else {
    dc_gain_ = std::min({dc_gain, (1.0f + pole_) / (1.0f - pole_), 1.0f});
  }
}

void AbsorbingLine::clear() {
  std::fill(buffer_.begin(), buffer_.end(), 0.0f);
  state_ = 0.0f;
}

namespace fdn {

double decay_gain(double length, double seconds, double rate) {
  return std::pow(10.0, -3.0 * length / (rate * seconds));
}

double pole_for_gain_at(double ratio, double cos_omega) {
  if (ratio >= 1.0) return 0.0;
  if (ratio <= 0.0) return 0.999;
  const double t2 = ratio * ratio;
  const double w = 1.0 - cos_omega * t2;
  const double u = 1.0 - t2;
  // Setting (1-p)^2/(1 - 2p cos w + p^2) = ratio^2 gives u p^2 - 2 w p + u = 0. Its two roots
  // multiply to 1, so the smaller root is the one at or below 1.
  const double p = (w - std::sqrt(std::max(w * w - u * u, 0.0))) / u;
  return clamp_or_low(p, 0.0, 0.999);
}

}  // namespace fdn
}  // namespace velmora::core
