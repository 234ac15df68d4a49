/*
 * Reads the three decay-time curves off kScaleAnchors. scale_seconds finds the pair of anchors
 * bracketing a frequency and interpolates linearly in log frequency, placing the anchors at the
 * caller's reference pitch.
 */
#include "params/scale.hpp"

#include <cmath>
#include <cstddef>

#include "core/math.hpp"

namespace velmora::params::scale {

float anchor_seconds(const ScaleAnchor& anchor, DecayCurve curve) {
  switch (curve) {
    case DecayCurve::Fundamental: return anchor.fundamental_seconds;
    case DecayCurve::MidPartial: return anchor.mid_partial_seconds;
    case DecayCurve::Brightness: return anchor.brightness_seconds;
  }
  // Reached only for a value outside the enumerators.
  return anchor.fundamental_seconds;
}

float scale_seconds(DecayCurve curve, float frequency, float reference) {
  const double f = frequency;
  auto anchor_frequency = [reference](const ScaleAnchor& a) {
    return static_cast<double>(reference) * std::exp2((static_cast<double>(a.midi) - 69.0) / 12.0);
  };
  // b: the first anchor after the first whose frequency reaches f, else the last.
  std::size_t b = kScaleAnchors.size() - 1;
  // Starting at 1 keeps b - 1 a valid index; frequencies up to the second anchor use the first
  // pair.
  for (std::size_t i = 1; i < kScaleAnchors.size(); ++i) {
    if (anchor_frequency(kScaleAnchors[i]) >= f) {
      b = i;
      break;
    }
  }
  const ScaleAnchor& lower = kScaleAnchors[b - 1];
  const ScaleAnchor& upper = kScaleAnchors[b];
  const double va = anchor_seconds(lower, curve);
  const double vb = anchor_seconds(upper, curve);
  const double fa = anchor_frequency(lower);
  const double fb = anchor_frequency(upper);
  const double span = std::log(fb) - std::log(fa);
  // A zero or NaN span returns the lower anchor's value.
  if (!(span > 0.0)) return static_cast<float>(va);
  // t clamps at the table ends, holding the end values. A4 at any reference lands exactly on
  // anchor 69, so its fundamental time is 4.71 s.
  const double t = core::clamp_or_low((std::log(f) - std::log(fa)) / span, 0.0, 1.0);
  return static_cast<float>(va + (vb - va) * t);
}

}  // namespace velmora::params::scale
