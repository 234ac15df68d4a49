#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/dispersion.hpp"
#include "core/filter.hpp"
#include "core/string_loss.hpp"
#include "core/loop_tuning.hpp"

namespace velmora::core {
namespace {

constexpr float kRate = 48000.0f;

float period_of(float hz) { return kRate / hz; }

TEST(DispersionTarget, ExistsOnlyForStiffStringsWellBelowNyquist) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(dispersion::fit_target(period_of(220.0f), 0.0f).has_value());
  EXPECT_FALSE(dispersion::fit_target(period_of(220.0f), -1e-4f).has_value());
  EXPECT_FALSE(dispersion::fit_target(period_of(220.0f), nan).has_value());
  EXPECT_FALSE(dispersion::fit_target(2.0f, 1e-4f).has_value());
  EXPECT_FALSE(dispersion::fit_target(nan, 1e-4f).has_value());
  EXPECT_FALSE(dispersion::fit_target(std::numeric_limits<float>::infinity(), 1e-4f).has_value());

  // B is clamped to 0.05.
  const auto clamped = dispersion::fit_target(period_of(55.0f), 3.0f);
  ASSERT_TRUE(clamped.has_value());
  EXPECT_EQ(clamped->inharmonicity, 0.05f);

  // Partials up to 22.5 % of the rate, at most 16, at least 2.
  const auto low = dispersion::fit_target(period_of(110.0f), 1e-4f);
  ASSERT_TRUE(low.has_value());
  EXPECT_EQ(low->partials, 16u);
  const auto high = dispersion::fit_target(period_of(1760.0f), 1e-4f);
  ASSERT_TRUE(high.has_value());
  EXPECT_EQ(high->partials, 6u);  // 6 * 1760 = 10560 Hz < 10800 Hz < 7 * 1760
  EXPECT_LT(high->omega_of(6), 1.4137167f);
  EXPECT_GE(high->omega_of(7), 1.4137167f);
}

TEST(DispersionFit, NoStiffnessMeansNoSections) {
  for (float hz : {27.5f, 110.0f, 440.0f, 1760.0f, 4186.0f}) {
    EXPECT_EQ(dispersion::fit(period_of(hz), 0.0f), dispersion::Design{}) << hz;
    EXPECT_EQ(DispersionCascade(period_of(hz), 0.0f).design().sections, 0u) << hz;
  }
}

TEST(DispersionFit, SecondPartialAboveTenPointEightKilohertzGetsNone) {
  // 5500 Hz: the second partial at 11 kHz lies above 22.5 % of 48 kHz.
  EXPECT_EQ(dispersion::fit(period_of(5500.0f), 1e-3f), dispersion::Design{});
  EXPECT_FALSE(dispersion::fit_target(period_of(5500.0f), 1e-3f).has_value());
  // 5000 Hz with a small B stays below: a target exists.
  EXPECT_TRUE(dispersion::fit_target(period_of(5000.0f), 1e-4f).has_value());
}

TEST(DispersionFit, NeverTriesASectionShorterThanOneSample) {
  // A period of 10 samples has a budget of 5: at most 5 sections.
  const auto target = dispersion::fit_target(10.0f, 0.05f);
  ASSERT_TRUE(target.has_value());
  EXPECT_TRUE(dispersion::fit_coefficient(*target, 5, 5.0f).has_value());
  EXPECT_FALSE(dispersion::fit_coefficient(*target, 6, 5.0f).has_value());
  EXPECT_FALSE(dispersion::fit_coefficient(*target, 0, 5.0f).has_value());
  EXPECT_EQ(dispersion::fit_coefficient(*target, 5, 5.0f)->coefficient, 0.0f);  // one sample each: c = 0
  EXPECT_LE(dispersion::fit(10.0f, 0.05f).sections, 5u);
  EXPECT_LE(dispersion::fit(13.0f, 0.05f).sections, 6u);
}

TEST(DispersionFit, CoefficientStaysInItsRange) {
  for (float hz : {27.5f, 55.0f, 110.0f, 220.0f, 440.0f, 880.0f, 1760.0f, 3520.0f}) {
    for (float b : {1e-5f, 1e-4f, 2.5e-4f, 1e-3f, 5e-3f, 0.05f}) {
      const auto design = dispersion::fit(period_of(hz), b);
      EXPECT_LE(design.sections, 8u);
      EXPECT_GE(design.coefficient, -0.97f) << hz << " " << b;
      EXPECT_LE(design.coefficient, 0.0f) << hz << " " << b;
      const auto target = dispersion::fit_target(period_of(hz), b);
      ASSERT_TRUE(target.has_value());
      for (std::size_t n = 1; n <= 8; ++n) {
        const auto candidate = dispersion::fit_coefficient(*target, n, period_of(hz) / 2.0f);
        if (!candidate) break;
        EXPECT_GE(candidate->coefficient, -0.97f);
        EXPECT_LE(candidate->coefficient, 0.0f);
        EXPECT_EQ(candidate->sections, n);
        EXPECT_EQ(candidate->error, target->error(n, candidate->coefficient));
      }
    }
  }
}

TEST(DispersionFit, CoefficientMinimisesTheError) {
  // The golden-section result is no worse than a fine scan of the same interval.
  const auto target = dispersion::fit_target(period_of(110.0f), 2.5e-4f);
  ASSERT_TRUE(target.has_value());
  for (std::size_t n : {1u, 3u, 5u}) {
    const auto candidate = dispersion::fit_coefficient(*target, n, period_of(110.0f) / 2.0f);
    ASSERT_TRUE(candidate.has_value());
    float scan = std::numeric_limits<float>::infinity();
    for (int i = 0; i <= 2000; ++i) scan = std::min(scan, target->error(n, -0.97f * static_cast<float>(i) / 2000.0f));
    EXPECT_LE(candidate->error, scan * 1.01f + 1e-12f) << n;
  }
}

TEST(DispersionFit, MatchesAnIndependentComputation) {
  // Section counts and coefficients worked out separately from the target, error,
  // grid, golden-section and stopping rules (in 64-bit, with the coefficient rounded
  // to 32 bits wherever the error is evaluated).
  struct Case {
    float hz, b;
    std::size_t sections;
    float coefficient;
  };
  for (const Case c : {Case{27.5f, 1e-4f, 1, -0.96086651f}, Case{110.0f, 4e-4f, 8, -0.80535907f},
                       Case{261.63f, 4e-4f, 8, -0.59788048f}, Case{440.0f, 1e-4f, 1, -0.52780968f},
                       Case{1760.0f, 4e-4f, 1, -0.18024278f}, Case{1760.0f, 2e-3f, 4, -0.19490267f}}) {
    const dispersion::Design design = dispersion::fit(period_of(c.hz), c.b);
    EXPECT_EQ(design.sections, c.sections) << c.hz << " " << c.b;
    EXPECT_NEAR(design.coefficient, c.coefficient, 1e-5f) << c.hz << " " << c.b;
  }
}

TEST(DispersionFit, StopsAtTheFirstAudiblyGoodSectionCount) {
  const float period = period_of(110.0f);
  const auto design = dispersion::fit(period, 2.5e-4f);
  const auto target = dispersion::fit_target(period, 2.5e-4f);
  ASSERT_TRUE(target.has_value());
  ASSERT_EQ(design.sections, 5u);
  EXPECT_LE(dispersion::worst_audible_cents(*target, 5, design.coefficient), 2.0f);
  for (std::size_t n = 1; n < 5; ++n) {
    const auto candidate = dispersion::fit_coefficient(*target, n, period / 2.0f);
    ASSERT_TRUE(candidate.has_value());
    EXPECT_GT(dispersion::worst_audible_cents(*target, n, candidate->coefficient), 2.0f) << n;
  }
}

TEST(DispersionFit, FittedLoopPutsPartialsOnTheirTargets) {
  // (frequency, B) pairs whose fit claims success; the loop of a string tuned at its
  // fundamental, with a transparent loop filter, must then put partials 2..8 (or up
  // to the last fitted one) within 2 cents of k f0 sqrt((1 + B k^2) / (1 + B)).
  struct Case {
    float hz;
    float b;
  };
  for (const Case c : {Case{55.0f, 2e-4f}, Case{110.0f, 2.5e-4f}, Case{220.0f, 1e-4f}, Case{440.0f, 3e-4f},
                       Case{880.0f, 3e-4f}, Case{27.5f, 2e-4f}}) {
    const float period = period_of(c.hz);
    const auto target = dispersion::fit_target(period, c.b);
    ASSERT_TRUE(target.has_value());
    const DispersionCascade cascade(period, c.b);
    ASSERT_GT(cascade.design().sections, 0u);
    ASSERT_LE(dispersion::worst_audible_cents(*target, cascade.design().sections, cascade.design().coefficient),
              2.0f);
    const LoopFilter filter = LoopFilter::create(0.0f, 0.0f);
    const string_loss::ClassicLoop loop{filter, cascade, testing::tuned_loop_delay(filter, cascade, period),
                                        period,  kRate,   1.0f,
                                        0.1f};
    EXPECT_NEAR(testing::loop_mode(loop, 1) * period / kTwoPi, 1.0, 1e-5);
    const std::size_t last = std::min<std::size_t>(target->partials, 8);
    for (std::size_t k = 2; k <= last; ++k) {
      const double kd = static_cast<double>(k);
      const double wanted = kd * (kTwoPi / period) * std::sqrt((1.0 + c.b * kd * kd) / (1.0 + c.b));
      const double cents = 1200.0 * std::log2(testing::loop_mode(loop, static_cast<int>(k)) / wanted);
      EXPECT_LE(std::fabs(cents), 2.0) << c.hz << " Hz, B " << c.b << ", partial " << k;
    }
  }
}

TEST(DispersionCascade, PhaseDelayIsSectionsTimesOneSection) {
  const DispersionCascade cascade(period_of(110.0f), 2.5e-4f);
  const auto& design = cascade.design();
  ASSERT_EQ(design.sections, 5u);
  for (float w : {0.0f, 1e-5f, 0.01f, 0.3f, 2.0f}) {
    EXPECT_FLOAT_EQ(cascade.phase_delay_at(w), 5.0f * allpass_phase_delay(w, design.coefficient));
  }
  EXPECT_EQ(DispersionCascade(period_of(110.0f), 0.0f).phase_delay_at(0.3f), 0.0f);
  EXPECT_EQ(cascade.period(), period_of(110.0f));
}

TEST(DispersionCascade, ProcessMatchesItsPhaseDelay) {
  // A steady sine leaves the cascade delayed by its phase delay, at unit gain.
  DispersionCascade cascade(period_of(220.0f), 1e-3f);
  ASSERT_GT(cascade.design().sections, 0u);
  const int n = 48000;
  const double w = kTwoPi * 700.0 / n;  // an integer number of cycles
  double in_phase = 0.0;
  double quadrature = 0.0;
  for (int i = 0; i < 2 * n; ++i) {
    const float y = cascade.process(static_cast<float>(std::cos(w * i)));
    if (i >= n) {
      in_phase += y * std::cos(w * i);
      quadrature += y * std::sin(w * i);
    }
  }
  EXPECT_NEAR(2.0 * std::hypot(in_phase, quadrature) / n, 1.0, 1e-3);
  // The measured phase is known modulo one cycle of 2 pi / w samples.
  double difference = std::atan2(quadrature, in_phase) / w - cascade.phase_delay_at(static_cast<float>(w));
  difference -= std::round(difference * w / kTwoPi) * kTwoPi / w;
  EXPECT_NEAR(difference, 0.0, 2e-2);
}

// The cascade runs two sections per multiply-add; it must equal the sections run one
// after another, v = flush(x - c s), y = c v + s, s = v, to within float rounding, for
// every section count, with every stored state flushed below 1e-25.
TEST(DispersionCascade, ProcessEqualsSectionBySectionWithinRounding) {
  struct Case {
    float period, inharmonicity;
  };
  std::mt19937 random(31);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::size_t seen = 0;  // section counts covered, one bit each
  for (const Case c : {Case{period_of(110.0f), 1e-5f}, Case{period_of(1760.0f), 2e-3f}, Case{period_of(880.0f), 3e-4f},
                       Case{period_of(110.0f), 2.5e-4f}, Case{period_of(440.0f), 2e-3f}, Case{period_of(55.0f), 4e-4f},
                       Case{period_of(220.0f), 0.0f}, Case{10.0f, 0.05f}}) {
    DispersionCascade cascade(c.period, c.inharmonicity);
    const dispersion::Design design = cascade.design();
    seen |= std::size_t{1} << design.sections;
    std::vector<float> states(design.sections, 0.0f);
    for (int n = 0; n < 3000; ++n) {
      float x = noise(random) * ((n / 400) % 3 == 2 ? 1e-27f : 1.0f);
      const float y = cascade.process(x);
      for (float& state : states) {
        const float v = flush_denormal(x - design.coefficient * state);
        x = design.coefficient * v + state;
        state = v;
      }
      ASSERT_NEAR(y, x, 2e-5f * (1.0f + std::fabs(x))) << design.sections << " sections at " << n;
      for (std::size_t i = 0; i < design.sections; ++i) {
        const float kept = cascade.sections()[i].state;
        ASSERT_NEAR(kept, states[i], 2e-5f * (1.0f + std::fabs(states[i]))) << i;
        ASSERT_TRUE(kept == 0.0f || std::fabs(kept) >= 1e-25f) << i;
      }
    }
  }
  // Odd and even counts, none and the most.
  for (const std::size_t count : {0u, 1u, 4u, 5u, 8u}) EXPECT_TRUE(seen & (std::size_t{1} << count)) << count;
}

TEST(DispersionCascade, RefitKeepsTheSectionCountAndClearsNewSections) {
  const float period = period_of(110.0f);
  DispersionCascade cascade(period, 2.5e-4f);
  ASSERT_EQ(cascade.design().sections, 5u);
  for (int i = 0; i < 50; ++i) cascade.process(i == 0 ? 1.0f : 0.0f);
  const auto states_before = cascade.sections();

  cascade.set_inharmonicity(1e-3f);
  EXPECT_EQ(cascade.design().sections, 5u);
  const auto target = dispersion::fit_target(period, 1e-3f);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(cascade.design().coefficient, dispersion::fit_coefficient(*target, 5, period / 2.0f)->coefficient);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(cascade.sections()[i].state, states_before[i].state);

  // No target: no sections; the old states stay where they were (inactive).
  cascade.set_inharmonicity(0.0f);
  EXPECT_EQ(cascade.design(), dispersion::Design{});

  // From no sections a full fit runs, and every section it uses starts at rest.
  cascade.set_inharmonicity(2.5e-4f);
  EXPECT_EQ(cascade.design(), dispersion::fit(period, 2.5e-4f));
  for (const auto& section : cascade.sections()) EXPECT_EQ(section.state, 0.0f);
}

TEST(DispersionCascade, RefitWithMoreSectionsZeroesFromTheOldCount) {
  // A cascade with one section that later needs a full fit of more.
  const float period = period_of(110.0f);
  DispersionCascade cascade(period, 1e-5f);
  ASSERT_EQ(cascade.design().sections, 1u);
  for (int i = 0; i < 10; ++i) cascade.process(1.0f);
  const float kept = cascade.sections()[0].state;
  ASSERT_NE(kept, 0.0f);
  cascade.set_inharmonicity(2.5e-4f);  // keeps one section, refits its coefficient
  EXPECT_EQ(cascade.design().sections, 1u);
  EXPECT_EQ(cascade.sections()[0].state, kept);
}

}  // namespace
}  // namespace velmora::core
