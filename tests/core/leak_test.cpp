/*
 * Tests the aftersound leak. leak::Axes::of turns a key's strike and bridge-load vectors into a
 * unit direction across the loads. leak::gains and leak::targets turn per-mode dB drops into
 * filter targets, and leak::build designs the resulting AftersoundLeak, whose process takes each
 * sample's string outputs. It also checks the alignment delay that completes the filter's delay to
 * whole periods, the trial strikes leak::struck_level and leak::struck_share on PluckedString
 * copies, and the leak a UnisonGroup builds for a polarised key.
 */
#include "core/leak.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "core/string.hpp"
#include "core/unison.hpp"

namespace velmora::core {
namespace {

constexpr float kRate = 48000.0f;
// 2π in double, for loop-mode angles in radians per sample.
constexpr double kTwoPiD = 2.0 * std::numbers::pi;

// The same drop in dB for every entry of Drops.
leak::Drops all_drops(float db) {
  leak::Drops drops{};
  for (auto& d : drops) d = db;
  return drops;
}

// Harmonic loop modes of a string of period P.
std::vector<double> harmonic_omegas(double period, std::size_t count) {
  std::vector<double> omegas;
  for (std::size_t k = 1; k <= count; ++k) omegas.push_back(kTwoPiD * static_cast<double>(k) / period);
  return omegas;
}

// Damping 0.02 and the given sustain; a failed creation is reported through EXPECT_TRUE.
PluckedString plain_string(float hz, float sustain) {
  auto config = StringConfig::create(*Hz::create(hz));
  config.damping = 0.02f;
  config.sustain = sustain;
  auto string = PluckedString::create(config, kRate);
  EXPECT_TRUE(string.has_value());
  return *string;
}

// ---- Axes ------------------------------------------------------------------------------

TEST(LeakAxes, StrikesAlongTheLoadsOrNoLoadsGiveNothing) {
  // There are no axes when the strike lies along the loads (1,1,1 against 1,1,1, or 2,1,0.5
  // against half of it), when the strike is all zero, or when there are no strings.
  EXPECT_FALSE(leak::Axes::of({3, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}}));
  EXPECT_FALSE(leak::Axes::of({3, {2.0f, 1.0f, 0.5f}, {1.0f, 0.5f, 0.25f}}));
  EXPECT_FALSE(leak::Axes::of({3, {0.0f, 0.0f, 0.0f}, {1.0f, 0.1f, 1.0f}}));
  EXPECT_FALSE(leak::Axes::of({0, {1.0f, 0.2f, 1.0f}, {1.0f, 0.1f, 1.0f}}));
}

// For each case the test rebuilds from loads and strike what the axes must hold. The across vector
// must be unit length and orthogonal to the loads, and direct must be the sum of its entries.
// level must be the strike's part along the unit load direction, times that direction's entry sum,
// divided by the strike's part across.
TEST(LeakAxes, AcrossIsTheUnitPartOfTheStrikeOffTheLoads) {
  struct Case {
    leak::Strings strings;
  };
  const Case cases[] = {
      {{2, {1.0f, 0.2f, 9.0f}, {1.0f, 0.1f, 7.0f}}},  // a polarised pair; the third entries do not count
      {{3, {1.35f, 0.9f, 0.75f}, {1.0f, 1.0f, 1.0f}}},
      {{3, {1.0f, 1.0f, 1.0f}, {1.0f, 0.3f, 1.0f}}},
  };
  for (const Case& c : cases) {
    const auto axes = leak::Axes::of(c.strings);
    ASSERT_TRUE(axes.has_value());
    const std::size_t n = c.strings.count;
    double norm = 0.0, dot_loads = 0.0, sum = 0.0, load_norm = 0.0, along_sum = 0.0, strike_along = 0.0;
    for (std::size_t i = 0; i < n; ++i) load_norm += double(c.strings.loads[i]) * c.strings.loads[i];
    load_norm = std::sqrt(load_norm);
    for (std::size_t i = 0; i < n; ++i) {
      norm += axes->across[i] * axes->across[i];
      dot_loads += axes->across[i] * c.strings.loads[i];
      sum += axes->across[i];
      along_sum += c.strings.loads[i] / load_norm;
      strike_along += c.strings.strike[i] * c.strings.loads[i] / load_norm;
    }
    // Entries beyond count must be zero.
    for (std::size_t i = n; i < 3; ++i) EXPECT_EQ(axes->across[i], 0.0);
    EXPECT_NEAR(norm, 1.0, 1e-12);
    EXPECT_NEAR(dot_loads, 0.0, 1e-12);
    EXPECT_NEAR(axes->direct, sum, 1e-12);
    // The across part of the strike has length strike . across.
    double off = 0.0;
    for (std::size_t i = 0; i < n; ++i) off += c.strings.strike[i] * axes->across[i];
    EXPECT_NEAR(axes->level, strike_along * along_sum / off, 1e-9 * std::fabs(axes->level));
    // gain(dB) is level × 10^(dB/20), so −20 dB gives a tenth of it.
    EXPECT_NEAR(axes->gain(-20.0), axes->level * 0.1, 1e-12 * std::fabs(axes->level));
  }
}

// ---- Gains and targets -----------------------------------------------------------------

TEST(LeakTargets, NamedDropsSetTheFirstEightModesOthersKeepTheirLevel) {
  // Across is (0.6, −0.8, 0), direct −0.2 and level 3. A finite drop names a mode and gives level
  // × 10^(drop/20): −6 dB gives about 1.50, 0 dB gives 3 and −20 dB gives 0.3. Modes with an
  // infinite drop, or past the eighth, get 0.2, which equals −direct here.
  const leak::Axes axes{{0.6, -0.8, 0.0}, -0.2, 3.0};
  leak::Drops drops{};
  drops[0] = -6.0f;
  drops[1] = std::numeric_limits<float>::infinity();  // not named
  drops[2] = 0.0f;
  drops[7] = -20.0f;
  // The count argument alone sets the result's size, above or below the eight named slots.
  const auto g = leak::gains(drops, axes, 10);
  ASSERT_EQ(g.size(), 10u);
  EXPECT_NEAR(g[0], 3.0 * std::pow(10.0, -6.0 / 20.0), 1e-12);
  EXPECT_DOUBLE_EQ(g[1], 0.2);
  EXPECT_DOUBLE_EQ(g[2], 3.0);
  EXPECT_NEAR(g[7], 0.3, 1e-12);
  EXPECT_DOUBLE_EQ(g[8], 0.2);
  EXPECT_DOUBLE_EQ(g[9], 0.2);
  EXPECT_EQ(leak::gains(drops, axes, 2).size(), 2u);
}

TEST(LeakTargets, NamedFirstThenOthersClearOfThem) {
  leak::Drops drops{};
  drops[0] = -10.0f;
  drops[2] = -10.0f;
  const std::size_t spacing = 4;
  // Angles (w * spacing): 0.4 named, 0.8 kept, 1.2 named, then 0.48 (too near 0.4),
  // 2 pi - 1.25 (folds onto 1.25, too near 1.2) and 2.0 (kept).
  const std::vector<double> omegas = {0.1, 0.2, 0.3, 0.12, (kTwoPiD - 1.25) / 4.0, 0.5};
  const std::vector<double> gains = {2.0, 1.0, 4.0, 1.0, 1.0, 0.5};
  const auto targets = leak::targets(drops, gains, omegas, spacing, 4.0);
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_DOUBLE_EQ(targets[0].theta, 0.4);
  EXPECT_DOUBLE_EQ(targets[0].gain, 0.5);
  EXPECT_DOUBLE_EQ(targets[0].weight, 1.0);
  EXPECT_DOUBLE_EQ(targets[1].theta, 1.2);
  EXPECT_DOUBLE_EQ(targets[1].gain, 1.0);
  EXPECT_DOUBLE_EQ(targets[1].weight, 1.0);
  EXPECT_DOUBLE_EQ(targets[2].theta, 0.8);
  EXPECT_DOUBLE_EQ(targets[2].gain, 0.25);
  EXPECT_DOUBLE_EQ(targets[2].weight, 0.1);
  EXPECT_DOUBLE_EQ(targets[3].theta, 2.0);
  EXPECT_DOUBLE_EQ(targets[3].weight, 0.1);
}

// Traced cases: delay 20 with period 16 needs 12 more samples to reach 32, and delay 72 with
// period 100.4 needs 28 to reach 100. Delay 0 with period 10.6 still gets a whole period, 11
// samples. A zero, negative or NaN period gives 0.
TEST(LeakTargets, AlignmentCompletesWholePeriods) {
  struct Case {
    std::size_t delay;
    float period;
    std::size_t align;
  };
  for (const Case c : {Case{16, 16.0f, 0}, Case{12, 16.0f, 4}, Case{20, 16.0f, 12}, Case{72, 100.4f, 28},
                       Case{0, 10.6f, 11}, Case{80, 0.0f, 0}, Case{80, -5.0f, 0}, Case{80, std::nanf(""), 0}}) {
    EXPECT_EQ(leak::alignment(c.delay, c.period), c.align) << "delay " << c.delay << " period " << c.period;
  }
}

// The skip is a hundredth of the rate, 480 samples at 48 kHz. Period 100.4 gives length 200, and
// period 0.3 still gives length 1. spacing_for maps periods 16, 100 and 1000 to 1, 4 and 46.
TEST(LeakTargets, WeighingAndSpacing) {
  EXPECT_EQ(leak::Weighing::skip_for(48000.0f), 480u);
  EXPECT_EQ(leak::Weighing::skip_for(44100.0f), 441u);
  EXPECT_EQ(leak::Weighing::of(100.4f, 480).length, 200u);
  EXPECT_EQ(leak::Weighing::of(100.4f, 480).skip, 480u);
  EXPECT_EQ(leak::Weighing::of(0.3f, 0).length, 1u);
  EXPECT_EQ(leak::spacing_for(100.0f), 4u);
  EXPECT_EQ(leak::spacing_for(16.0f), 1u);
  EXPECT_EQ(leak::spacing_for(1000.0f), 46u);
}

// ---- Build -----------------------------------------------------------------------------

const leak::Strings kPolarisedPair{2, {1.0f, 0.2f, 1.0f}, {1.0f, 0.1f, 1.0f}};

// Each case builds without error but places no leak: the outer expected holds a value, and the
// optional inside it is empty. A drop of 1e6 dB means a gain of 10^50000, which overflows to
// infinity.
TEST(LeakBuild, NothingToPlace) {
  const auto omegas = harmonic_omegas(100.0, 20);
  // Loop-mode angles paired with the loop period of 100 samples.
  const leak::Modes modes{omegas, 100.0f};
  struct Case {
    const char* what;
    leak::Drops drops;
    leak::Strings strings;
    leak::Modes modes;
  };
  leak::Drops not_finite{};
  not_finite[0] = std::nanf("");
  not_finite[3] = -std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"no drop", leak::Drops{}, kPolarisedPair, modes},
      {"no finite drop", not_finite, kPolarisedPair, modes},
      {"strike along unit loads", all_drops(-10.0f), {3, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}}, modes},
      {"no load", all_drops(-10.0f), {2, {0.0f, 0.0f, 0.0f}, {1.0f, 0.1f, 1.0f}}, modes},
      {"no modes", all_drops(-10.0f), kPolarisedPair, leak::Modes{{}, 100.0f}},
      {"infinite gain", all_drops(1e6f), kPolarisedPair, modes},
  };
  for (const Case& c : cases) {
    const auto built = leak::build(c.drops, c.strings, c.modes);
    ASSERT_TRUE(built.has_value()) << c.what;
    EXPECT_FALSE(built->has_value()) << c.what;
  }
}

// At period 100, an order-16 FIR at spacing 4 delays 64 samples, and the 36-sample alignment
// completes one period of 100. The scale is the larger of the −12 dB gain and |direct|. After
// scaling, the 17 stored coefficients must still have a peak bound of at most 1.
TEST(LeakBuild, PolarisedPairGetsAFilterAlignedToWholePeriods) {
  const auto omegas = harmonic_omegas(100.0, 30);
  const auto built = leak::build(all_drops(-12.0f), kPolarisedPair, leak::Modes{omegas, 100.0f});
  ASSERT_TRUE(built.has_value());
  ASSERT_TRUE(built->has_value());
  const AftersoundLeak& leak = **built;
  const auto axes = *leak::Axes::of(kPolarisedPair);
  EXPECT_EQ(leak.fir().order(), 16u);
  EXPECT_EQ(leak.fir().spacing(), 4u);
  EXPECT_EQ(leak.align_length(), leak::alignment(64, 100.0f));
  EXPECT_EQ(leak.align_length(), 36u);
  EXPECT_FLOAT_EQ(leak.across()[0], static_cast<float>(axes.across[0]));
  EXPECT_FLOAT_EQ(leak.across()[1], static_cast<float>(axes.across[1]));
  EXPECT_EQ(leak.across()[2], 0.0f);
  EXPECT_FLOAT_EQ(leak.direct(), static_cast<float>(axes.direct));
  const double largest = std::max(axes.gain(-12.0), std::fabs(axes.direct));
  EXPECT_FLOAT_EQ(leak.scale(), static_cast<float>(largest));
  // The filter stays passive after scaling.
  EXPECT_LE(loss_fir::peak_bound(std::span<const float>(leak.fir().coefficients().data(), 17)), 1.0);
}

// Period 16 gives spacing 1 and a FIR delay of 16, one whole period, so there is no alignment. The
// output must then be scale × FIR(m) − direct × m on the current sample, where m is the first
// output weighted by across[0].
TEST(LeakBuild, WholePeriodDelayFiltersTheCurrentSample) {
  // P = 16: spacing 1, FIR delay 16 = one period, no alignment delay.
  const auto omegas = harmonic_omegas(16.0, 7);
  leak::Drops drops{};
  drops[0] = -6.0f;
  auto built = leak::build(drops, kPolarisedPair, leak::Modes{omegas, 16.0f});
  ASSERT_TRUE(built.has_value() && built->has_value());
  AftersoundLeak& leak = **built;
  EXPECT_EQ(leak.align_length(), 0u);
  // A copy of the leak's FIR, run beside it as the reference.
  LossFir reference = leak.fir();
  const float a0 = leak.across()[0];
  for (int n = 0; n < 40; ++n) {
    const float out0 = n == 0 ? 1.0f : (n == 5 ? -0.5f : 0.0f);
    const float m = a0 * out0;
    const float expected = leak.scale() * reference.process(m) - leak.direct() * m;
    ASSERT_EQ(leak.process({out0, 0.0f, 0.0f}), expected) << "sample " << n;
  }
}

// ---- Per sample ------------------------------------------------------------------------

TEST(LeakProcess, DelaysFiltersAndRemovesTheDirectMotion) {
  // Aligned by 3 samples through an identity FIR with direct −0.2 and scale 2, the output is 2
  // m[n−3] + 0.2 m[n]. Here m is the outputs projected onto (0.6, −0.8, 0), so the third output,
  // 9, has no weight.
  AftersoundLeak leak(3, LossFir::identity(), {0.6f, -0.8f, 0.0f}, -0.2f, 2.0f);
  std::vector<float> m;
  std::vector<float> y;
  for (int n = 0; n < 12; ++n) {
    const std::array<float, 3> outs{static_cast<float>(n + 1), 0.5f * static_cast<float>(n), 9.0f};
    m.push_back(0.6f * outs[0] - 0.8f * outs[1]);
    y.push_back(leak.process(outs));
  }
  for (std::size_t n = 0; n < y.size(); ++n) {
    const float delayed = n >= 3 ? m[n - 3] : 0.0f;
    EXPECT_FLOAT_EQ(y[n], 2.0f * delayed + 0.2f * m[n]) << "sample " << n;
  }
  const std::size_t cursor = leak.cursor();
  // reset empties the delay line but leaves the write cursor where it was.
  leak.reset();
  EXPECT_EQ(leak.cursor(), cursor);
  // After a reset the delay line is empty again.
  EXPECT_FLOAT_EQ(leak.process({1.0f, 0.0f, 0.0f}), 0.2f * 0.6f);
  EXPECT_FLOAT_EQ(leak.process({0.0f, 0.0f, 0.0f}), 0.0f);
}

// ---- Trial strikes ---------------------------------------------------------------------

TEST(LeakTrial, StruckLevelMeasuresASilencedCopy) {
  // struck_level measures a silenced copy struck with the given strength over the weighing's skip
  // and length. The string passed in stays unchanged, and a string already ringing gives the same
  // level as a quiet one. Strength 0 gives 0, and a stronger strike gives more.
  PluckedString string = plain_string(440.0f, 0.9995f);
  const leak::Weighing weighing = leak::Weighing::of(kRate / 440.0f, leak::Weighing::skip_for(kRate));
  const float level = leak::struck_level(string, weighing.skip, weighing.length, 0.6f);
  EXPECT_GT(level, 0.0f);
  // The original is untouched, and a string already ringing is silenced first.
  EXPECT_EQ(string.envelope(), 0.0f);
  // Plucked and run through its loop by hand for 500 samples, so the string is ringing when
  // measured again.
  string.pluck(1.0f);
  for (int i = 0; i < 500; ++i) {
    const float tap = string.read_bridge_tap();
    string.write_mixed_feedback(tap, string.disperse(tap), 0.0f);
  }
  EXPECT_EQ(leak::struck_level(string, weighing.skip, weighing.length, 0.6f), level);
  EXPECT_EQ(leak::struck_level(string, weighing.skip, weighing.length, 0.0f), 0.0f);
  EXPECT_GT(leak::struck_level(string, weighing.skip, weighing.length, 1.0f), level);
}

// The share of a string with itself is exactly 1 at argument 1 and strictly between 0 and 1 at
// 0.1. When the first string is silent, here one with sustain 0 measured after a second, the given
// share comes back unchanged.
TEST(LeakTrial, ShareIsTheLevelRatioOrTheGivenShareWhenTheFirstIsSilent) {
  const PluckedString ringing = plain_string(440.0f, 0.9995f);
  const leak::Weighing weighing = leak::Weighing::of(kRate / 440.0f, 480);
  EXPECT_FLOAT_EQ(leak::struck_share(ringing, ringing, weighing, 1.0f), 1.0f);
  const float share = leak::struck_share(ringing, ringing, weighing, 0.1f);
  EXPECT_GT(share, 0.0f);
  EXPECT_LT(share, 1.0f);
  // A string without loop gain is quiet a second after the strike.
  const PluckedString dead = plain_string(440.0f, 0.0f);
  // A skip of 48000 samples is one second at this rate.
  const leak::Weighing late = leak::Weighing::of(kRate / 440.0f, 48000);
  ASSERT_EQ(leak::struck_level(dead, late.skip, late.length, 0.6f), 0.0f);
  EXPECT_EQ(leak::struck_share(dead, ringing, late, 0.1f), 0.1f);
}

// ---- Through the group -----------------------------------------------------------------

TEST(LeakGroup, PolarisedKeyLeaksAcrossItsLoads) {
  // Key 5 (≈ 36.7 Hz) with inharmonicity, per-partial loss rates and drops on its first two modes
  // must come out polarised with a leak. Its across vector must be unit length, orthogonal to the
  // group's bridge loads and zero in its third entry.
  const float hz = 27.5f * std::exp2(5.0f / 12.0f);
  auto config = StringConfig::create(*Hz::create(hz));
  config.damping = 0.02f;
  config.inharmonicity = 3e-4f;
  for (std::size_t k = 0; k < kTrackedPartials; ++k) {
    config.partial_loss.rates_db_s[k] = 1.5f + 0.3f * static_cast<float>(k);
    config.prompt_loss.rates_db_s[k] = 8.0f + static_cast<float>(k);
  }
  config.aftersound.drops_db[0] = -15.0f;
  config.aftersound.drops_db[1] = -10.0f;
  auto group = UnisonGroup::create(1, config, kRate, 5);
  ASSERT_TRUE(group.has_value());
  ASSERT_TRUE(group->polarised());
  ASSERT_TRUE(group->has_leak());
  const AftersoundLeak& leak = *group->leak();
  const auto& loads = group->bridge_loads();
  EXPECT_NEAR(leak.across()[0] * loads[0] + leak.across()[1] * loads[1], 0.0f, 1e-6f);
  EXPECT_NEAR(leak.across()[0] * leak.across()[0] + leak.across()[1] * leak.across()[1], 1.0f, 1e-6f);
  EXPECT_EQ(leak.across()[2], 0.0f);
}

}  // namespace
}  // namespace velmora::core
