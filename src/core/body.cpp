/*
 * Builds each diffuse field by sizing eight absorbing lines from their millisecond lengths and
 * deriving each line's gain and one-pole absorption from the two decay targets through the fdn
 * helpers. It then runs an impulse for a quarter second, sets the output gain from the energy, and
 * clears the lines. BoardBody::create clamps the rate and builds the left and right fields from
 * fixed length and tap sets.
 */
#include "core/body.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::core {

namespace {
// Bass and treble 60 dB decay times of the field, and the frequency of the latter.
constexpr double kLowDecaySeconds = 0.12;
constexpr double kHighDecaySeconds = 0.018;
constexpr double kHighDecayHz = 24000.0;
}  // namespace

DiffuseField DiffuseField::create(SampleRate rate, const std::array<float, kDiffuseLines>& lengths_ms,
                                  const std::array<float, kDiffuseLines>& taps) {
  const double fs = rate;
  // The angle is capped at pi, so below 48 kHz the treble target applies at the Nyquist frequency.
  const double cos_high = std::cos(std::min(kTwoPi * kHighDecayHz / fs, kPi));

  DiffuseField field;
  for (std::size_t i = 0; i < kDiffuseLines; ++i) {
    const double b = static_cast<double>(lengths_ms[i]) * 0.001 * fs;
    const double whole = std::isfinite(b) && b > 0.0 ? std::floor(b) : 0.0;
    // A capacity of floor(b) + 2, at least 2, leaves room for the length rounded up to odd.
    AbsorbingLine line = AbsorbingLine::with_capacity(std::max(static_cast<std::size_t>(whole) + 2, std::size_t{2}));
    // Rounds to the nearest odd sample count: 2.47 ms at 48 kHz is 118.56 samples, (118.56 - 1) /
    // 2 rounds to 59, giving 119.
    line.set_length(std::round(2.0 * std::round((b - 1.0) / 2.0) + 1.0));
    const double length = static_cast<double>(line.length());
    const double u = fdn::decay_gain(length, kLowDecaySeconds, fs);
    const double h = fdn::decay_gain(length, kHighDecaySeconds, fs);
    // The pole comes from the treble-to-bass gain ratio per pass and is capped at 0.999.
    const double pole = std::min(fdn::pole_for_gain_at(h / u, cos_high), 0.999);
    line.set_absorption(static_cast<float>(std::min(u, 1.0)), static_cast<float>(pole));
    field.lines_[i] = std::move(line);
  }
  field.taps_ = taps;
  field.output_gain_ = 1.0f;

  // Normalise the energy of the impulse response, then start from silence.
  const double span = std::floor(0.25 * fs);
  const std::size_t n = std::isfinite(span) && span > 0.0 ? static_cast<std::size_t>(span) : 0;
  double energy = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double y = field.process(k == 0 ? 1.0f : 0.0f);
    energy += y * y;
  }
  // Scales the energy to 48000 samples' worth of time: at 96 kHz the measured sum is halved.
  const double scaled = fs * energy / 48000.0;
  // Near-silent responses keep gain 1 instead of dividing by almost zero.
  field.output_gain_ = scaled > 1e-12 ? static_cast<float>(1.0 / std::sqrt(scaled)) : 1.0f;
  // Clearing keeps the probe impulse from sounding in the first real samples.
  field.clear();
  return field;
}

void DiffuseField::clear() {
  for (AbsorbingLine& line : lines_) line.clear();
}

BoardBody BoardBody::create(SampleRate sample_rate) {
  const float rate = clamp_or_low(sample_rate, 1000.0f, 1e6f);
  BoardBody body;
  body.left_ = DiffuseField::create(rate, {2.47f, 2.99f, 4.03f, 4.81f, 5.59f, 6.89f, 7.93f, 8.97f},
                                    {+1.0f, -1.0f, +1.0f, -1.0f, +1.0f, -1.0f, +1.0f, -1.0f});
  body.right_ = DiffuseField::create(rate, {2.6f, 2.86f, 4.16f, 4.68f, 5.85f, 6.63f, 8.19f, 8.71f},
                                     {+1.0f, +1.0f, -1.0f, -1.0f, +1.0f, +1.0f, -1.0f, -1.0f});
  return body;
}

}  // namespace velmora::core
