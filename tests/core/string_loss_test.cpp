#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/dispersion.hpp"
#include "core/filter.hpp"
#include "core/loop_tuning.hpp"
#include "core/loss_fir.hpp"
#include "core/string.hpp"
#include "core/string_loss.hpp"

namespace velmora::core {
namespace {

constexpr float kRate = 48000.0f;
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();

// A string loop under construction: loop filter, cascade and the read delay tuned
// without the loss FIR, as the string hands them to the loss set-up.
struct Loop {
  Loop(float hz, float pole, float zero_mix, float b, float sustain = 0.9995f, float strike = 0.12f)
      : filter(LoopFilter::create(pole, zero_mix)), cascade(kRate / hz, b), period(kRate / hz),
        loop_delay(testing::tuned_loop_delay(filter, cascade, period)), sustain(sustain), strike(strike) {}
  string_loss::ClassicLoop classic() const {
    return {filter, cascade, loop_delay, period, kRate, sustain, strike};
  }
  string_loss::Taps taps() const { return string_loss::taps_for(period, loop_delay, strike); }

  LoopFilter filter;
  DispersionCascade cascade;
  float period;
  float loop_delay;
  float sustain;
  float strike;
};

PartialLoss rates(std::array<float, 8> r) { return PartialLoss{r}; }

double rate_of(double loop_gain, double group_delay) {
  return -20.0 * std::log10(loop_gain) * kRate / group_delay;
}

TEST(StringLossTaps, LayoutKeepsTheFirBehindTheStrikePoint) {
  struct Case {
    float period, loop_delay, strike;
    std::size_t spacing, order;
  };
  for (const Case c : {
           Case{218.18182f, 185.8f, 0.12f, 10, 15},  // slack 157.6: 15 pairs of 10
           Case{436.36f, 420.0f, 0.05f, 20, 16},     // capped at 16
           Case{10.0f, 8.0f, 0.1f, 1, 5},            // spacing at least 1; slack 5
           Case{10.0f, 3.5f, 0.1f, 1, 0},            // slack below one spacing
           Case{218.18182f, kNanF, 0.12f, 10, 0},     // NaN slack
           Case{100.0f, 98.0f, 0.0f, 4, 19 > 16 ? 16 : 19},
       }) {
    const auto taps = string_loss::taps_for(c.period, c.loop_delay, c.strike);
    EXPECT_EQ(taps.spacing, c.spacing) << c.period << " " << c.loop_delay;
    EXPECT_EQ(taps.order, c.order) << c.period << " " << c.loop_delay;
    EXPECT_LE(taps.order, 16u);
    if (taps.order > 0) {
      EXPECT_LE(static_cast<float>(taps.order * taps.spacing),
                c.loop_delay - std::max(c.period * c.strike + 2.0f, 2.0f));
    }
  }
}

TEST(StringLossLoop, PhaseDelayAddsItsParts) {
  const Loop loop(220.0f, 0.1f, 0.2f, 2.5e-4f);
  const auto classic = loop.classic();
  const float d = loop.loop_delay;
  const float fraction = d - std::floor(d);
  const float eta = (1.0f - fraction) / (1.0f + fraction);
  for (float w : {0.0f, 5e-5f, 0.01f, 0.3f, 1.2f}) {
    const float want = std::floor(d) + allpass_phase_delay(w, eta) + loop.filter.phase_delay_at(w) +
                       loop.cascade.phase_delay_at(w) + 1.0f;
    EXPECT_FLOAT_EQ(string_loss::loop_phase_delay(classic, w), want) << w;
  }
  // Tuned at the fundamental: the loop takes one period there.
  EXPECT_NEAR(string_loss::loop_phase_delay(classic, static_cast<float>(kTwoPi / loop.period)), loop.period, 1e-3);
}

TEST(StringLossModes, SolveTheLoopAndStopBelowNinetyPercentOfNyquist) {
  // A high string: few modes below 0.9 pi.
  const Loop high(3000.0f, 0.0f, 0.0f, 5e-4f);
  const auto modes = string_loss::modes(high.classic());
  ASSERT_FALSE(modes.empty());
  ASSERT_LT(modes.size(), 64u);
  for (std::size_t i = 0; i < modes.size(); ++i) {
    EXPECT_EQ(modes[i].harmonic, i + 1);
    EXPECT_LT(modes[i].omega, 0.9 * kPi);
    // w * D(w) = 2 pi k after the refinements.
    const double turns = modes[i].omega * string_loss::loop_phase_delay(high.classic(), static_cast<float>(modes[i].omega));
    EXPECT_NEAR(turns / kTwoPi, static_cast<double>(modes[i].harmonic), 1e-3);
  }
  // The next harmonic would reach 0.9 pi.
  EXPECT_GE(testing::loop_mode(high.classic(), static_cast<int>(modes.size() + 1)), 0.9 * kPi);

  // A low string keeps at most 64.
  const Loop low(55.0f, 0.0f, 0.0f, 2e-4f);
  const auto many = string_loss::modes(low.classic());
  EXPECT_EQ(many.size(), 64u);

  // Group delay is d(w D(w))/dw.
  for (const auto& mode : many) {
    if (mode.harmonic > 8) break;
    const double h = 1e-3 * mode.omega;
    const auto wd = [&](double w) { return w * string_loss::loop_phase_delay(low.classic(), static_cast<float>(w)); };
    EXPECT_NEAR(mode.group_delay, (wd(mode.omega + h) - wd(mode.omega - h)) / (2.0 * h), 0.1);
  }

  // Nothing to find for a loop without a period.
  Loop broken(220.0f, 0.0f, 0.0f, 0.0f);
  broken.period = kNanF;
  EXPECT_TRUE(string_loss::modes(broken.classic()).empty());
}

TEST(StringLossHelpers, GainsWeightsAndClearance) {
  EXPECT_NEAR(string_loss::gain_per_pass(20.0, 480.0, 48000.0), std::pow(10.0, -20.0 * 0.01 / 20.0), 1e-15);
  EXPECT_EQ(string_loss::gain_per_pass(0.0, 100.0, 48000.0), 1.0);
  EXPECT_DOUBLE_EQ(string_loss::decay_time_weight(0.9), 100.0);
  EXPECT_NEAR(string_loss::decay_time_weight(1.1), 100.0, 1e-9);
  EXPECT_DOUBLE_EQ(string_loss::decay_time_weight(1.0), 1e18);

  const LoopFilter filter = LoopFilter::create(0.3f, 0.1f);
  EXPECT_NEAR(*string_loss::named_ratio(filter, 0.5), filter.magnitude_at(0.5), 1e-15);
  EXPECT_FALSE(string_loss::named_ratio(filter, std::numeric_limits<double>::quiet_NaN()).has_value());
  const LoopFilter full_zero = LoopFilter::create(0.0f, 0.5f);  // a zero at Nyquist
  EXPECT_FALSE(string_loss::named_ratio(full_zero, kPi).has_value());

  const std::vector<double> named{0.5, kTwoPi + 2.0};
  EXPECT_TRUE(string_loss::clear_of(1.0, named, 8));    // 0.5 and 0.608 away
  EXPECT_FALSE(string_loss::clear_of(0.8, named, 8));   // 0.3 from 0.5
  EXPECT_FALSE(string_loss::clear_of(-2.1, named, 8));  // folds to 2.1, 0.1 from 2.0
  EXPECT_TRUE(string_loss::clear_of(3.0, {}, 8));
}

TEST(StringLossHelpers, FasterOfTakesTheLargerCountingRate) {
  const PartialLoss slow = rates({1.0f, 5.0f, 0.0f, -1.0f, kNanF, 2.0f, 0.0f, 3.0f});
  const PartialLoss prompt = rates({2.0f, 4.0f, 6.0f, 0.0f, 7.0f, kNanF, 0.0f, 3.0f});
  const PartialLoss fast = string_loss::faster_of(slow, prompt);
  EXPECT_EQ(fast, rates({2.0f, 5.0f, 6.0f, 0.0f, 7.0f, 2.0f, 0.0f, 3.0f}));
  EXPECT_TRUE(string_loss::faster_of(PartialLoss{}, rates({0, -2.0f, kNanF, 0, 0, 0, 0, 0})).is_none());
}

TEST(StringLossTargets, NamedGainsSitBelowTheBroadbandGain) {
  const Loop loop(220.0f, 0.01f, 0.02f, 2e-4f);
  const auto classic = loop.classic();
  const auto taps = loop.taps();
  const auto modes = string_loss::modes(classic);
  // Partials 3 and 6 have no counting rate.
  const PartialLoss slow = rates({1.5f, 2.0f, 0.0f, 3.0f, 3.5f, kNanF, 5.5f, 6.5f});
  const auto [targets, d] = string_loss::targets(classic, slow, modes, taps);
  ASSERT_FALSE(targets.empty());
  EXPECT_LE(d, 0.999999);

  double loudest = loop.sustain;
  std::vector<double> named_thetas;
  for (const auto& mode : modes) {
    if (mode.harmonic > 8 || !slow.rate_db_s(mode.harmonic)) continue;
    const double g = string_loss::gain_per_pass(*slow.rate_db_s(mode.harmonic), mode.group_delay, kRate) /
                     loop.filter.magnitude_at(mode.omega);
    loudest = std::max(loudest, g);
    named_thetas.push_back(mode.omega * static_cast<double>(taps.spacing));
  }
  ASSERT_EQ(named_thetas.size(), 6u);
  EXPECT_DOUBLE_EQ(d, std::min((1.0 - loudest) * 0.05 + loudest, 0.999999));

  double largest = 0.0;
  std::size_t named = 0;
  std::size_t unnamed = 0;
  for (const auto& t : targets) {
    largest = std::max(largest, t.weight);
    const bool is_named = std::find(named_thetas.begin(), named_thetas.end(), t.theta) != named_thetas.end();
    if (is_named) {
      ++named;
      EXPECT_LT(t.gain, 1.0);
    } else {
      ++unnamed;
      EXPECT_DOUBLE_EQ(t.gain, loop.sustain / d);
      EXPECT_TRUE(string_loss::clear_of(t.theta, named_thetas, taps.order));
    }
  }
  EXPECT_EQ(largest, 1.0);
  EXPECT_EQ(named, 6u);
  EXPECT_GT(unnamed, 0u);
  // Every other mode (partials 3 and 6, the harmonics above 8) is a target exactly
  // when it is clear of the named ones; some of the upper ones fold onto them.
  std::size_t dropped = 0;
  for (const auto& mode : modes) {
    const double theta = mode.omega * static_cast<double>(taps.spacing);
    const auto present = std::count_if(targets.begin(), targets.end(), [&](auto& t) { return t.theta == theta; });
    const bool is_named = mode.harmonic <= 8 && slow.rate_db_s(mode.harmonic);
    const bool kept = is_named || string_loss::clear_of(theta, named_thetas, taps.order);
    EXPECT_EQ(present, kept ? 1 : 0) << mode.harmonic;
    dropped += kept ? 0 : 1;
  }
  EXPECT_GT(dropped, 0u);
}

TEST(StringLossTargets, WithoutNamedModesEveryModeIsAnUnnamedTarget) {
  const Loop loop(220.0f, 0.01f, 0.02f, 2e-4f, 0.999f);
  const auto modes = string_loss::modes(loop.classic());
  const auto [targets, d] = string_loss::targets(loop.classic(), PartialLoss{}, modes, loop.taps());
  ASSERT_EQ(targets.size(), modes.size());
  EXPECT_DOUBLE_EQ(d, (1.0 - 0.999f) * 0.05 + 0.999f);
  for (const auto& t : targets) {
    EXPECT_EQ(t.weight, 1.0);
    EXPECT_DOUBLE_EQ(t.gain, static_cast<double>(0.999f) / d);
  }
  // A loop without broadband loss: the broadband gain stops at 0.999999.
  const Loop lossless(220.0f, 0.01f, 0.02f, 2e-4f, 1.0f);
  EXPECT_EQ(string_loss::targets(lossless.classic(), PartialLoss{}, modes, lossless.taps()).second, 0.999999);
}

TEST(StringLossSetUp, AbsentRatesGiveTheIdentity) {
  const Loop loop(220.0f, 0.01f, 0.02f, 2e-4f);
  const PartialLoss absent = rates({0.0f, -1.0f, kNanF, 0.0f, -5.0f, kNanF, 0.0f, 0.0f});
  const auto setup = string_loss::set_up(loop.classic(), loop.taps(), {absent, absent});
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(setup->fir.order(), 0u);
  EXPECT_FALSE(setup->drain.has_value());
  EXPECT_EQ(setup->sustain, loop.sustain);

  // Rates but no taps: the identity too.
  const PartialLoss slow = rates({1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.5f, 5.5f, 6.5f});
  const auto no_taps = string_loss::set_up(loop.classic(), {10, 0}, {slow, slow});
  ASSERT_TRUE(no_taps.has_value());
  EXPECT_EQ(no_taps->fir.order(), 0u);
  EXPECT_EQ(no_taps->sustain, loop.sustain);
}

TEST(StringLossSetUp, LoopGainsDecayAtTheWantedRates) {
  // For each string: the loop of the finished string (read delay tuned with the FIR's
  // delay inside the loop) has its modes found afresh, and at each of partials 1..8 the
  // loop filter's magnitude x the new sustain x the FIR's response gives the slow rate;
  // adding the drain's response gives the faster of the slow and prompt rates.
  struct Case {
    float hz, pole, zero_mix, b;
  };
  const PartialLoss slow = rates({1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.5f, 5.5f, 6.5f});
  const PartialLoss prompt = rates({6.0f, 8.0f, 1.0f, 12.0f, 14.0f, 16.0f, 18.0f, 20.0f});  // partial 3 stays slow
  for (const Case c : {Case{220.0f, 0.01f, 0.02f, 2e-4f}, Case{110.0f, 0.005f, 0.01f, 2.5e-4f},
                       Case{440.0f, 0.002f, 0.0f, 3e-4f}}) {
    const Loop loop(c.hz, c.pole, c.zero_mix, c.b);
    const auto taps = loop.taps();
    ASSERT_GT(taps.order, 8u);
    const auto setup = string_loss::set_up(loop.classic(), taps, {slow, prompt});
    ASSERT_TRUE(setup.has_value()) << c.hz;
    ASSERT_EQ(setup->fir.order(), taps.order);
    ASSERT_TRUE(setup->drain.has_value());
    EXPECT_LE(setup->sustain, 0.999999f);

    const float extra = static_cast<float>(setup->fir.delay());
    Loop finished = loop;
    finished.loop_delay = testing::tuned_loop_delay(loop.filter, loop.cascade, loop.period, extra);
    // The FIR is linear-phase: it adds its delay to the loop's.
    const auto phase_delay = [&](double w) {
      return string_loss::loop_phase_delay(finished.classic(), static_cast<float>(w)) + extra;
    };
    const auto& fir = setup->fir.coefficients();
    const auto& drain = setup->drain->fir.coefficients();
    const std::span<const float> own(fir.data(), taps.order + 1);
    const std::span<const float> shared(drain.data(), taps.order + 1);
    const PartialLoss fast = string_loss::faster_of(slow, prompt);
    for (int k = 1; k <= 8; ++k) {
      double w = kTwoPi * k / loop.period;
      for (int i = 0; i < 40; ++i) w = kTwoPi * k / phase_delay(w);
      const double h = 1e-4 * w;
      const double group_delay = ((w + h) * phase_delay(w + h) - (w - h) * phase_delay(w - h)) / (2.0 * h);
      const double theta = w * static_cast<double>(taps.spacing);
      const double base = loop.filter.magnitude_at(w) * setup->sustain;
      const double slow_rate = rate_of(base * loss_fir::response(own, theta), group_delay);
      const double fast_rate =
          rate_of(base * (loss_fir::response(own, theta) + loss_fir::response(shared, theta)), group_delay);
      EXPECT_NEAR(slow_rate / *slow.rate_db_s(k), 1.0, 0.03) << c.hz << " Hz, partial " << k;
      EXPECT_NEAR(fast_rate / *fast.rate_db_s(k), 1.0, 0.03) << c.hz << " Hz, partial " << k;
    }
    EXPECT_EQ(setup->drain->omegas.size(), string_loss::modes(loop.classic()).size());
  }
}

TEST(StringLossSetUp, DrainOnlyWhenPromptRatesCount) {
  const Loop loop(220.0f, 0.01f, 0.02f, 2e-4f);
  const PartialLoss slow = rates({1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.5f, 5.5f, 6.5f});
  const auto without = string_loss::set_up(loop.classic(), loop.taps(), {slow, PartialLoss{}});
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->drain.has_value());
  EXPECT_GT(without->fir.order(), 0u);

  // Equal rates: the drain is there but takes nothing.
  const auto equal = string_loss::set_up(loop.classic(), loop.taps(), {slow, slow});
  ASSERT_TRUE(equal.has_value());
  ASSERT_TRUE(equal->drain.has_value());
  for (float c : equal->drain->fir.coefficients()) EXPECT_EQ(c, 0.0f);
  EXPECT_EQ(equal->fir.coefficients(), without->fir.coefficients());
  EXPECT_EQ(equal->sustain, without->sustain);

  // Prompt rates alone: the string keeps flat targets at its sustain, the drain does the rest.
  const auto prompt_only = string_loss::set_up(loop.classic(), loop.taps(), {PartialLoss{}, slow});
  ASSERT_TRUE(prompt_only.has_value());
  EXPECT_GT(prompt_only->fir.order(), 0u);
  EXPECT_TRUE(prompt_only->drain.has_value());
}

// ---- Relaxing the loop filter ----------------------------------------------------------

// The loop filter's loss scales: x of the pole, b of the zero mix.
double pole_scale(double p) { return 4.0 * p / ((1.0 - p) * (1.0 - p)); }
double zero_scale(double h) { return 4.0 * h * (1.0 - h); }

TEST(StringLossRelaxation, RelaxedFilterScalesBothLossScalesDown) {
  const LoopFilter voiced = LoopFilter::create(0.6f, 0.3f);
  const LoopFilter same = string_loss::relaxed(voiced, 1.0);
  EXPECT_EQ(same.pole, voiced.pole);
  EXPECT_EQ(same.zero_mix, voiced.zero_mix);
  const LoopFilter none = string_loss::relaxed(voiced, 0.0);
  EXPECT_EQ(none.pole, 0.0f);
  EXPECT_EQ(none.zero_mix, 0.0f);
  const LoopFilter half = string_loss::relaxed(voiced, 0.5);
  EXPECT_NEAR(pole_scale(half.pole) / pole_scale(voiced.pole), 0.5, 1e-5);
  EXPECT_NEAR(zero_scale(half.zero_mix) / zero_scale(voiced.zero_mix), 0.5, 1e-5);
  // The weaker the strength, the less the filter takes, at every frequency.
  for (double w : {0.05, 0.5, 1.5, 3.0}) {
    double previous = voiced.magnitude_at(w);
    for (double strength : {0.9, 0.5, 0.1, 0.0}) {
      const double m = string_loss::relaxed(voiced, strength).magnitude_at(w);
      EXPECT_GT(m, previous) << w << " at " << strength;
      previous = m;
    }
    EXPECT_NEAR(previous, 1.0, 1e-12);
  }
}

TEST(StringLossRelaxation, VoicedFilterStaysWhenEveryNamedRateIsReachable) {
  const PartialLoss slow = rates({1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.5f, 5.5f, 6.5f});
  const PartialLoss prompt = rates({6.0f, 8.0f, 1.0f, 12.0f, 14.0f, 16.0f, 18.0f, 20.0f});
  const Loop loop(220.0f, 0.01f, 0.02f, 2e-4f);
  const auto kept = string_loss::relax_loop_filter(loop.classic(), {slow, prompt});
  EXPECT_EQ(kept.strength, 1.0);
  EXPECT_EQ(kept.loop_filter.pole, loop.filter.pole);
  EXPECT_EQ(kept.loop_filter.zero_mix, loop.filter.zero_mix);
  EXPECT_EQ(kept.loop_delay, loop.loop_delay);

  // A strong filter is kept when nothing is named, and when there is no FIR to carry
  // the loss it would give up.
  const PartialLoss very_slow = rates({0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
  const Loop strong(220.0f, 0.5f, 0.4f, 2e-4f);
  EXPECT_EQ(string_loss::relax_loop_filter(strong.classic(), {PartialLoss{}, PartialLoss{}}).strength, 1.0);
  const Loop tapless(10000.0f, 0.3f, 0.1f, 0.0f);
  ASSERT_EQ(tapless.taps().order, 0u);
  EXPECT_FALSE(string_loss::reachable(tapless.classic(), string_loss::modes(tapless.classic()), very_slow));
  EXPECT_EQ(string_loss::relax_loop_filter(tapless.classic(), {very_slow, PartialLoss{}}).strength, 1.0);
}

TEST(StringLossRelaxation, FilterWeakensOnlyAsFarAsTheNamedRatesNeed) {
  // Partials whose rates ask less than the voiced filter takes, named by the slow rates
  // or only by the prompt rates (the drain's faster rates must be reachable too).
  const PartialLoss flat = rates({1.0f, 1.1f, 1.2f, 1.3f, 1.4f, 1.5f, 1.6f, 1.7f});
  const PartialLoss low_four = rates({1.0f, 1.1f, 1.2f, 1.3f, 0.0f, 0.0f, 0.0f, 0.0f});
  const PartialLoss prompt_above = rates({9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 1.7f});
  struct Case {
    const char* what;
    PartialLoss slow, prompt;
  };
  for (const Case& c : {Case{"slow", flat, PartialLoss{}}, Case{"slow and prompt", flat, prompt_above},
                        Case{"prompt only above partial 4", low_four, prompt_above}}) {
    const Loop loop(110.0f, 0.4f, 0.3f, 2.5e-4f);
    const PartialLoss fast = string_loss::faster_of(c.slow, c.prompt);
    ASSERT_FALSE(string_loss::reachable(loop.classic(), string_loss::modes(loop.classic()), fast)) << c.what;
    const auto relaxed = string_loss::relax_loop_filter(loop.classic(), {c.slow, c.prompt});
    EXPECT_GT(relaxed.strength, 0.0) << c.what;
    EXPECT_LT(relaxed.strength, 1.0) << c.what;
    EXPECT_LT(relaxed.loop_filter.pole, loop.filter.pole) << c.what;
    EXPECT_LT(relaxed.loop_filter.zero_mix, loop.filter.zero_mix) << c.what;
    // The loop is tuned for the relaxed filter (a weaker filter delays less).
    EXPECT_NEAR(relaxed.loop_delay, testing::tuned_loop_delay(relaxed.loop_filter, loop.cascade, loop.period), 1e-3);
    EXPECT_GT(relaxed.loop_delay, loop.loop_delay);

    // Every named partial is reachable with it; a slightly stronger filter misses one.
    const auto reachable_at = [&](const LoopFilter& filter) {
      Loop trial = loop;
      trial.filter = filter;
      trial.loop_delay = testing::tuned_loop_delay(filter, loop.cascade, loop.period);
      const auto found = string_loss::modes(trial.classic());
      return string_loss::reachable(trial.classic(), found, c.slow) && string_loss::reachable(trial.classic(), found, fast);
    };
    EXPECT_TRUE(reachable_at(relaxed.loop_filter)) << c.what;
    EXPECT_FALSE(reachable_at(string_loss::relaxed(loop.filter, relaxed.strength + 1e-4))) << c.what;
  }
}

TEST(StringLossRelaxation, BuiltStringsDecayAtTheWantedRatesWhereTheVoicedFilterTookTooMuch) {
  // Strings whose voiced loop filter alone takes more from the upper partials than
  // their slow rates ask (a bass, a middle and a treble string): the finished loop
  // (relaxed filter, sustain, FIR, drain) gives every named partial its slow rate and,
  // with the drain, the faster of its slow and prompt rates.
  struct Case {
    float hz, pole, zero_mix, b, sustain;
    PartialLoss slow;
  };
  for (const Case c : {
           Case{27.5f, 0.8f, 0.475f, 3e-4f, 0.988f, rates({0.43f, 0.59f, 0.7f, 0.8f, 0.89f, 0.97f, 1.03f, 1.1f})},
           Case{220.0f, 0.058f, 0.047f, 2.6e-4f, 0.993f, rates({1.6f, 1.8f, 2.0f, 2.2f, 2.4f, 2.6f, 2.8f, 3.0f})},
           Case{2100.0f, 0.0023f, 0.002f, 7e-3f, 0.996f,
                rates({9.2f, 12.6f, 15.2f, 17.3f, 19.2f, 20.8f, 22.4f, 22.4f})},
       }) {
    const PartialLoss prompt = rates({60.0f, 62.0f, 64.0f, 66.0f, 68.0f, 70.0f, 72.0f, 74.0f});
    StringConfig config = StringConfig::create(*Hz::create(c.hz));
    config.damping = c.pole;
    config.loop_zero_mix = c.zero_mix;
    config.inharmonicity = c.b;
    config.sustain = c.sustain;
    config.partial_loss = c.slow;
    config.prompt_loss = prompt;
    const auto built = PluckedString::with_drain(config, kRate);
    ASSERT_TRUE(built.has_value()) << c.hz;
    ASSERT_TRUE(built->drain.has_value()) << c.hz;
    const PluckedString& string = built->string;
    EXPECT_LT(string.loop_filter().pole, c.pole) << c.hz;

    const float extra = static_cast<float>(string.loss_fir().delay());
    const string_loss::ClassicLoop finished{string.loop_filter(), string.dispersion(), string.loop_delay(),
                                            string.period(),      kRate,               string.sustain(),
                                            string.strike_position()};
    const auto phase_delay = [&](double w) {
      return string_loss::loop_phase_delay(finished, static_cast<float>(w)) + extra;
    };
    const std::size_t order = string.loss_fir().order();
    const std::span<const float> own(string.loss_fir().coefficients().data(), order + 1);
    const std::span<const float> shared(built->drain->fir.coefficients().data(), order + 1);
    const PartialLoss fast = string_loss::faster_of(c.slow, prompt);
    for (int k = 1; k <= 8; ++k) {
      double w = kTwoPi * k / string.period();
      for (int i = 0; i < 40; ++i) w = kTwoPi * k / phase_delay(w);
      if (w >= 0.9 * kPi) break;
      const double h = 1e-4 * w;
      const double group_delay = ((w + h) * phase_delay(w + h) - (w - h) * phase_delay(w - h)) / (2.0 * h);
      const double theta = w * static_cast<double>(string.loss_fir().spacing());
      const double base = string.loop_filter().magnitude_at(w) * string.sustain();
      const double slow_rate = rate_of(base * loss_fir::response(own, theta), group_delay);
      const double fast_rate =
          rate_of(base * (loss_fir::response(own, theta) + loss_fir::response(shared, theta)), group_delay);
      // A treble loop has room for only a few tap pairs: a looser fit.
      const double tolerance = order < 8 ? 0.05 : 0.02;
      EXPECT_NEAR(slow_rate / *c.slow.rate_db_s(k), 1.0, tolerance) << c.hz << " Hz, partial " << k;
      EXPECT_NEAR(fast_rate / *fast.rate_db_s(k), 1.0, tolerance) << c.hz << " Hz, partial " << k;
    }
  }
}

}  // namespace
}  // namespace velmora::core

