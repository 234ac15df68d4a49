#include "core/dispersion.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::core::dispersion {

namespace {

// 22.5 % of the sample rate: partials above it are not fitted.
constexpr float kHighestOmega = 1.4137167f;
constexpr std::size_t kMostPartials = 16;
constexpr std::size_t kAudiblePartials = 8;
constexpr float kSteepestCoefficient = -0.97f;
constexpr int kGridPoints = 16;
constexpr int kGoldenSteps = 12;
constexpr double kGoldenRatio = 0.618034;
// 1200 / ln 2: a small relative error of the loop delay in cents.
constexpr float kCentsPerUnit = 1731.234f;
// A cascade whose worst audible partial is this close is good enough.
constexpr float kAudibleCents = 2.0f;

float section_delay(float omega, float coefficient) { return allpass_phase_delay(omega, coefficient); }

// Relative loop-delay error of partial k when the loop is tuned at the fundamental.
// With T_k = 2 pi k / w_k the delay that puts partial k on its target, the loop's
// delay at w_k is T_0 - N tau(w_0) + N tau(w_k).
float relative_error(const FitTarget& target, std::size_t k, std::size_t sections, float coefficient,
                     float tuning_offset) {
  const float n = static_cast<float>(sections);
  const float omega_k = target.omega_of(k);
  const float wanted = static_cast<float>(kTwoPi) * static_cast<float>(k) / omega_k;
  return (wanted - tuning_offset - n * section_delay(omega_k, coefficient)) / wanted;
}

// T_0 - N tau(w_0): the part of the loop delay that does not depend on frequency.
float tuning_offset(const FitTarget& target, std::size_t sections, float coefficient) {
  const float t0 = static_cast<float>(kTwoPi) / target.omega0;
  return t0 - static_cast<float>(sections) * section_delay(target.omega0, coefficient);
}

// The coefficient whose section delay at DC equals `budget` samples, no steeper than -0.97.
float steepest_coefficient(float budget) {
  return std::max((1.0f - budget) / (1.0f + budget), kSteepestCoefficient);
}

}  // namespace

float FitTarget::omega_of(std::size_t k) const {
  const float kf = static_cast<float>(k);
  return kf * omega0 * std::sqrt((1.0f + inharmonicity * kf * kf) / (1.0f + inharmonicity));
}

float FitTarget::error(std::size_t sections, float coefficient) const {
  if (partials < 2) return 0.0f;
  const float offset = tuning_offset(*this, sections, coefficient);
  float sum = 0.0f;
  for (std::size_t k = 2; k <= partials; ++k) {
    const float e = relative_error(*this, k, sections, coefficient, offset) / static_cast<float>(k);
    sum += e * e;
  }
  return sum;
}

float worst_audible_cents(const FitTarget& target, std::size_t sections, float coefficient) {
  const float offset = tuning_offset(target, sections, coefficient);
  const std::size_t last = std::min(target.partials, kAudiblePartials);
  float worst = 0.0f;
  for (std::size_t k = 2; k <= last; ++k) {
    worst = std::max(worst, std::fabs(relative_error(target, k, sections, coefficient, offset)) * kCentsPerUnit);
  }
  return worst;
}

std::optional<FitTarget> fit_target(float period, float inharmonicity) {
  const float b = clamp_or_low(inharmonicity, 0.0f, 0.05f);
  if (!(period > 2.0f) || !std::isfinite(period) || !(b > 0.0f)) return std::nullopt;
  FitTarget target;
  target.omega0 = static_cast<float>(kTwoPi) / period;
  target.inharmonicity = b;
  if (!(target.omega0 < kHighestOmega) || !(target.omega_of(2) < kHighestOmega)) return std::nullopt;
  std::size_t partials = 2;
  for (std::size_t k = 3; k <= kMostPartials && target.omega_of(k) < kHighestOmega; ++k) partials = k;
  target.partials = partials;
  return target;
}

std::optional<Candidate> fit_coefficient(const FitTarget& target, std::size_t sections, float budget) {
  if (sections == 0) return std::nullopt;
  const float per_section = budget / static_cast<float>(sections);
  if (!(per_section >= 1.0f)) return std::nullopt;
  const double low = steepest_coefficient(per_section);
  const auto error_at = [&](double c) { return target.error(sections, static_cast<float>(c)); };

  // Coarse grid over [low, 0], then golden-section search around its best point.
  const double step = -low / (kGridPoints - 1);
  double best = low;
  float best_error = error_at(low);
  for (int j = 1; j < kGridPoints; ++j) {
    const double c = low + j * step;
    const float e = error_at(c);
    if (e < best_error) {
      best_error = e;
      best = c;
    }
  }
  double lo = std::max(best - step, low);
  double hi = std::min(best + step, 0.0);
  for (int i = 0; i < kGoldenSteps; ++i) {
    const double w = (hi - lo) * kGoldenRatio;
    const double x1 = hi - w;
    const double x2 = lo + w;
    if (error_at(x1) < error_at(x2)) {
      hi = x2;
    } else {
      lo = x1;
    }
  }
  const float coefficient = static_cast<float>(0.5 * (lo + hi));
  return Candidate{sections, coefficient, target.error(sections, coefficient)};
}

Design fit(float period, float inharmonicity) {
  const auto target = fit_target(period, inharmonicity);
  if (!target) return {};
  const float budget = period / 2.0f;
  std::optional<Candidate> best;
  for (std::size_t n = 1; n <= kMaxDispersionSections; ++n) {
    const auto candidate = fit_coefficient(*target, n, budget);
    if (!candidate) break;
    if (!best || candidate->error < best->error) best = candidate;
    if (worst_audible_cents(*target, n, candidate->coefficient) <= kAudibleCents) break;
  }
  if (!best) return {};
  return Design{best->sections, best->coefficient};
}

}  // namespace velmora::core::dispersion

namespace velmora::core {

DispersionCascade::DispersionCascade(float period, float inharmonicity)
    : design_(dispersion::fit(period, inharmonicity)), period_(period) {}

void DispersionCascade::set_inharmonicity(float inharmonicity) {
  const std::size_t old_count = design_.sections;
  const auto target = dispersion::fit_target(period_, inharmonicity);
  if (!target) {
    design_ = {};
  } else if (old_count > 0) {
    const auto candidate = dispersion::fit_coefficient(*target, old_count, period_ / 2.0f);
    design_ = candidate ? dispersion::Design{candidate->sections, candidate->coefficient} : dispersion::Design{};
  } else {
    design_ = dispersion::fit(period_, inharmonicity);
  }
  for (std::size_t i = old_count; i < sections_.size(); ++i) sections_[i].state = 0.0f;
}

float DispersionCascade::phase_delay_at(float omega) const {
  if (design_.sections == 0) return 0.0f;
  return static_cast<float>(design_.sections) * allpass_phase_delay(omega, design_.coefficient);
}

}  // namespace velmora::core
