/*
 * Tests the loop-loss fit, which turns three decay targets (fundamental, mid partial, brightness)
 * into a one-pole lowpass, a two-tap zero mix and a broadband sustain factor. pole_for_axis and
 * zero_mix_for_axis map unit axes onto the coefficients. solved_partials picks three partial
 * numbers, required_losses converts target times into nepers per period, and filter_losses gives
 * what a filter delivers at those partials. sweep searches a grid over the axes, and
 * fit_broadband_loss covers the remaining loss through sustain. solve_loop_losses runs the whole
 * fit, and the final tests check its result against the targets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "params/loop_loss.hpp"
#include "params/piano_key.hpp"
#include "params/scale.hpp"

namespace velmora::params {
namespace {

using namespace loop_loss;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds the targets a key gets with no overrides: its A440 equal-tempered frequency and the three
// built-in scale times.
DecayTargets built_in_targets(int midi) {
  const float f = PianoKey::from_midi(midi)->frequency(Tuning{}).get();
  return DecayTargets{f, scale::scale_seconds(DecayCurve::Fundamental, f, 440.0f),
                      scale::scale_seconds(DecayCurve::MidPartial, f, 440.0f),
                      scale::scale_seconds(DecayCurve::Brightness, f, 440.0f)};
}

// Seconds for an 80 dB fall at a loss of `nepers` per period.
double decay_seconds(double nepers, double f) { return kDecayNepers / (nepers * f); }

TEST(LoopLoss, AxesMapOntoThePoleAndZeroMix) {
  // The pole axis is exponential, with 4p/(1-p)² = exp(29.93a - 16.12). So a = 0 gives p ≈ 2.5e-8,
  // a = 1 gives p ≈ 0.998, and p always stays in [0, 1).
  for (double a : {0.0, 0.1, 0.25, 0.5, 0.75, 1.0}) {
    const double p = pole_for_axis(a);
    const double x = std::exp(29.933605 * a - 16.118095);
    EXPECT_NEAR(4.0 * p / ((1.0 - p) * (1.0 - p)), x, 1e-9 * x) << a;
    EXPECT_GE(p, 0.0);
    EXPECT_LT(p, 1.0);
  }
  EXPECT_NEAR(pole_for_axis(0.0), 2.5e-8, 1e-12);
  EXPECT_NEAR(pole_for_axis(1.0), 0.998002, 1e-6);
  // The zero axis is the smaller root of 4h(1-h) = b, so h never passes 0.5, and b = 1 gives
  // exactly 0.5.
  for (double b : {0.0, 0.2, 0.5, 0.9, 1.0}) {
    const double h = zero_mix_for_axis(b);
    EXPECT_NEAR(4.0 * h * (1.0 - h), b, 1e-12) << b;
    EXPECT_LE(h, 0.5);
  }
  EXPECT_EQ(zero_mix_for_axis(1.0), 0.5);
}

TEST(LoopLoss, PartialsSpanTheLoopUpToNyquistShare) {
  struct Case {
    double f;
    double fs;
    double top;
  };
  // The top partial is 8, lowered to 0.45·fs/f when that is smaller, and never below 2. At 4186 Hz
  // it is 21600/4186 ≈ 5.16; at 20000 Hz the share is 1.08, so it is raised to 2. The middle
  // partial is the square root of the top one.
  const Case cases[] = {{440.0, 48000.0, 8.0}, {4186.0, 48000.0, 0.45 * 48000.0 / 4186.0}, {20000.0, 48000.0, 2.0}};
  for (const Case& c : cases) {
    const Partials p = solved_partials(c.f, c.fs);
    EXPECT_EQ(p[0], 1.0);
    EXPECT_NEAR(p[1], std::sqrt(c.top), 1e-12) << c.f;
    EXPECT_NEAR(p[2], c.top, 1e-12) << c.f;
  }
}

TEST(LoopLoss, RequiredLossesFollowTheTargetsWithCeilingAndFloor) {
  const DecayTargets a4{440.0f, 4.0f, 2.0f, 1.0f};
  // The loss is kDecayNepers/(T·f). Partial 1 uses the fundamental time (4 s), partial 3 the mid
  // time (2 s) and partial 8 the brightness time (1 s).
  const Losses losses = required_losses(a4, {1.0, 3.0, 8.0});
  EXPECT_NEAR(losses[0], kDecayNepers / (4.0 * 440.0), 1e-12);
  EXPECT_NEAR(losses[1], kDecayNepers / (2.0 * 440.0), 1e-12);
  EXPECT_NEAR(losses[2], kDecayNepers / (1.0 * 440.0), 1e-12);
  // Half way in ln k between partials 1 and 3: the geometric mean of the times.
  EXPECT_NEAR(required_losses(a4, {std::sqrt(3.0), 3.0, 8.0})[0], kDecayNepers / (std::sqrt(8.0) * 440.0), 1e-12);

  // A high partial cannot ring longer than 9.21034 / (2e-9 (2 pi k f)^2) seconds.
  const DecayTargets treble{4000.0f, 1.0f, 1.0f, 1.0f};
  const double w = 2.0 * std::numbers::pi * 8.0 * 4000.0;
  const double ceiling = kDecayNepers / (2e-9 * w * w);
  EXPECT_NEAR(required_losses(treble, {1.0, 3.0, 8.0})[2], kDecayNepers / (ceiling * 4000.0), 1e-9);

  // At least 1 ms, and never more than the whole decay in one period.
  const DecayTargets tiny{100.0f, 1e-6f, 1e-6f, 1e-6f};
  // A 1e-6 s target is raised to 1 ms, which would need 9.21/(0.001·100) ≈ 92 nepers per period.
  // That is capped at kDecayNepers, the whole fall in one period.
  for (double loss : required_losses(tiny, {1.0, 3.0, 8.0})) EXPECT_NEAR(loss, kDecayNepers, 1e-12);
}

// The loop is rebuilt sample by sample: a one-pole lowpass, then a mix of the current and the
// previous lowpass output weighted by h. Its output is correlated with cos and sin over one second
// after 2000 settling samples, and 2·|sum|/N recovers the steady-state amplitude.
TEST(LoopLoss, FilterLossesMatchAFilteredSinusoid) {
  // Drive the actual loop filters with a cosine and compare the steady-state
  // amplitude with e^-L.
  const double fs = 48000.0;
  const double f = 1000.0;
  const Partials partials = {1.0, 3.0, 7.0};
  for (double p : {0.0, 0.3, 0.8}) {
    for (double h : {0.0, 0.2, 0.5}) {
      const Losses losses = filter_losses(p, h, partials, f, fs);
      for (std::size_t i = 0; i < 3; ++i) {
        const double w = 2.0 * std::numbers::pi * partials[i] * f / fs;
        double low = 0.0;
        double previous = 0.0;
        double in_phase = 0.0;
        double quadrature = 0.0;
        constexpr int kSettle = 2000;
        constexpr int kMeasure = 48000;
        for (int n = 0; n < kSettle + kMeasure; ++n) {
          const double x = std::cos(w * n);
          // This is the one-pole lowpass: unity gain at DC, with p setting how slowly it follows
          // the input.
          low = (1.0 - p) * x + p * low;
          // The zero mix uses the previous lowpass output, so `previous` must be updated only
          // after y is computed.
          const double y = (1.0 - h) * low + h * previous;
          previous = low;
          if (n >= kSettle) {
            in_phase += y * std::cos(w * n);
            quadrature += y * std::sin(w * n);
          }
        }
        const double amplitude = 2.0 * std::hypot(in_phase, quadrature) / kMeasure;
        EXPECT_NEAR(amplitude, std::exp(-losses[i]), 1e-3) << "p " << p << " h " << h << " k " << partials[i];
      }
    }
  }
}

TEST(LoopLoss, FilterLossesOfDegenerateInputs) {
  // p = 0 and h = 0 pass the signal unchanged, so every loss is 0. Sample rates of zero, negative,
  // NaN or infinity give -0.0, which signbit distinguishes from +0.0. An infinite partial zeroes
  // only its own entry.
  for (double loss : filter_losses(0.0, 0.0, {1.0, 2.0, 8.0}, 440.0, 48000.0)) EXPECT_EQ(loss, 0.0);
  for (double fs : {0.0, -48000.0, kNan, kInf}) {
    for (double loss : filter_losses(0.5, 0.2, {1.0, 2.0, 8.0}, 440.0, fs)) {
      EXPECT_EQ(loss, 0.0) << fs;
      EXPECT_TRUE(std::signbit(loss)) << fs;
    }
  }
  const Losses with_inf = filter_losses(0.5, 0.2, {1.0, kInf, 8.0}, 440.0, 48000.0);
  EXPECT_GT(with_inf[0], 0.0);
  EXPECT_EQ(with_inf[1], 0.0);
  // The zero's notch at Nyquist is floored at 1e-9.
  EXPECT_NEAR(filter_losses(0.0, 0.5, {1.0, 1.0, 1.0}, 24000.0, 48000.0)[0], -std::log(1e-9), 1e-9);
}

TEST(LoopLoss, BroadbandLossIsWeightedAndClamped) {
  // The broadband loss is the weighted mean of required minus filter losses, clamped to [0, 1]. It
  // is 0 when the filter already meets the targets or exceeds them, and 1 when the shortfall is 5
  // nepers.
  EXPECT_EQ(fit_broadband_loss({0.01, 0.02, 0.03}, {0.01, 0.02, 0.03}), 0.0);
  EXPECT_NEAR(fit_broadband_loss({0.0, 0.0, 0.0}, {0.01, 0.01, 0.01}), 0.01, 1e-15);
  // Weights 2/R1^2, 1/R2^2, 1/R3^2.
  const double w1 = 2.0 / 1e-4, w2 = 1.0 / 4e-4, w3 = 1.0 / 1.6e-3;
  EXPECT_NEAR(fit_broadband_loss({0.0, 0.01, 0.02}, {0.01, 0.02, 0.04}),
              (w1 * 0.01 + w2 * 0.01 + w3 * 0.02) / (w1 + w2 + w3), 1e-15);
  EXPECT_EQ(fit_broadband_loss({0.0, 0.0, 0.0}, {5.0, 5.0, 5.0}), 1.0);
  EXPECT_EQ(fit_broadband_loss({0.5, 0.5, 0.5}, {0.1, 0.1, 0.1}), 0.0);
}

TEST(LoopLoss, SweepFindsAGridPointAndHalvesTheBox) {
  // Required losses made by a filter sitting exactly on the first 20 x 20 grid.
  const double f = 220.0;
  const double fs = 48000.0;
  const Partials partials = solved_partials(f, fs);
  // 15/19 and 4/19 lie on a 20-point grid spaced 1/19 over [0, 1]. Adding the same 0.002 to every
  // required loss leaves a uniform gap that sustain can absorb, so the sweep should land on
  // exactly this point, in a box of half_width 0.25.
  const double pole_axis = 15.0 / 19.0;
  const double zero_axis = 4.0 / 19.0;
  Losses required = filter_losses(pole_for_axis(pole_axis), zero_mix_for_axis(zero_axis), partials, f, fs);
  for (double& r : required) r += 0.002;

  const SearchBox box = sweep(whole_plane(), 20, partials, required, f, fs);
  EXPECT_NEAR(box.pole_axis, pole_axis, 1e-6);
  EXPECT_NEAR(box.zero_axis, zero_axis, 1e-6);
  EXPECT_EQ(box.half_width, 0.25f);
}

TEST(LoopLoss, FittedLoopMeetsTheDecayTargets) {
  // The fitted loop's loss per period at partial 1 gives the wanted decay time of the
  // fundamental; the middle and top partials land near theirs.
  struct Case {
    int midi;
    float sample_rate;
    double fundamental_tolerance;
  };
  // MIDI 108 gets a 4% tolerance on the fundamental; all other cases get 2%. The cases include
  // 44.1 and 96 kHz.
  const Case cases[] = {{21, 48000.0f, 0.02}, {33, 48000.0f, 0.02},  {45, 48000.0f, 0.02},
                        {60, 48000.0f, 0.02}, {69, 48000.0f, 0.02},  {84, 48000.0f, 0.02},
                        {96, 48000.0f, 0.02}, {108, 48000.0f, 0.04}, {40, 44100.0f, 0.02},
                        {76, 44100.0f, 0.02}, {57, 96000.0f, 0.02}};
  for (const Case& c : cases) {
    const DecayTargets targets = built_in_targets(c.midi);
    const LoopLosses loop = solve_loop_losses(targets, c.sample_rate);
    ASSERT_GE(loop.pole, 0.0f);
    ASSERT_LT(loop.pole, 1.0f);
    ASSERT_GE(loop.zero_mix, 0.0f);
    ASSERT_LE(loop.zero_mix, 0.5f);
    ASSERT_GT(loop.sustain, 0.0f);
    ASSERT_LE(loop.sustain, 1.0f);

    const double f = targets.fundamental_hz;
    const Partials partials = solved_partials(f, c.sample_rate);
    const Losses filter = filter_losses(loop.pole, loop.zero_mix, partials, f, c.sample_rate);
    const Losses required = required_losses(targets, partials);
    // Sustain is applied once per period, so its loss in nepers is -ln(sustain), added to the
    // filter loss at every partial.
    const double broadband = -std::log(static_cast<double>(loop.sustain));
    const double fundamental = decay_seconds(filter[0] + broadband, f);
    EXPECT_NEAR(fundamental, targets.fundamental, c.fundamental_tolerance * targets.fundamental) << c.midi;
    for (std::size_t i = 1; i < 3; ++i) {
      const double wanted = decay_seconds(required[i], f);
      // The middle and top partials only need to land within 15% of the times their required
      // losses ask for.
      EXPECT_NEAR(decay_seconds(filter[i] + broadband, f), wanted, 0.15 * wanted) << c.midi << " partial " << i;
    }
  }
}

TEST(LoopLoss, UnusableSampleRateStillGivesALoop) {
  // A NaN sample rate must still give a finite pole and zero mix and a sustain in (0, 1].
  const LoopLosses loop = solve_loop_losses(built_in_targets(69), std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(std::isfinite(loop.pole));
  EXPECT_TRUE(std::isfinite(loop.zero_mix));
  EXPECT_GT(loop.sustain, 0.0f);
  EXPECT_LE(loop.sustain, 1.0f);
}

}  // namespace
}  // namespace velmora::params
