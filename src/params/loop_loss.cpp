/*
 * Turns a key's decay targets into loop filter values. solve_loop_losses picks three partials,
 * converts the target decay times into the loss per period each one needs, then searches the (pole
 * axis, zero axis) plane: one 20 x 20 sweep of the whole plane, then ten 5 x 5 sweeps, each
 * halving the box around the best point so far. At every grid point filter_losses gives the
 * filter's own loss at the partials, fit_broadband_loss completes it with the best broadband loss,
 * and residual scores the match. The final box centre is mapped back to pole and zero mix, and the
 * broadband loss becomes the sustain gain e^-G.
 */
#include "params/loop_loss.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/math.hpp"

namespace velmora::params::loop_loss {
namespace {

// Floor for denominators, so that a zero loss or zero frequency never divides by zero.
constexpr double kSmallestNormal = std::numeric_limits<float>::min();

// Where x sits between low and high on a log scale, 0 at low and 1 at high; x = sqrt(3) between 1
// and 3 gives 0.5.
double log_fraction(double x, double low, double high) {
  const double span = std::log(high) - std::log(low);
  // A non-positive or NaN span yields 0 rather than being divided by.
  if (!(span > 0.0)) return 0.0;
  return core::clamp_or_low((std::log(x) - std::log(low)) / span, 0.0, 1.0);
}

// Rejects zero, negative, infinite and NaN rates, for which the filter angles mean nothing.
bool usable_rate(double sample_rate) { return std::isfinite(sample_rate) && sample_rate > 0.0; }

}  // namespace

Partials solved_partials(double frequency, double sample_rate) {
  // Keeps the top partial below 0.45 fs and within 2..8. At 48 kHz, f = 4186 Hz gives 5.16, so the
  // partials are 1, 2.27, 5.16; f = 440 Hz gives 49.1, clamped to 8, so the partials are 1, 2.83,
  // 8.
  const double top = core::clamp_or_low(0.45 * sample_rate / frequency, 2.0, 8.0);
  return {1.0, std::sqrt(top), top};
}

Losses required_losses(const DecayTargets& targets, const Partials& partials) {
  const double f = targets.fundamental_hz;
  Losses losses{};
  for (std::size_t i = 0; i < partials.size(); ++i) {
    const double k = partials[i];
    // Partials up to 3 interpolate between the fundamental and mid-partial times, and those above
    // 3 between the mid-partial and brightness times, both in log partial number.
    const bool lower = k <= 3.0;
    const double lo = lower ? targets.fundamental : targets.mid_partial;
    const double hi = lower ? targets.mid_partial : targets.brightness;
    const double t = lower ? log_fraction(k, 1.0, 3.0) : log_fraction(k, 3.0, 8.0);
    // Geometric interpolation lo^(1-t) hi^t; t = 0.5 between 4 s and 2 s gives 2.83 s.
    double seconds = std::exp(std::log(lo) + (std::log(hi) - std::log(lo)) * t);
    // Air and internal friction cap how long a high partial can ring.
    const double omega = core::kTwoPi * k * f;
    // The ceiling falls with omega squared. At k f = 1000 Hz, omega is about 6283 and 2e-9 omega^2
    // is about 0.079, so the ceiling is about 117 s. The floor keeps omega = 0 from dividing by
    // zero.
    const double ceiling = kDecayNepers / std::max(2e-9 * omega * omega, kSmallestNormal);
    // The 1 ms floor keeps the loss below finite.
    seconds = std::max(std::min(seconds, ceiling), 0.001);
    // Nepers per decay divided by the periods in the decay (seconds * f). For example, 4 s at 110
    // Hz is 440 periods, or 0.0209 nepers each. At least one period is assumed, so no loss exceeds
    // 9.21 nepers.
    losses[i] = kDecayNepers / std::max(seconds * f, 1.0);
  }
  return losses;
}

// Inverse of x = 4p/(1 - p)^2, written as x/(1 + sqrt(1 + x))^2. Axis 0 gives x = 1e-7 and p of
// about 2.5e-8; axis 1 gives x = 1e6 and p of about 0.998.
double pole_for_axis(double axis) {
  const double x = std::exp(29.933605 * axis - 16.118095);
  const double root = 1.0 + std::sqrt(1.0 + x);
  return x / (root * root);
}

// Inverse of b = 4h(1 - h), taking the root in [0, 0.5]. Axis 1 gives h = 0.5 and axis 0.75 gives
// h = 0.25.
double zero_mix_for_axis(double axis) { return axis / (2.0 * (1.0 + std::sqrt(std::max(1.0 - axis, 0.0)))); }

Losses filter_losses(double pole, double zero_mix, const Partials& partials, double frequency,
                     double sample_rate) {
  if (!usable_rate(sample_rate)) return {-0.0, -0.0, -0.0};
  const double p = std::min(pole, 0.9999);
  const double h = zero_mix;
  Losses losses{};
  for (std::size_t i = 0; i < partials.size(); ++i) {
    const double kf = partials[i] * frequency;
    // A non-finite partial frequency gets no filter loss, so no NaN cosine is computed.
    if (!std::isfinite(kf)) {
      losses[i] = 0.0;
      continue;
    }
    const double c = std::cos(core::kTwoPi * kf / sample_rate);
    // |(1 - p)/(1 - p e^-jw)| is 1 at DC and falls to (1 - p)/(1 + p) at Nyquist.
    const double low_pass = (1.0 - p) / std::sqrt(1.0 - 2.0 * p * c + p * p);
    // |(1 - h) + h e^-jw| is 1 at DC and |1 - 2h| at Nyquist, so h = 0.5 places a zero there.
    const double zero = std::sqrt((1.0 - h) * (1.0 - h) + h * h + 2.0 * h * (1.0 - h) * c);
    // Keeps each loss between 0 and ln 1e9, about 20.7 nepers.
    const double magnitude = std::max(std::min(low_pass * zero, 1.0), 1e-9);
    losses[i] = -std::log(magnitude);
  }
  return losses;
}

// Minimises sum w_i (required_i - filter_i - G)^2, where w_i = 1/required_i^2 makes the error
// relative and the fundamental's weight is doubled. The minimiser is the weighted mean of the
// gaps: gaps 0.01, 0.02 and 0.03 with equal required losses give (2*0.01 + 0.02 + 0.03)/4 =
// 0.0175.
double fit_broadband_loss(const Losses& filter, const Losses& required) {
  const std::array<double, 3> weights = {
      2.0 / std::max(required[0] * required[0], kSmallestNormal),
      1.0 / std::max(required[1] * required[1], kSmallestNormal),
      1.0 / std::max(required[2] * required[2], kSmallestNormal),
  };
  double numerator = 0.0;
  double denominator = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    numerator += weights[i] * (required[i] - filter[i]);
    denominator += weights[i];
  }
  return core::clamp_or_low(numerator / denominator, 0.0, 1.0);
}

// Uses the same weights as the fit. A total loss 10% above the required one adds 0.01, or 0.02 at
// the fundamental.
double residual(const Losses& filter, double broadband, const Losses& required) {
  auto error = [&](std::size_t i) {
    const double e = (filter[i] + broadband) / required[i] - 1.0;
    return e * e;
  };
  return 2.0 * error(0) + error(1) + error(2);
}

SearchBox whole_plane() { return SearchBox{0.5f, 0.5f, 0.5f}; }

SearchBox sweep(const SearchBox& box, std::size_t count, const Partials& partials, const Losses& required,
                double frequency, double sample_rate) {
  SearchBox next = box;
  // With fewer than two points, count - 1 would be zero; the box only shrinks about its centre.
  if (count < 2) {
    next.half_width = box.half_width * 0.5f;
    return next;
  }
  const double half_width = box.half_width;
  auto axis = [&](double centre, std::size_t i) {
    // Offsets run from -1 to +1: count 5 gives -1, -0.5, 0, 0.5 and 1 half-widths. Points past [0,
    // 1] are clamped, so boxes at an edge repeat points.
    const double offset = 2.0 * static_cast<double>(i) / static_cast<double>(count - 1) - 1.0;
    return std::clamp(centre + offset * half_width, 0.0, 1.0);
  };
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < count; ++i) {
    const double pole_axis = axis(box.pole_axis, i);
    const double pole = pole_for_axis(pole_axis);
    for (std::size_t j = 0; j < count; ++j) {
      const double zero_axis = axis(box.zero_axis, j);
      const Losses filter = filter_losses(pole, zero_mix_for_axis(zero_axis), partials, frequency, sample_rate);
      const double r = residual(filter, fit_broadband_loss(filter, required), required);
      // Strict less-than keeps the first of equal residuals; if every residual is NaN, the old
      // centre stays.
      if (r < best) {
        best = r;
        next.pole_axis = static_cast<float>(pole_axis);
        next.zero_axis = static_cast<float>(zero_axis);
      }
    }
  }
  next.half_width = box.half_width * 0.5f;
  return next;
}

LoopLosses solve_loop_losses(const DecayTargets& targets, core::SampleRate sample_rate) {
  const double f = targets.fundamental_hz;
  const double fs = sample_rate;
  const Partials partials = solved_partials(f, fs);
  const Losses required = required_losses(targets, partials);

  // The 20 x 20 grid spaces points about 0.053 apart. Halving then takes the half width from 0.25
  // to 0.25/2^10, about 2.4e-4, after the ten fine sweeps.
  SearchBox box = sweep(whole_plane(), 20, partials, required, f, fs);
  for (int i = 0; i < 10; ++i) box = sweep(box, 5, partials, required, f, fs);

  // A NaN pole falls back to 0.
  double pole = std::min(pole_for_axis(box.pole_axis), 1.0);
  if (std::isnan(pole)) pole = 0.0;
  const double zero_mix = zero_mix_for_axis(std::clamp(static_cast<double>(box.zero_axis), 0.0, 1.0));
  // G is refitted at the chosen point, because the sweeps keep only the box.
  const double broadband = fit_broadband_loss(filter_losses(pole, zero_mix, partials, f, fs), required);
  // With G in [0, 1], the sustain gain lies in [e^-1, 1].
  return LoopLosses{
      static_cast<float>(pole),
      static_cast<float>(zero_mix),
      static_cast<float>(std::min(std::exp(-broadband), 1.0)),
  };
}

}  // namespace velmora::params::loop_loss
