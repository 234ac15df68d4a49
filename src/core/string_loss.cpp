/*
 * Designs the loss FIR that sets how fast each named partial of a waveguide string decays, given
 * slow and prompt rates in dB per second. relax_loop_filter runs first: it weakens the voiced loop
 * filter until every named rate is reachable. taps_for then picks the FIR's tap spacing and order.
 * modes finds the loop's resonances and their group delays. targets turns the rates into per-pass
 * gains relative to a broadband gain. set_up designs the slow FIR and, when there are prompt
 * rates, a drain FIR for the faster decay.
 */
#include "core/string_loss.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/limits.hpp"
#include "core/math.hpp"
#include "core/string.hpp"

namespace velmora::core::string_loss {

namespace {

// Upper bound on the number of loop resonances modes() will track.
constexpr std::size_t kMostModes = 64;
constexpr int kModeRefinements = 4;
// Modes at or above 0.9 pi are too close to the Nyquist limit to be tracked.
constexpr double kHighestModeOmega = 0.9 * kPi;
constexpr double kGroupDelayStep = 0.01;
constexpr double kBroadbandMargin = 0.05;
constexpr double kHighestBroadband = 0.999999;
constexpr double kUnnamedWeight = 0.01;
constexpr float kTapShare = 0.75f;
// The FIR and the broadband gain carry at least this share of a named partial's loss
// per pass: the design weighs its targets by the relative error of that share, so a
// partial left with almost none would crowd out all the others.
constexpr double kLeastDesignShare = 0.01;
// Halvings of the relaxation's search interval: the strength is found to 2^-24.
constexpr int kRelaxationSteps = 24;

bool mode_in_range(double omega) { return std::isfinite(omega) && omega < kHighestModeOmega; }

}  // namespace

// Taps are spread over about three quarters of a period. For a step of 2 with period 100, strike
// position 0.125 and loop delay 96, the share is 75 and by_share is round(37.5) = 38. The slack is
// 96 - 14.5 = 81.5, so by_slack is 40, and the order is min(38, 40, kMaxLossOrder).
Taps taps_for(float period, float loop_delay, float strike_position) {
  Taps taps;
  const float share = kTapShare * period;
  const float spacing = std::floor(share / static_cast<float>(kMaxLossOrder));
  taps.spacing = (std::isfinite(spacing) && spacing >= 1.0f) ? static_cast<std::size_t>(spacing) : 1;
  const float step = static_cast<float>(taps.spacing);
  // The FIR's delay must not reach past the strike point.
  const float slack = loop_delay - std::max(period * strike_position + 2.0f, 2.0f);
  // Slack shorter than one step leaves order 0. set_up and relax_loop_filter treat order 0 as no
  // FIR at all.
  if (std::isnan(slack) || slack < step) return taps;
  const float by_share = std::round(share / step);
  const float by_slack = std::floor(slack / step);
  const float order = std::min({by_share, by_slack, static_cast<float>(kMaxLossOrder)});
  taps.order = (std::isfinite(order) && order > 0.0f) ? static_cast<std::size_t>(order) : 0;
  return taps;
}

// Total phase delay of one pass at omega: the whole read delay, the read all-pass, the loop
// filter, the dispersion, and the one sample between read and write.
float loop_phase_delay(const ClassicLoop& classic, float omega) {
  const float d = clamp_or_low(classic.loop_delay, 0.0f, static_cast<float>(kMaxDelayLength));
  const float whole = std::floor(d);
  const float fraction = d - whole;
  // Coefficient (1 - f) / (1 + f) of the fractional read all-pass, clamped away from ±1.
  const float eta = clamp_or_low((1.0f - fraction) / (1.0f + fraction), -0.9999f, 0.9999f);
  return whole + allpass_phase_delay(omega, eta) + classic.loop_filter.phase_delay_at(omega) +
         classic.dispersion.phase_delay_at(omega) + 1.0f;
}

// Mode k starts at 2 pi k / period and is refined four times. Listing stops at 64 modes, or at the
// first mode that reaches 0.9 pi or becomes non-finite.
std::vector<Mode> modes(const ClassicLoop& classic) {
  std::vector<Mode> out;
  const double period = classic.period;
  const auto delay = [&](double omega) { return static_cast<double>(loop_phase_delay(classic, static_cast<float>(omega))); };
  for (std::size_t k = 1; out.size() < kMostModes; ++k) {
    const double whole_turns = kTwoPi * static_cast<double>(k);
    double omega = whole_turns / period;
    bool in_range = mode_in_range(omega);
    // Mode k closes k whole turns in one loop: w = 2 pi k / D(w).
    for (int i = 0; in_range && i < kModeRefinements; ++i) {
      omega = whole_turns / delay(omega);
      in_range = mode_in_range(omega);
    }
    if (!in_range) break;
    // The group delay is the derivative of the total phase omega·D(omega), taken as a central
    // difference with a step of 1% of omega.
    const double step = kGroupDelayStep * omega;
    const double group_delay =
        ((omega + step) * delay(omega + step) - (omega - step) * delay(omega - step)) / (2.0 * step);
    out.push_back(Mode{k, omega, group_delay});
  }
  return out;
}

// The loop filter's clamped magnitude at omega, or nothing when it is not positive. Callers divide
// by it, so a zero ratio is never used.
std::optional<double> named_ratio(const LoopFilter& loop_filter, double omega) {
  const double h = clamp_or_low(loop_filter.magnitude_at(omega), 0.0, 1.0);
  if (!(h > 0.0)) return std::nullopt;
  return h;
}

// The rate times the seconds per pass (group_delay / fs) gives dB per pass. For example, 60 dB/s
// with 480 samples at 48000 Hz is 0.6 dB, a gain of about 0.933.
double gain_per_pass(double rate_db_s, double group_delay, double sample_rate) {
  return std::exp(-std::numbers::ln10 * rate_db_s * group_delay / (20.0 * sample_rate));
}

// For g near 1 the decay time goes as 1/(1 - g), so 1/(1 - g)^2 weighs relative error in decay
// time. A gain of 0.99 weighs 10^4 and 0.9 weighs 100. The 1e-9 floor keeps g = 1 finite.
double decay_time_weight(double gain) {
  const double distance = std::max(std::fabs(1.0 - gain), 1e-9);
  return 1.0 / (distance * distance);
}

// An unnamed mode is kept only if its folded angle lies at least pi/order from every named one, so
// it cannot pull against a named target.
bool clear_of(double theta, const std::vector<double>& named_thetas, std::size_t order) {
  const double folded = loss_fir::fold(theta);
  const double least = kPi / static_cast<double>(order);
  return std::all_of(named_thetas.begin(), named_thetas.end(),
                     [&](double named) { return std::fabs(folded - loss_fir::fold(named)) >= least; });
}

// Returns the FIR targets, as angles at the tap spacing, together with the broadband gain they are
// divided by. The weights are normalised so that the largest is 1.
std::pair<std::vector<ModeTarget>, double> targets(const ClassicLoop& classic, const PartialLoss& loss,
                                                  const std::vector<Mode>& modes, const Taps& taps) {
  const double spacing = static_cast<double>(taps.spacing);
  const double sample_rate = classic.sample_rate;
  const double sustain = classic.sustain;

  // Per-pass gains of the named partials, over what the loop filter already takes.
  std::vector<std::optional<double>> named(modes.size());
  std::vector<double> named_thetas;
  // Starts at sustain, so the broadband gain is never below sustain unless the cap cuts it, and
  // the unnamed targets sustain/broadband stay at or below 1.
  double loudest = sustain;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const Mode& mode = modes[i];
    if (mode.harmonic < 1 || mode.harmonic > kTrackedPartials) continue;
    const auto rate = loss.rate_db_s(mode.harmonic);
    if (!rate) continue;
    const auto ratio = named_ratio(classic.loop_filter, mode.omega);
    if (!ratio) continue;
    // The loop filter already passes `ratio` of this partial. The FIR and the broadband gain must
    // supply the rest. For example, a wanted 0.93 against a ratio of 0.98 gives about 0.949.
    const double g = gain_per_pass(*rate, mode.group_delay, sample_rate) / *ratio;
    named[i] = g;
    named_thetas.push_back(mode.omega * spacing);
    loudest = std::fmax(loudest, g);
  }

  // The broadband gain sits just above every named gain.
  const double broadband = std::min((1.0 - loudest) * kBroadbandMargin + loudest, kHighestBroadband);

  // The weakest named weight sets the scale for the unnamed ones.
  double smallest_named_weight = std::numeric_limits<double>::infinity();
  for (const auto& g : named) {
    if (g) smallest_named_weight = std::min(smallest_named_weight, decay_time_weight(*g / broadband));
  }
  // Unnamed modes count 1% of the weakest named partial, or a flat 0.01 when no partial is named.
  const double unnamed_weight =
      kUnnamedWeight * (named_thetas.empty() ? 1.0 : smallest_named_weight);

  std::vector<ModeTarget> out;
  out.reserve(modes.size());
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const double theta = modes[i].omega * spacing;
    if (named[i]) {
      const double gain = *named[i] / broadband;
      out.push_back(ModeTarget{theta, gain, decay_time_weight(gain)});
    } else if (clear_of(theta, named_thetas, taps.order)) {
      out.push_back(ModeTarget{theta, sustain / broadband, unnamed_weight});
    }
  }

  // Normalising leaves the relative weights unchanged and keeps the largest at 1 for the designer.
  double largest = 0.0;
  for (const ModeTarget& t : out) largest = std::max(largest, t.weight);
  if (largest > 0.0) {
    for (ModeTarget& t : out) t.weight /= largest;
  }
  return {std::move(out), broadband};
}

// Per partial, the larger of the two rates. A rate given on only one side is taken as it is, and a
// rate given on neither side becomes 0.
PartialLoss faster_of(const PartialLoss& slow, const PartialLoss& prompt) {
  PartialLoss fast;
  for (std::size_t k = 1; k <= kTrackedPartials; ++k) {
    const auto a = slow.rate_db_s(k);
    const auto b = prompt.rate_db_s(k);
    float rate = 0.0f;
    if (a && b) {
      rate = std::max(*a, *b);
    } else if (a) {
      rate = *a;
    } else if (b) {
      rate = *b;
    }
    fast.rates_db_s[k - 1] = rate;
  }
  return fast;
}

// An empty optional means there is no drain: either no prompt rates or no usable targets. An error
// is returned only when a FIR design fails.
std::expected<std::optional<GroupDrain>, LsiError> drain(const ClassicLoop& classic, const std::vector<Mode>& modes,
                                                         const Taps& taps, const PartialLoss& fast,
                                                         const LossDesign& slow_design, double slow_broadband) {
  if (fast.is_none()) return std::optional<GroupDrain>{};
  const auto [fast_targets, fast_broadband] = targets(classic, fast, modes, taps);
  if (fast_targets.empty()) return std::optional<GroupDrain>{};
  // The fast design uses the same taps as the slow one, so the two FIRs line up tap for tap when
  // the drain is formed.
  const auto fast_design = loss_fir::design(fast_targets, taps.order);
  if (!fast_design) return std::unexpected(fast_design.error());
  // slow * d_slow + difference * d_slow = fast * d_fast
  const auto difference = loss_fir::drain(*fast_design, slow_design, fast_broadband / slow_broadband);
  if (!difference) return std::unexpected(difference.error());
  GroupDrain group{{}, LossFir(*difference, taps.spacing)};
  group.omegas.reserve(modes.size());
  for (const Mode& mode : modes) group.omegas.push_back(mode.omega);
  return std::optional<GroupDrain>(std::move(group));
}

// Falls back to the identity FIR and the caller's sustain when no rates are given, the order is 0,
// or no target survives. Otherwise the sustain becomes the slow broadband gain.
std::expected<LossSetup, LsiError> set_up(const ClassicLoop& classic, const Taps& taps, const Decay& decay) {
  LossSetup unchanged{std::nullopt, LossFir::identity(), classic.sustain};
  if ((decay.slow.is_none() && decay.prompt.is_none()) || taps.order == 0) return unchanged;

  const std::vector<Mode> loop_modes = modes(classic);
  const auto [slow_targets, slow_broadband] = targets(classic, decay.slow, loop_modes, taps);
  if (slow_targets.empty()) return unchanged;

  const auto slow_design = loss_fir::design(slow_targets, taps.order);
  if (!slow_design) return std::unexpected(slow_design.error());
  // The broadband gain replaces sustain, because the targets were divided by it.
  LossSetup setup{std::nullopt, LossFir(*slow_design, taps.spacing), static_cast<float>(slow_broadband)};

  if (!decay.prompt.is_none()) {
    auto group = drain(classic, loop_modes, taps, faster_of(decay.slow, decay.prompt), *slow_design, slow_broadband);
    if (!group) return std::unexpected(group.error());
    setup.drain = std::move(*group);
  }
  return setup;
}

// The inverse of the broadband formula: the named gain L for which (1 - L)·0.05 + L reaches the
// 0.999999 cap.
double highest_reachable_gain() { return (kHighestBroadband - kBroadbandMargin) / (1.0 - kBroadbandMargin); }

bool reachable(const ClassicLoop& classic, const std::vector<Mode>& modes, const PartialLoss& loss) {
  const double highest = highest_reachable_gain();
  for (const Mode& mode : modes) {
    if (mode.harmonic < 1 || mode.harmonic > kTrackedPartials) continue;
    const auto rate = loss.rate_db_s(mode.harmonic);
    if (!rate) continue;
    const auto ratio = named_ratio(classic.loop_filter, mode.omega);
    if (!ratio) continue;
    const double g = gain_per_pass(*rate, mode.group_delay, classic.sample_rate);
    // g/ratio must stay under the reachable ceiling and leave the FIR and broadband gain at least
    // 1% of the partial's own loss. For g = 0.99 the bound is 0.9999, so the ratio must be at
    // least about 0.9901.
    if (!(g / *ratio <= std::min(highest, 1.0 - kLeastDesignShare * (1.0 - g)))) return false;
  }
  return true;
}

// Strength 1 returns the voiced filter and strength 0 gives pole 0 and zero mix 0. In between, x
// and b scale linearly and are inverted. For example, pole 0.5 gives x = 8; at strength 0.5, x = 4
// and the pole becomes 4/(1 + √5)^2 ≈ 0.382. Zero mix 0.25 gives b = 0.75, which becomes 0.375 and
// a zero mix of about 0.105.
LoopFilter relaxed(const LoopFilter& voiced, double strength) {
  if (strength >= 1.0) return voiced;
  const double s = std::max(strength, 0.0);
  // x = 4p/(1 - p)^2 and back: p = x / (1 + sqrt(1 + x))^2.
  const double p = voiced.pole;
  // Both maps are monotonic over the pole in [0, 1) and the zero mix in [0, 0.5], so scaling by
  // strength weakens the filter smoothly.
  const double x = s * 4.0 * p / ((1.0 - p) * (1.0 - p));
  const double root = 1.0 + std::sqrt(1.0 + x);
  // b = 4h(1 - h) and back: h = b / (2 (1 + sqrt(1 - b))).
  const double h = voiced.zero_mix;
  const double b = s * 4.0 * h * (1.0 - h);
  LoopFilter filter = voiced;
  filter.pole = static_cast<float>(x / (root * root));
  filter.zero_mix = static_cast<float>(b / (2.0 * (1.0 + std::sqrt(std::max(1.0 - b, 0.0)))));
  return filter;
}

// Keeps the voiced filter when there are no rates, when taps_for gives order 0, or when it already
// fits. Otherwise it searches for the strongest strength that fits.
RelaxedLoop relax_loop_filter(const ClassicLoop& classic, const Decay& decay) {
  const RelaxedLoop kept{classic.loop_filter, classic.loop_delay, 1.0};
  if (decay.slow.is_none() && decay.prompt.is_none()) return kept;
  // The taps are checked against the voiced loop delay before any relaxation.
  if (taps_for(classic.period, classic.loop_delay, classic.strike_position).order == 0) return kept;
  const PartialLoss fast = faster_of(decay.slow, decay.prompt);

  const auto loop_with = [&](double strength) {
    RelaxedLoop loop{relaxed(classic.loop_filter, strength), 0.0f, strength};
    const dispersion::Design& design = classic.dispersion.design();
    loop.loop_delay = tuned_loop_delay(design.sections, classic.period, loop.loop_filter.pole,
                                       loop.loop_filter.zero_mix, design.coefficient, 0.0f);
    return loop;
  };
  const auto fits = [&](const RelaxedLoop& loop) {
    const ClassicLoop candidate{loop.loop_filter,        classic.dispersion,    loop.loop_delay,
                                classic.period,          classic.sample_rate,   classic.sustain,
                                classic.strike_position, classic.min_loop_delay};
    const std::vector<Mode> loop_modes = modes(candidate);
    // Both the slow rates and the per-partial faster rates must be reachable, because set_up later
    // designs FIRs for each.
    return reachable(candidate, loop_modes, decay.slow) && reachable(candidate, loop_modes, fast);
  };

  if (fits(kept)) return kept;
  // Reachability only grows as the filter weakens; keep the strongest filter that
  // still leaves every named partial reachable (the plain pass-through at worst).
  double weak = 0.0;
  double strong = 1.0;
  // Bisection keeps `weak` at the largest strength seen to fit, and at 0 if no midpoint fits. Each
  // loop_with call retunes the read delay for the weaker filter.
  for (int i = 0; i < kRelaxationSteps; ++i) {
    const double mid = 0.5 * (weak + strong);
    if (fits(loop_with(mid))) {
      weak = mid;
    } else {
      strong = mid;
    }
  }
  // The returned loop delay has no FIR delay in it. The caller retunes once the FIR is known.
  return loop_with(weak);
}

}  // namespace velmora::core::string_loss
