/*
 * Tests the loop-loss FIR, whose response is H(θ) = c0 + 2 Σ c_k cos kθ. loss_fir::design fits it
 * by weighted least squares to per-mode target gains, held between 0 and 1 on a 512-point grid. It
 * refits with the peaks over 1 from a 4096-point scan added as bound angles, then rounds to float
 * and scales until a subdivision bound proves |H| ≤ 1. DesignCache keys designs by the exact bits
 * of order and targets, drops its oldest entry when full, and can keep designs in files. The plain
 * namespace redoes the design step by step as a reference, and LossFir applies the taps at a
 * spacing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/design_file.hpp"
#include "core/loss_fir.hpp"
#include "core/lsi.hpp"
#include "core/math.hpp"

namespace velmora::core {
namespace {

// Double NaN and infinity, for targets, coefficients and drain ratios.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reference for loss_fir::response, summed term by term. For example, c = {0.5, 0.25} gives 0.5 +
// 0.5 cos θ, which is 1 at θ = 0.
double direct_response(std::span<const double> c, double theta) {
  double sum = c[0];
  for (std::size_t k = 1; k < c.size(); ++k) sum += 2.0 * c[k] * std::cos(static_cast<double>(k) * theta);
  return sum;
}

// Largest |H| at points + 1 evenly spaced angles from 0 to π. It can miss a peak lying between
// samples, so it is a lower bound on the true peak.
double dense_peak(std::span<const double> c, int points) {
  double peak = 0.0;
  for (int i = 0; i <= points; ++i) {
    peak = std::max(peak, std::fabs(direct_response(c, kPi * i / points)));
  }
  return peak;
}

// Only the first order + 1 coefficients belong to the design; the rest of the fixed array is left
// out.
std::vector<double> widen(const LossDesign& d) {
  return std::vector<double>(d.coefficients.begin(), d.coefficients.begin() + static_cast<std::ptrdiff_t>(d.order + 1));
}

// Eight partials with per-pass gains close to 1 (slowly decaying), as a string asks.
std::vector<ModeTarget> partial_targets(double spread, double first_loss, std::size_t count = 8) {
  std::vector<ModeTarget> targets;
  for (std::size_t k = 1; k <= count; ++k) {
    // Loss grows by 0.6 of the first loss per partial: with first_loss 1e-3, partial 3 has loss
    // 2.2e-3 and gain 0.9978.
    const double loss = first_loss * (1.0 + 0.6 * static_cast<double>(k - 1));
    const double gain = 1.0 - loss;
    // Weight 1/loss² makes each partial's error count relative to its loss, so the slowly decaying
    // partials weigh most.
    targets.push_back({spread * static_cast<double>(k), gain, 1.0 / (loss * loss)});
  }
  double largest = 0.0;
  for (const auto& t : targets) largest = std::max(largest, t.weight);
  // Normalised so the first partial weighs 1; partial 2, with 1.6 times the loss, weighs 1/1.6² ≈
  // 0.39.
  for (auto& t : targets) t.weight /= largest;
  return targets;
}

// Zero, negative and non-finite rates all count as none. rate_db_s takes a partial number from 1
// to 8, so 0 and 9 have no rate. Setting partial 8 alone makes the loss no longer none.
TEST(PartialLoss, OnlyFinitePositiveRatesCount) {
  PartialLoss loss;
  EXPECT_TRUE(loss.is_none());
  loss.rates_db_s = {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity(), 0.0f, 0.0f, 0.0f};
  EXPECT_TRUE(loss.is_none());
  for (std::size_t k = 1; k <= 8; ++k) EXPECT_FALSE(loss.rate_db_s(k).has_value()) << k;
  loss.rates_db_s[7] = 2.5f;
  EXPECT_FALSE(loss.is_none());
  EXPECT_EQ(loss.rate_db_s(8), std::optional<float>(2.5f));
  EXPECT_FALSE(loss.rate_db_s(0).has_value());
  EXPECT_FALSE(loss.rate_db_s(9).has_value());
  EXPECT_TRUE(PartialLoss::none().is_none());
}

// For orders 0 to 16, response on doubles and on floats must agree with the direct sum to 1e-13.
// basis must give the row 1, 2cos θ, 2cos 2θ, … that the fit multiplies by the coefficients.
TEST(LossResponse, ClenshawAndBasisAgreeWithTheCosineSum) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> value(-0.5, 0.5);
  for (std::size_t order : {0u, 1u, 2u, 7u, 16u}) {
    std::vector<double> c(order + 1);
    for (double& x : c) x = value(random);
    // Rounded to float and widened back, so both overloads are compared against the same
    // coefficient values.
    std::vector<float> cf(c.begin(), c.end());
    std::vector<double> cd(cf.begin(), cf.end());
    for (double theta : {0.0, 0.3, 1.0, 2.2, kPi, 5.0}) {
      EXPECT_NEAR(loss_fir::response(c, theta), direct_response(c, theta), 1e-13) << order << " " << theta;
      EXPECT_NEAR(loss_fir::response(std::span<const float>(cf), theta), direct_response(cd, theta), 1e-13);
      const std::vector<double> row = loss_fir::basis(theta, order);
      ASSERT_EQ(row.size(), order + 1);
      EXPECT_EQ(row[0], 1.0);
      for (std::size_t k = 1; k <= order; ++k) {
        EXPECT_NEAR(row[k], 2.0 * std::cos(static_cast<double>(k) * theta), 1e-12) << k;
      }
    }
  }
}

// fold uses H's period of 2π and its symmetry: π + 0.2 goes to π − 0.2, −0.5 to 0.5, 4π − 0.1 to
// 0.1 and 7π to π.
TEST(LossFold, AnglesFoldIntoZeroToPi) {
  struct Case {
    double theta, folded;
  };
  for (const Case c : {Case{0.0, 0.0}, Case{1.0, 1.0}, Case{kPi, kPi}, Case{kPi + 0.2, kPi - 0.2},
                       Case{kTwoPi + 0.3, 0.3}, Case{-0.5, 0.5}, Case{4.0 * kPi - 0.1, 0.1}, Case{7.0 * kPi, kPi}}) {
    EXPECT_NEAR(loss_fir::fold(c.theta), c.folded, 1e-12) << c.theta;
  }
}

// Loss here means 1 − gain. With no targets the loss is 1. Below the first angle or above the
// last, the nearest target's loss holds. In between, ln L is linear in θ between the first target
// with θ_t ≥ θ and the entry just before it in the list.
TEST(LossFill, InterpolatesTheLossLogarithmically) {
  EXPECT_EQ(loss_fir::interpolated_loss({}, 1.0), 1.0);
  const std::vector<ModeTarget> sorted{{0.5, 0.9, 1.0}, {1.5, 0.99, 1.0}, {1.5, 0.5, 1.0}, {2.5, 1.0, 1.0}};
  // Before the first and after the last: that target alone.
  EXPECT_NEAR(loss_fir::interpolated_loss(sorted, 0.1), 0.1, 1e-15);
  // A gain of 1 would be zero loss, whose log is −∞, so the loss is held at 1e-12.
  EXPECT_NEAR(loss_fir::interpolated_loss(sorted, 3.0), 1e-12, 1e-24);
  // Between: ln L linear in theta.
  EXPECT_NEAR(loss_fir::interpolated_loss(sorted, 1.0), std::sqrt(0.1 * 0.01), 1e-14);
  // At a target's own angle the first target with theta_t >= theta is the upper neighbour.
  EXPECT_NEAR(loss_fir::interpolated_loss(sorted, 1.5), 0.01, 1e-15);
  // The lower neighbour of 2.0 is the second target at 1.5, with gain 0.5, so the result is √(0.5
  // × 1e-12).
  EXPECT_NEAR(loss_fir::interpolated_loss(sorted, 2.0), std::sqrt(0.5 * 1e-12), 1e-18);
}

// with_fill folds angles into [0, π], clamps gains into [0, 1] and negative weights to 0. It then
// appends 4·order + 8 fill points evenly spaced over [0, π], each asking for the gain interpolated
// from the targets. Here each fill point weighs 0.001 × 0.5 / 20 = 2.5e-5, the other weights being
// 2 and, after clamping, 0.
TEST(LossFill, NormalisesAndAppendsTheFill) {
  const std::vector<ModeTarget> targets{{kTwoPi + 1.0, 1.5, 2.0}, {0.5, -0.2, -1.0}, {2.0, 0.9, 0.5}};
  const std::size_t order = 3;
  const auto filled = loss_fir::with_fill(targets, order);
  const std::size_t fill = 4 * order + 8;
  ASSERT_EQ(filled.size(), targets.size() + fill);
  EXPECT_NEAR(filled[0].theta, 1.0, 1e-12);
  EXPECT_EQ(filled[0].gain, 1.0);
  EXPECT_EQ(filled[1].gain, 0.0);
  EXPECT_EQ(filled[1].weight, 0.0);
  const double fill_weight = 0.001 * 0.5 / static_cast<double>(fill);
  std::vector<ModeTarget> sorted(filled.begin(), filled.begin() + 3);
  // A stable sort keeps targets of equal angle in their given order, the order interpolated_loss
  // reads them in.
  std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.theta < b.theta; });
  for (std::size_t j = 0; j < fill; ++j) {
    const ModeTarget& t = filled[3 + j];
    EXPECT_NEAR(t.theta, static_cast<double>(j) * kPi / static_cast<double>(fill - 1), 1e-15);
    EXPECT_DOUBLE_EQ(t.weight, fill_weight);
    EXPECT_DOUBLE_EQ(t.gain, 1.0 - loss_fir::interpolated_loss(sorted, t.theta));
  }
  // No positive weight at all: 0.001 / fill count; no targets: fill gain 0.
  const auto bare = loss_fir::with_fill({}, 0);
  ASSERT_EQ(bare.size(), 8u);
  for (const auto& t : bare) {
    EXPECT_EQ(t.gain, 0.0);
    EXPECT_DOUBLE_EQ(t.weight, 0.001 / 8.0);
  }
}

// Targets at the bounds plus a dip to 0.2 force the constraints to act. The fitted response is
// checked on the same 512 angles j·π/511 that the fit constrains, with 1e-9 of slack.
TEST(LossFit, StaysInsideZeroToOneOnItsGrid) {
  // Targets that ask for more than 1 and less than 0 get pressed against the bounds.
  const std::vector<ModeTarget> targets{{0.0, 1.0, 1.0}, {0.4, 1.0, 1.0}, {0.8, 0.2, 1.0}, {1.6, 1.0, 1.0},
                                        {2.4, 0.0, 1.0}, {3.0, 0.0, 1.0}};
  for (std::size_t order : {2u, 8u, 16u}) {
    const auto filled = loss_fir::with_fill(targets, order);
    const auto c = loss_fir::fit(filled, order, {});
    ASSERT_TRUE(c.has_value()) << order;
    ASSERT_EQ(c->size(), order + 1);
    for (int j = 0; j < 512; ++j) {
      const double h = loss_fir::response(*c, j * kPi / 511.0);
      EXPECT_GE(h, -1e-9) << order << " " << j;
      EXPECT_LE(h, 1.0 + 1e-9) << order << " " << j;
    }
    // Extra bound angles are honoured too.
    const std::vector<double> bounds{0.0123, 1.2345};
    const auto bounded = loss_fir::fit(filled, order, bounds);
    ASSERT_TRUE(bounded.has_value());
    for (double theta : bounds) EXPECT_LE(loss_fir::response(*bounded, theta), 1.0 + 1e-9);
  }
}

// With no constraint active the fit is plain least squares. A constant 0.5 is met exactly by H =
// c0 = 0.5, which lies inside [0, 1] everywhere.
TEST(LossFit, UnconstrainedFitIsPlainLeastSquares) {
  // A constant 0.5 target is met exactly by c = (0.5, 0, ...).
  std::vector<ModeTarget> targets;
  for (int i = 0; i < 40; ++i) targets.push_back({i * kPi / 39.0, 0.5, 1.0});
  const auto c = loss_fir::fit(targets, 6, {});
  ASSERT_TRUE(c.has_value());
  EXPECT_NEAR((*c)[0], 0.5, 1e-14);
  for (std::size_t k = 1; k < c->size(); ++k) EXPECT_NEAR((*c)[k], 0.0, 1e-14);
}

// peaks_over_the_ceiling scans |H| and returns, in ascending order, the refined angles of local
// maxima above 1.0000001.
TEST(LossPeaks, FindsAndRefinesPeaksOverTheCeiling) {
  // A Dirichlet kernel centred at 1.0: a peak of about 1.8 there.
  std::vector<double> c(9);
  for (std::size_t k = 0; k < c.size(); ++k) c[k] = 0.2 * std::cos(static_cast<double>(k) * 1.0);
  const auto peaks = loss_fir::peaks_over_the_ceiling(c);
  ASSERT_FALSE(peaks.empty());
  EXPECT_TRUE(std::is_sorted(peaks.begin(), peaks.end()));
  // The refined angle is within a 64th of a scan step of the true maximum.
  double best = 0.8;
  for (double theta = 0.8; theta < 1.2; theta += 1e-7) {
    if (std::fabs(direct_response(c, theta)) > std::fabs(direct_response(c, best))) best = theta;
  }
  bool found = false;
  for (double p : peaks) {
    EXPECT_GT(std::fabs(loss_fir::response(c, p)), 1.0000001);
    found = found || std::fabs(p - best) <= kPi / 4095.0 / 64.0;
  }
  EXPECT_TRUE(found) << best;
  // A peak at the ends: H = 0.6 + 0.6 cos(theta) peaks at 0 only.
  const std::vector<double> edge{0.6, 0.3};
  const auto at_zero = loss_fir::peaks_over_the_ceiling(edge);
  ASSERT_EQ(at_zero.size(), 1u);
  EXPECT_EQ(at_zero[0], 0.0);
  // Called with 0 and with 4095, the ends of a 4096-point scan over [0, π], sharpest_peak returns
  // the end where |H| = 1.2. For 0.6 − 0.6 cos θ that end is π.
  EXPECT_EQ(loss_fir::sharpest_peak(edge, 0), 0.0);
  // |H| counts: H = -0.6 - 0.6 cos(theta) reaches -1.2 at 0.
  EXPECT_EQ(loss_fir::peaks_over_the_ceiling(std::vector<double>{-0.6, -0.3}).size(), 1u);
  EXPECT_EQ(loss_fir::sharpest_peak(std::vector<double>{0.6, -0.3}, 4095), kPi);
  // Below the ceiling: nothing.
  EXPECT_TRUE(loss_fir::peaks_over_the_ceiling(std::vector<double>{0.5, 0.25}).empty());
}

// Random orders 1 to 16 with c0 = 0.5, scaled so a 100001-point scan peaks at exactly 1. The bound
// must be at least a 400001-point scan's peak and within 1e-3 of it.
TEST(LossPeakBound, BoundsADenseEvaluation) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> value(-0.2, 0.2);
  for (int trial = 0; trial < 12; ++trial) {
    const std::size_t order = 1 + static_cast<std::size_t>(trial) % 16;
    std::vector<double> c(order + 1);
    for (double& x : c) x = value(random);
    c[0] = 0.5;
    // Scale so that the dense peak sits right at 1: the bound has to subdivide.
    const double peak = dense_peak(c, 100000);
    for (double& x : c) x /= peak;
    const double bound = loss_fir::peak_bound(c);
    const double dense = dense_peak(c, 400000);
    EXPECT_GE(bound, dense) << trial;
    EXPECT_LT(bound, dense + 1e-3) << trial;  // and it is not useless
  }
  // Constant and non-finite coefficients.
  EXPECT_DOUBLE_EQ(loss_fir::peak_bound(std::vector<double>{0.75}), 0.75);
  EXPECT_EQ(loss_fir::peak_bound(std::vector<double>{0.5, kNan}), kInf);
  EXPECT_EQ(loss_fir::peak_bound(std::vector<double>{kInf, 0.0}), kInf);
  EXPECT_EQ(loss_fir::peak_bound(std::span<const double>{}), 0.0);
  const std::vector<float> single{0.25f, 0.125f};
  EXPECT_NEAR(loss_fir::peak_bound(std::span<const float>(single)), 0.5, 1e-7);
}

TEST(LossPeakBound, EqualsTheFullSubdivisionOfEveryInterval) {
  // The bound skips sub-intervals that cannot raise it; the result must be that of
  // subdividing every interval as far as it goes, not merely close to it: a bound a
  // little below the full one could pass a design the full one sends back, or scale
  // it by a different factor. Responses whose peak lies within a few 1e-11 of 1 are
  // where skipping has the least room, so most cases sit there.
  const auto full = [](const std::vector<double>& c) {
    // The curvature is order² × (|c0| + 2 Σ|c_k|), which bounds |H''|, since each term 2 c_k cos
    // kθ has a second derivative of at most 2k²|c_k|. Each of the 4095 intervals of width π/4095
    // gets Interval::bound with depth 12.
    const std::size_t order = c.size() - 1;
    double sum = std::fabs(c[0]);
    for (std::size_t k = 1; k < c.size(); ++k) sum += 2.0 * std::fabs(c[k]);
    const double curvature = static_cast<double>(order * order) * sum;
    const double step = kPi / 4095.0;
    double worst = 0.0;
    for (int i = 0; i < 4095; ++i) {
      const double a = i * kPi / 4095.0;
      const double b = (i + 1) * kPi / 4095.0;
      const loss_fir::Interval interval{
          {std::fabs(loss_fir::response(c, a)), std::fabs(loss_fir::response(c, b))}, a, step};
      worst = std::max(worst, interval.bound(c, curvature, 12));
    }
    return worst;
  };
  std::mt19937 random(17);
  std::uniform_real_distribution<double> value(-0.05, 0.05);
  std::uniform_real_distribution<double> offset(-40e-12, 10e-12);
  // Hand-picked edges: a constant just under 1, the same with zero higher coefficients, a response
  // peaking at exactly 1, and one peaking 1e-7 above it.
  std::vector<std::vector<double>> cases{{0.9999996}, {0.9999996, 0.0, 0.0, 0.0}, {0.5, 0.25}, {0.5000001, 0.25}};
  for (int trial = 0; trial < 6; ++trial) {
    std::vector<double> c(9 + trial);
    for (double& x : c) x = value(random);
    c[0] = 0.7;
    const double peak = dense_peak(c, 20000);
    // The dense-scan peak is placed 2e-7 above 1, at 1, or 5e-7 below 1.
    const double scale = (trial % 3 == 0 ? 1.0000002 : trial % 3 == 1 ? 1.0 : 0.9999995) / peak;
    for (double& x : c) x *= scale;
    cases.push_back(c);
  }
  for (int trial = 0; trial < 160; ++trial) {
    std::vector<double> c(2 + trial % 16);
    for (double& x : c) x = value(random);
    c[0] = 0.7;
    // Above 1 the bound is tight (within about 1e-12 of the peak): lift the peak just
    // over 1 first, then place it.
    const double lift = 1.00001 / dense_peak(c, 20000);
    for (double& x : c) x *= lift;
    // Scaled so the library's own bound falls between 1 − 40e-12 and 1 + 10e-12.
    const double scale = (1.0 + offset(random)) / loss_fir::peak_bound(c);
    for (double& x : c) x *= scale;
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    // Equal up to the last few bits: the scan and the refinement evaluate the same
    // recurrence, only possibly contracted differently by the compiler.
    EXPECT_NEAR(loss_fir::peak_bound(c), full(c), 1e-14) << c.size();
  }
}

// An Interval holds |H| at its two ends, its start and its width. Unsubdivided, the bound is the
// larger end plus curvature × width²/8: 0.3 + 2 × 0.01/8 = 0.3025, which is under 1, so no
// subdivision is done. For the top interval, depth 0 gives 1 + 1e-4/8, and depth 12 brings the
// bound within 1e-11 of the true peak of 1.
TEST(LossPeakBound, IntervalSubdividesOnlyWhileOverOne) {
  const std::vector<double> c{0.5, 0.25};  // H = 0.5 + 0.5 cos(theta), max 1 at 0
  const loss_fir::Interval low{{0.2, 0.3}, 1.0, 0.1};
  EXPECT_DOUBLE_EQ(low.bound(c, 2.0, 12), 0.3 + 2.0 * 0.01 / 8.0);
  const loss_fir::Interval top{{1.0, std::fabs(loss_fir::response(c, 0.01))}, 0.0, 0.01};
  EXPECT_DOUBLE_EQ(top.bound(c, 1.0, 0), 1.0 + 1e-4 / 8.0);
  const double refined = top.bound(c, 1.0, 12);
  EXPECT_GT(refined, 1.0);
  EXPECT_LT(refined, 1.0 + 1e-11);
}

// Any non-finite angle, gain or weight fails the design with NotFinite. Order 17 fails with Shape,
// while order 16 designs below.
TEST(LossDesign, RejectsNonFiniteTargets) {
  for (const ModeTarget bad : {ModeTarget{kNan, 0.5, 1.0}, ModeTarget{0.5, kInf, 1.0}, ModeTarget{0.5, 0.5, kNan},
                               ModeTarget{-kInf, 0.5, 1.0}}) {
    const std::vector<ModeTarget> targets{{0.1, 0.9, 1.0}, bad};
    const auto d = loss_fir::design(targets, 8);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error(), LsiError::NotFinite);
  }
  EXPECT_EQ(loss_fir::design(partial_targets(0.3, 1e-3), 17).error(), LsiError::Shape);
}

// A loss design's targets and order, named for the failure message.
struct DesignCase {
  const char* name;
  std::vector<ModeTarget> targets;
  std::size_t order;
};

// Each rounded float design must keep its order, hold zero in every coefficient past it, and pass
// both the library's bound and a 20001-point scan. The cases include no targets at all, order 0,
// angles outside [0, π] and six random sets of 30 targets.
TEST(LossDesign, EveryRoundedDesignIsProvenUnderTheCeiling) {
  std::vector<DesignCase> cases{
      {"slow partials", partial_targets(0.3, 2e-4), 16},
      {"fast partials", partial_targets(0.35, 2e-2), 14},
      {"gains of one", {{0.0, 1.0, 1.0}, {0.5, 1.0, 1.0}, {1.0, 1.0, 1.0}, {3.0, 1.0, 1.0}}, 16},
      {"step", {{0.0, 1.0, 1.0}, {0.9, 1.0, 1.0}, {1.0, 0.0, 1.0}, {3.1, 0.0, 1.0}}, 16},
      {"low order", partial_targets(0.3, 1e-3), 1},
      {"order zero", partial_targets(0.3, 1e-3), 0},
      {"nothing", {}, 8},
      {"folded modes", {{0.3, 0.999, 1.0}, {7.0, 0.99, 0.01}, {13.0, 0.98, 0.01}, {-2.0, 0.999, 0.5}}, 12},
  };
  std::mt19937 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 6; ++i) {
    std::vector<ModeTarget> t;
    for (int k = 0; k < 30; ++k) t.push_back({unit(random) * kPi, 1.0 - 0.01 * unit(random), unit(random)});
    cases.push_back({"random", t, 4 + static_cast<std::size_t>(i) * 2});
  }
  for (const DesignCase& c : cases) {
    const auto d = loss_fir::design(c.targets, c.order);
    ASSERT_TRUE(d.has_value()) << c.name;
    EXPECT_EQ(d->order, c.order) << c.name;
    for (std::size_t k = c.order + 1; k < d->coefficients.size(); ++k) EXPECT_EQ(d->coefficients[k], 0.0f);
    const std::vector<double> rounded = widen(*d);
    EXPECT_LE(loss_fir::peak_bound(rounded), 1.0) << c.name;
    EXPECT_LE(dense_peak(rounded, 20000), 1.0) << c.name;
  }
}

// The loss design as it reads on paper, one plain step after another: the fit's rows
// and constraints from `basis` at each angle, the active-set walk on rows of the
// transformed problem, |H| from `response` at every scan angle and the full
// subdivision of every interval for the bound. The library keeps cosine tables,
// column-major solver buffers, vector scans and a pruned bound; the designs must come
// out the same.
namespace plain {

// An active-set walk in the coordinates z = R·coefficients of the QR factor. From a feasible z it
// moves toward c, the unconstrained least-squares point, while keeping y_i · z ≥ h_i for every
// row. A blocked step adds the blocking row to the active span, or marks it stalled when the span
// refuses it; stalled rows are skipped until the active set changes. ok reports convergence within
// 4 × (rows + n) iterations.
std::vector<double> project(const std::vector<std::vector<double>>& y, const std::vector<double>& h,
                            std::vector<double> z, const std::vector<double>& c, bool& ok) {
  const std::size_t n = z.size();
  std::vector<std::size_t> active, stalled;
  lsi::feasible::Span span;
  const auto listed = [](const std::vector<std::size_t>& list, std::size_t i) {
    return std::find(list.begin(), list.end(), i) != list.end();
  };
  for (std::size_t iteration = 0; iteration < 4 * (y.size() + n); ++iteration) {
    std::vector<double> towards(n), d(n);
    for (std::size_t t = 0; t < n; ++t) towards[t] = c[t] - z[t];
    // The move is towards with its components in the active span taken out, done twice so that
    // what rounding left after the first pass is removed too.
    d = towards;
    span.remove_from(d);
    span.remove_from(d);
    // When no move remains, a negative multiplier means that active row is still holding z back
    // and is released. With none, z is optimal.
    if (lsi::norm(d) <= (lsi::norm(z) + lsi::norm(c) + 1.0) * 1e-13) {
      const auto k = span.most_negative_multiplier(towards);
      if (!k) {
        ok = true;
        return z;
      }
      // k indexes the active list, not the constraint rows.
      active.erase(active.begin() + static_cast<std::ptrdiff_t>(*k));
      stalled.clear();
      span = lsi::feasible::Span{};
      for (const std::size_t i : active) span.append(y[i]);
      continue;
    }
    // A full step of 1 reaches the end of the projected move; any row the move would cross
    // shortens it.
    double t = 1.0;
    std::optional<std::size_t> blocking;
    for (std::size_t i = 0; i < y.size(); ++i) {
      if (listed(active, i) || listed(stalled, i)) continue;
      const double moving = lsi::dot(y[i], d);
      // Rows the move leaves unchanged, or takes away from their limit, cannot block.
      if (moving >= -1e-12 * lsi::norm(y[i]) * lsi::norm(d)) continue;
      // A row already marginally past its limit gives a zero step rather than a negative one.
      const double step = std::max(lsi::dot(y[i], z) - h[i], 0.0) / -moving;
      if (step < t) {
        t = step;
        blocking = i;
      }
    }
    for (std::size_t k = 0; k < n; ++k) z[k] += t * d[k];
    if (blocking) {
      if (span.append(y[*blocking])) {
        active.push_back(*blocking);
        stalled.clear();
      } else {
        stalled.push_back(*blocking);
      }
    }
  }
  ok = false;
  return z;
}

// Rows are √w × basis and the right-hand side is √w × gain, so the QR solves the weighted problem.
// Every angle, the 512-point grid plus the bounds, gives two rows mapped through R^−T: H ≥ 0 and
// −H ≥ −1. The walk starts at H ≡ 0.5, inside both, and the coefficients come back as R^−1 z.
std::vector<double> fit(const std::vector<ModeTarget>& targets, std::size_t order, const std::vector<double>& bounds) {
  const std::size_t n = order + 1;
  lsi::Matrix a = lsi::Matrix::zeros(targets.size(), n);
  std::vector<double> b(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::vector<double> row = loss_fir::basis(targets[i].theta, order);
    for (std::size_t k = 0; k < n; ++k) a.set(i, k, std::sqrt(targets[i].weight) * row[k]);
    b[i] = std::sqrt(targets[i].weight) * targets[i].gain;
  }
  std::vector<double> angles;
  for (int j = 0; j < 512; ++j) angles.push_back(j * kPi / 511.0);
  angles.insert(angles.end(), bounds.begin(), bounds.end());
  const auto qr = lsi::householder_qr(a, b);
  EXPECT_TRUE(qr.has_value());
  if (!qr) return {};
  std::vector<std::vector<double>> y;
  std::vector<double> h;
  for (const double theta : angles) {
    std::vector<double> row = loss_fir::basis(theta, order);
    y.push_back(lsi::solve_transposed_upper(qr->r, row));
    h.push_back(0.0);
    for (double& x : row) x = -x;
    y.push_back(lsi::solve_transposed_upper(qr->r, row));
    h.push_back(-1.0);
  }
  std::vector<double> z0(n, 0.0);
  // The first column of R times 0.5 is R applied to the coefficients (0.5, 0, …, 0).
  for (std::size_t i = 0; i < n; ++i) z0[i] = qr->r.at(i, 0) * 0.5;  // R (0.5, 0, ..., 0)
  bool ok = false;
  const std::vector<double> z = project(y, h, z0, qr->c, ok);
  EXPECT_TRUE(ok);
  return lsi::solve_upper(qr->r, z);
}

// Reference scan: |H| at 4096 angles iπ/4095. Each sample above 1.0000001 and not below either
// neighbour is refined over 129 angles a 64th of a step apart, from θ_{i−1} to θ_{i+1} and clamped
// to [0, π]. The first of equal maxima is kept.
std::vector<double> peaks(const std::vector<double>& c) {
  const double step = kPi / 4095.0;
  std::vector<double> m(4096), out;
  for (int i = 0; i < 4096; ++i) m[static_cast<std::size_t>(i)] = std::fabs(loss_fir::response(c, i * kPi / 4095.0));
  for (std::size_t i = 0; i < 4096; ++i) {
    if (!(m[i] > 1.0000001) || (i > 0 && m[i] < m[i - 1]) || (i < 4095 && m[i] < m[i + 1])) continue;
    double best_theta = 0.0, best = -1.0;
    for (int j = 0; j <= 128; ++j) {
      const double theta = std::clamp((static_cast<double>(i) - 1.0) * step + j * step / 64.0, 0.0, kPi);
      const double value = std::fabs(loss_fir::response(c, theta));
      if (value > best) {
        best = value;
        best_theta = theta;
      }
    }
    out.push_back(best_theta);
  }
  return out;
}

// Reference bound: the full subdivision of every interval, as in the lambda of the test above.
double bound(const std::vector<double>& c) {
  const std::size_t order = c.size() - 1;
  double sum = std::fabs(c[0]);
  for (std::size_t k = 1; k < c.size(); ++k) sum += 2.0 * std::fabs(c[k]);
  const double curvature = static_cast<double>(order * order) * sum;
  double worst = 0.0;
  for (int i = 0; i < 4095; ++i) {
    const double a = i * kPi / 4095.0;
    const loss_fir::Interval interval{
        {std::fabs(loss_fir::response(c, a)), std::fabs(loss_fir::response(c, (i + 1) * kPi / 4095.0))}, a,
        kPi / 4095.0};
    worst = std::max(worst, interval.bound(c, curvature, 12));
  }
  return worst;
}

// Fits, then up to six times adds the peaks over 1 to the accumulated bound angles and refits. The
// result is rounded to float and bounded; while the bound exceeds 1, the double coefficients are
// scaled by 0.9999996 / bound and rounded again. It gives up after eight tries.
std::optional<std::vector<float>> design(const std::vector<ModeTarget>& targets, std::size_t order) {
  const std::vector<ModeTarget> filled = loss_fir::with_fill(targets, order);
  std::vector<double> bounds;
  std::vector<double> c = fit(filled, order, bounds);
  for (int round = 0; round < 6; ++round) {
    const std::vector<double> found = peaks(c);
    if (found.empty()) break;
    bounds.insert(bounds.end(), found.begin(), found.end());
    c = fit(filled, order, bounds);
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<double> rounded(c.size());
    for (std::size_t k = 0; k < c.size(); ++k) rounded[k] = static_cast<float>(c[k]);
    const double b = bound(rounded);
    if (b <= 1.0) return std::vector<float>(rounded.begin(), rounded.end());
    for (double& x : c) x *= 0.9999996 / b;
  }
  return std::nullopt;
}

}  // namespace plain

// The library's fit must match plain::fit to 1e-12 per coefficient, with and without extra bounds.
// Its peak scan must return exactly plain's angles, and the final float coefficients must agree to
// 1e-7 relative.
TEST(LossDesign, EqualsTheStepByStepDesign) {
  const std::vector<DesignCase> cases{
      {"slow partials", partial_targets(0.3, 2e-4), 16},
      {"fast partials", partial_targets(0.35, 2e-2), 11},
      {"step", {{0.0, 1.0, 1.0}, {0.9, 1.0, 1.0}, {1.0, 0.0, 1.0}, {3.1, 0.0, 1.0}}, 16},
      {"folded modes", {{0.3, 0.999, 1.0}, {7.0, 0.99, 0.01}, {13.0, 0.98, 0.01}, {-2.0, 0.999, 0.5}}, 12},
  };
  for (const DesignCase& c : cases) {
    // The fit itself, with and without extra bound angles.
    const std::vector<ModeTarget> filled = loss_fir::with_fill(c.targets, c.order);
    for (const std::vector<double>& bounds : {std::vector<double>{}, std::vector<double>{0.05, 1.7}}) {
      const auto fitted = loss_fir::fit(filled, c.order, bounds);
      ASSERT_TRUE(fitted.has_value()) << c.name;
      const std::vector<double> want = plain::fit(filled, c.order, bounds);
      ASSERT_EQ(fitted->size(), want.size()) << c.name;
      for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR((*fitted)[k], want[k], 1e-12) << c.name << " " << k;
      EXPECT_EQ(loss_fir::peaks_over_the_ceiling(*fitted), plain::peaks(*fitted)) << c.name;
    }
    const auto designed = loss_fir::design(c.targets, c.order);
    const auto want = plain::design(c.targets, c.order);
    ASSERT_TRUE(designed.has_value() && want.has_value()) << c.name;
    for (std::size_t k = 0; k <= c.order; ++k) {
      EXPECT_NEAR(designed->coefficients[k], (*want)[k], 1e-7f * std::fabs((*want)[k])) << c.name << " " << k;
    }
  }
}

// Equal errors, or equal orders with every stored coefficient equal in its bits, entries past the
// order included. So −0 and +0 count as different.
bool same_bits(const std::expected<LossDesign, LsiError>& a, const std::expected<LossDesign, LsiError>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  return a->order == b->order &&
         std::ranges::equal(a->coefficients, b->coefficients,
                            [](float x, float y) { return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y); });
}

// A looked-up design must be the fresh design bit for bit, and any changed bit of the
// inputs must be designed anew.
TEST(LossDesignCache, ReturnsTheFreshDesignAndMissesOnAnyChangedInput) {
  std::vector<ModeTarget> slow = partial_targets(0.3, 2e-4);
  std::vector<ModeTarget> nudged_gain = slow;
  // nextafter toward 0 lowers the gain by one ulp.
  nudged_gain[3].gain = std::nextafter(nudged_gain[3].gain, 0.0);
  std::vector<ModeTarget> nudged_weight = slow;
  nudged_weight.back().weight = std::nextafter(nudged_weight.back().weight, 2.0);
  const std::vector<ModeTarget> zero{{0.0, 0.9, 1.0}, {1.0, 0.5, 1.0}};
  const std::vector<ModeTarget> negative_zero{{-0.0, 0.9, 1.0}, {1.0, 0.5, 1.0}};
  const std::vector<ModeTarget> broken{{kNan, 0.5, 1.0}};
  const std::vector<DesignCase> cases{
      {"slow partials", slow, 16},
      {"one order less", slow, 15},
      {"one gain an ulp lower", nudged_gain, 16},
      {"one weight an ulp higher", nudged_weight, 16},
      {"fast partials", partial_targets(0.35, 2e-2), 11},
      {"zero angle", zero, 8},
      {"negative zero angle", negative_zero, 8},
      {"not finite", broken, 8},
  };
  loss_fir::DesignCache cache(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const DesignCase& c = cases[i];
    const auto fresh = loss_fir::design_afresh(c.targets, c.order);
    const auto first = cache.design(c.targets, c.order);
    // One miss per case so far shows that no earlier entry matched these inputs.
    EXPECT_EQ(cache.misses(), i + 1) << c.name << " must not be found under earlier inputs";
    EXPECT_TRUE(same_bits(first, fresh)) << c.name;
    const auto again = cache.design(c.targets, c.order);
    EXPECT_EQ(cache.hits(), i + 1) << c.name;
    EXPECT_TRUE(same_bits(again, fresh)) << c.name;
    // loss_fir::design goes through a shared cache and must give the same bits.
    EXPECT_TRUE(same_bits(loss_fir::design(c.targets, c.order), fresh)) << c.name << " (shared cache)";
  }
  EXPECT_EQ(cache.size(), cases.size());

  // Full: the oldest entry goes first.
  const auto extra = partial_targets(0.2, 1e-3);
  // The cache is full, so this extra design evicts case 0, the oldest.
  const auto extra_design = cache.design(extra, 10);
  EXPECT_TRUE(same_bits(extra_design, loss_fir::design_afresh(extra, 10)));
  EXPECT_EQ(cache.size(), cases.size());
  const std::size_t misses = cache.misses();
  (void)cache.design(cases[1].targets, cases[1].order);
  EXPECT_EQ(cache.misses(), misses) << "the second entry is still held";
  (void)cache.design(cases[0].targets, cases[0].order);
  EXPECT_EQ(cache.misses(), misses + 1) << "the oldest entry was dropped";

  // clear drops every entry and zeroes the hit and miss counts.
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.hits() + cache.misses(), 0u);
}

// The studio's render engine is built on a thread of its own that may still be designing
// while the process exits. Handlers registered with atexit before the shared cache was
// first used run after static objects are destroyed: a design made then, on a thread of
// its own, must still work.
TEST(LossDesignCacheDeathTest, TheSharedCacheOutlivesStaticObjects) {
  // The threadsafe style runs the body in a freshly executed process, so there the shared cache is
  // first used after the atexit handler is registered.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the cache not yet made
  EXPECT_EXIT(
      {
        std::atexit([] {
          bool designed = false;
          // The design runs on a new thread inside the handler, at exit time.
          std::thread([&] { designed = loss_fir::design(partial_targets(0.3, 2e-4), 16).has_value(); }).join();
          // _Exit ends the process at once with 7 for success, skipping any further exit handling.
          std::_Exit(designed ? 7 : 1);
        });
        (void)loss_fir::design(partial_targets(0.25, 3e-4), 12);
        std::exit(0);
      },
      ::testing::ExitedWithCode(7), "");
}

// A folder of its own for one test, removed with everything in it afterwards.
struct ScratchFolder {
  // temp directory / velmora-<name>-<pid>, so concurrent test processes use different folders.
  std::filesystem::path path;
  explicit ScratchFolder(const std::string& name)
      : path(std::filesystem::temp_directory_path() /
             ("velmora-" + name + "-" + std::to_string(static_cast<long>(::getpid())))) {
    // Any leftover from an earlier run is removed first.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // The owner's permissions on the folder are restored before removal, and errors are ignored.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path, ignored);
  }
  // Counts entries directly in the folder, not those in subfolders.
  std::size_t files() const {
    return static_cast<std::size_t>(std::ranges::distance(std::filesystem::directory_iterator(path)));
  }
};

// The inputs as the cache keys them: the order, then theta, gain and weight of each target.
std::vector<std::uint64_t> input_words(const std::vector<ModeTarget>& targets, std::size_t order) {
  // These words are what path_for and encode receive below.
  std::vector<std::uint64_t> words{order};
  for (const ModeTarget& t : targets) {
    words.push_back(std::bit_cast<std::uint64_t>(t.theta));
    words.push_back(std::bit_cast<std::uint64_t>(t.gain));
    words.push_back(std::bit_cast<std::uint64_t>(t.weight));
  }
  return words;
}

// Designs written by one process are read back by the next bit for bit; changed
// inputs are looked for under another name and designed anew.
TEST(LossDesignFiles, ReadBackBitForBitAndMissOnChangedInputs) {
  const ScratchFolder folder("design-files");
  std::vector<ModeTarget> nudged = partial_targets(0.3, 2e-4);
  nudged[2].theta = std::nextafter(nudged[2].theta, 1.0);
  const std::vector<DesignCase> cases{
      {"slow partials", partial_targets(0.3, 2e-4), 16},
      {"fast partials", partial_targets(0.35, 2e-2), 11},
      {"an error", {{kNan, 0.5, 1.0}}, 8},
  };
  {
    // The first cache writes one file per case, the error result included. The block ends it
    // before the folder is counted.
    loss_fir::DesignCache first_run(16);
    first_run.keep_on_disk(folder.path);
    for (const DesignCase& c : cases) (void)first_run.design(c.targets, c.order);
    EXPECT_EQ(first_run.disk_writes(), cases.size());
    EXPECT_EQ(first_run.disk_reads(), 0u);
  }
  EXPECT_EQ(folder.files(), cases.size()) << "one file per design, no temporary file left";

  // A second cache on the same folder must read all three back, bit for bit equal to fresh
  // designs, and write nothing.
  loss_fir::DesignCache next_run(16);
  next_run.keep_on_disk(folder.path);
  for (const DesignCase& c : cases) {
    EXPECT_TRUE(same_bits(next_run.design(c.targets, c.order), loss_fir::design_afresh(c.targets, c.order))) << c.name;
  }
  EXPECT_EQ(next_run.disk_reads(), cases.size());
  EXPECT_EQ(next_run.disk_writes(), 0u);

  // An angle one ulp higher and an order one less must miss the files and write new ones.
  const std::vector<DesignCase> changed{
      {"one angle an ulp higher", nudged, 16},
      {"one order less", partial_targets(0.3, 2e-4), 15},
  };
  for (const DesignCase& c : changed) {
    EXPECT_TRUE(same_bits(next_run.design(c.targets, c.order), loss_fir::design_afresh(c.targets, c.order))) << c.name;
  }
  EXPECT_EQ(next_run.disk_reads(), cases.size()) << "changed inputs are never read from another design's file";
  EXPECT_EQ(next_run.disk_writes(), changed.size());
  EXPECT_EQ(folder.files(), cases.size() + changed.size());
}

// A file that is not whole, not ours or damaged is never trusted: the design is worked
// out afresh and written over it.
TEST(LossDesignFiles, ADamagedOrForeignFileIsIgnoredAndRewritten) {
  const ScratchFolder folder("design-damage");
  const std::vector<ModeTarget> targets = partial_targets(0.3, 2e-4);
  const std::size_t order = 14;
  const auto fresh = loss_fir::design_afresh(targets, order);
  const std::vector<std::uint64_t> words = input_words(targets, order);
  // Tag, path and encoding are built the way the cache builds them, so each damaged variant sits
  // exactly where the cache looks.
  const std::string& tag = loss_fir::design_file::build_tag();
  const std::filesystem::path file = loss_fir::design_file::path_for(folder.path, tag, words);
  const std::string whole = loss_fir::design_file::encode(tag, words, fresh);
  ASSERT_TRUE(loss_fir::design_file::decode(whole, tag, words).has_value());

  // Toggles one bit of the byte at the given offset.
  auto flipped = [&](std::size_t at) {
    std::string bytes = whole;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    return bytes;
  };
  std::vector<ModeTarget> other_targets = targets;
  other_targets[0].gain = std::nextafter(other_targets[0].gain, 0.0);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The bit flips at 20, 1 and 100 bytes from the end are named for what they hit.
  const std::vector<Case> cases{
      {"empty", ""},
      {"cut short", whole.substr(0, whole.size() - 1)},
      {"cut in the header", whole.substr(0, 6)},
      {"a byte too many", whole + "x"},
      {"a coefficient damaged", flipped(whole.size() - 20)},
      {"the checksum damaged", flipped(whole.size() - 1)},
      {"an input damaged", flipped(whole.size() - 100)},
      {"another build's", loss_fir::design_file::encode(tag + " other", words, fresh)},
      {"other inputs'", loss_fir::design_file::encode(tag, input_words(other_targets, order), fresh)},
      {"text", "{\"coefficients\": [1, 2, 3]}\n"},
  };
  for (const Case& c : cases) {
    // Each case overwrites the file. A new cache must then ignore it, read nothing, design afresh
    // and write once.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    loss_fir::DesignCache cache(4);
    cache.keep_on_disk(folder.path);
    EXPECT_TRUE(same_bits(cache.design(targets, order), fresh)) << c.name;
    EXPECT_EQ(cache.disk_reads(), 0u) << c.name;
    EXPECT_EQ(cache.disk_writes(), 1u) << c.name;
    // The rewritten file must now decode to the fresh design.
    const auto rewritten = loss_fir::design_file::read(folder.path, tag, words);
    ASSERT_TRUE(rewritten.has_value()) << c.name;
    EXPECT_TRUE(same_bits(*rewritten, fresh)) << c.name;
  }
  // All cases shared one path, so one file remains.
  EXPECT_EQ(folder.files(), 1u);

  // A folder where the file should be is left alone.
  std::filesystem::remove(file);
  // With a directory at the file's path, the cache neither reads nor writes, and the directory
  // stays.
  std::filesystem::create_directory(file);
  loss_fir::DesignCache cache(4);
  cache.keep_on_disk(folder.path);
  EXPECT_TRUE(same_bits(cache.design(targets, order), fresh));
  EXPECT_EQ(cache.disk_reads() + cache.disk_writes(), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

// Without a usable folder every design is still made; nothing is written.
TEST(LossDesignFiles, AnUnwritableFolderStillDesigns) {
  const ScratchFolder folder("design-unwritable");
  std::ofstream(folder.path / "a-file") << "not a folder\n";
  // A folder below a regular file can never be created.
  std::vector<std::filesystem::path> unusable{folder.path / "a-file" / "designs"};
  if (::geteuid() != 0) {  // the superuser writes into read-only folders
    std::filesystem::create_directory(folder.path / "read-only");
    // Read and search permission only, so nothing can be created inside it.
    std::filesystem::permissions(folder.path / "read-only", std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::owner_exec);
    unusable.push_back(folder.path / "read-only");
    unusable.push_back(folder.path / "read-only" / "designs");
  }
  const std::vector<ModeTarget> targets = partial_targets(0.35, 2e-2);
  for (const auto& path : unusable) {
    loss_fir::DesignCache cache(4);
    cache.keep_on_disk(path);
    // Each design must still equal the fresh one, with no disk reads or writes.
    EXPECT_TRUE(same_bits(cache.design(targets, 12), loss_fir::design_afresh(targets, 12))) << path;
    EXPECT_EQ(cache.disk_reads() + cache.disk_writes(), 0u) << path;
  }
  if (::geteuid() != 0) {
    EXPECT_TRUE(std::filesystem::is_empty(folder.path / "read-only")) << "no temporary file left";
  }
}

// The user's cache folder: $XDG_CACHE_HOME when absolute, else ~/.cache.
TEST(LossDesignFiles, FolderOfTheUsersCache) {
  // HOME and XDG_CACHE_HOME are saved here and restored at the end, since the cases overwrite
  // them.
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const std::string saved_xdg = xdg != nullptr ? xdg : "";
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::filesystem::path> folder;
  };
  const std::vector<Case> cases{
      {"/var/cache/u", "/home/u", "/var/cache/u/velmora/loss-designs"},
      {nullptr, "/home/u", "/home/u/.cache/velmora/loss-designs"},
      {"relative/cache", "/home/u", "/home/u/.cache/velmora/loss-designs"},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case sets or unsets both variables before asking.
    c.xdg != nullptr ? ::setenv("XDG_CACHE_HOME", c.xdg, 1) : ::unsetenv("XDG_CACHE_HOME");
    c.home != nullptr ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(loss_fir::design_file::default_folder(), c.folder) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
  }
  home.empty() ? ::unsetenv("HOME") : ::setenv("HOME", home.c_str(), 1);
  xdg == nullptr ? ::unsetenv("XDG_CACHE_HOME") : ::setenv("XDG_CACHE_HOME", saved_xdg.c_str(), 1);
}

TEST(LossDesign, HitsTheNamedGains) {
  // Decay time is proportional to 1 / (1 - gain): compare that, per partial.
  for (const double first_loss : {1e-4, 1e-3, 5e-3}) {
    const auto targets = partial_targets(0.29, first_loss);
    const auto d = loss_fir::design(targets, 15);
    ASSERT_TRUE(d.has_value());
    const std::vector<double> c = widen(*d);
    for (const ModeTarget& t : targets) {
      const double h = loss_fir::response(c, t.theta);
      // For example, first_loss 1e-3 asks partial 1 for gain 0.999, so H there must lie within 1 −
      // (1e-3 ± 2e-5).
      EXPECT_NEAR((1.0 - h) / (1.0 - t.gain), 1.0, 0.02) << first_loss << " at " << t.theta;
    }
  }
}

// {0.5000005, 0.25} peaks at 1.000001 at θ = 0. under_the_ceiling must scale it to a bound of at
// most 1 but above 0.99999. A NaN coefficient fails with NotConverged.
TEST(LossUnderTheCeiling, ScalesAnOvershootDown) {
  const std::vector<double> over{0.5000005, 0.25};  // peaks at 1.000001
  const auto d = loss_fir::under_the_ceiling(over, 1);
  ASSERT_TRUE(d.has_value());
  EXPECT_LE(loss_fir::peak_bound(widen(*d)), 1.0);
  EXPECT_GT(loss_fir::peak_bound(widen(*d)), 0.99999);
  const auto broken = loss_fir::under_the_ceiling(std::vector<double>{kNan, 0.25}, 1);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), LsiError::NotConverged);
}

// drain returns the coefficients that, added to the slow design, give ratio × the fast one. The
// sum must stay under a bound of 1 and match that response within 1e-6 at the sampled angles.
TEST(LossDrain, DifferenceTurnsSlowIntoScaledFast) {
  const auto slow = loss_fir::design(partial_targets(0.3, 2e-4), 12);
  const auto fast = loss_fir::design(partial_targets(0.3, 2e-3), 12);
  ASSERT_TRUE(slow && fast);
  const double ratio = 0.9995;
  const auto difference = loss_fir::drain(*fast, *slow, ratio);
  ASSERT_TRUE(difference.has_value());
  EXPECT_EQ(difference->order, 12u);
  std::vector<double> total(13);
  for (std::size_t k = 0; k < 13; ++k) {
    total[k] = static_cast<double>(difference->coefficients[k]) + slow->coefficients[k];
  }
  EXPECT_LE(loss_fir::peak_bound(total), 1.0);
  for (double theta : {0.3, 0.9, 1.5, 2.4}) {
    EXPECT_NEAR(loss_fir::response(total, theta), ratio * loss_fir::response(widen(*fast), theta), 1e-6);
  }
}

// Equal designs with ratio 1 leave nothing to drain, so every stored coefficient is zero.
TEST(LossDrain, EqualDesignsGiveAZeroDifference) {
  const auto slow = loss_fir::design(partial_targets(0.3, 1e-3), 14);
  ASSERT_TRUE(slow.has_value());
  const auto difference = loss_fir::drain(*slow, *slow, 1.0);
  ASSERT_TRUE(difference.has_value());
  for (float c : difference->coefficients) EXPECT_EQ(c, 0.0f);
}

// Orders 10 and 11 fail with Shape. Ratios of 0, −1, NaN and infinity fail with NotFinite.
TEST(LossDrain, RejectsMismatchedOrdersAndBadRatios) {
  const auto a = loss_fir::design(partial_targets(0.3, 1e-3), 10);
  const auto b = loss_fir::design(partial_targets(0.3, 1e-3), 11);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(loss_fir::drain(*a, *b, 1.0).error(), LsiError::Shape);
  for (double ratio : {0.0, -1.0, kNan, kInf}) EXPECT_EQ(loss_fir::drain(*a, *a, ratio).error(), LsiError::NotFinite);
}

// The identity has no delay, so the output equals the input; a default-constructed LossFir behaves
// the same.
TEST(LossFirRuntime, IdentityPassesItsInputThrough) {
  LossFir fir = LossFir::identity();
  EXPECT_EQ(fir.order(), 0u);
  EXPECT_EQ(fir.delay(), 0u);
  for (float x : {1.0f, -0.5f, 3.25f}) EXPECT_EQ(fir.process(x), x);
  LossFir defaulted;
  EXPECT_EQ(defaulted.process(0.75f), 0.75f);
}

// Order 3 at spacing 4 delays 12 samples. The impulse response is 0.5 at sample 12, 0.2 at 8 and
// 16, −0.1 at 4 and 20, 0.05 at 0 and 24, and zero elsewhere. The 9 past the order is stored as 0.
TEST(LossFirRuntime, ImpulseResponseIsTheSymmetricTapLayout) {
  LossDesign design;
  design.order = 3;
  design.coefficients = {0.5f, 0.2f, -0.1f, 0.05f, 9.0f};  // entries beyond the order are ignored
  const std::size_t spacing = 4;
  LossFir fir(design, spacing);
  EXPECT_EQ(fir.order(), 3u);
  EXPECT_EQ(fir.spacing(), 4u);
  EXPECT_EQ(fir.delay(), 12u);
  EXPECT_EQ(fir.coefficients()[4], 0.0f);
  std::vector<float> response;
  for (int i = 0; i < 40; ++i) response.push_back(fir.process(i == 0 ? 1.0f : 0.0f));
  for (int i = 0; i < 40; ++i) {
    const int offset = i - 12;
    float want = 0.0f;
    if (offset % 4 == 0 && std::abs(offset) <= 12) want = design.coefficients[static_cast<std::size_t>(std::abs(offset) / 4)];
    EXPECT_EQ(response[static_cast<std::size_t>(i)], want) << i;
  }
  // reset clears the state, so a 0 input gives 0.
  fir.reset();
  EXPECT_EQ(fir.process(0.0f), 0.0f);
  // A zero spacing is taken as 1; the order never exceeds 16.
  design.order = 40;
  LossFir clamped(design, 0);
  EXPECT_EQ(clamped.order(), 16u);
  EXPECT_EQ(clamped.spacing(), 1u);
}


// The runtime FIR keeps partial sums (transposed form, one branch per residue of the
// sample index modulo the spacing); it must equal the direct form
//   y = c0 x[n - order s] + sum_k c_k (x[n - (order - k) s] + x[n - (order + k) s])
// to within float rounding, for any order and spacing, and again after a reset.
TEST(LossFirRuntime, ProcessEqualsTheDirectFormWithinRounding) {
  struct Case {
    std::size_t order, spacing;
  };
  std::mt19937 random(23);
  std::uniform_real_distribution<float> value(-0.3f, 0.3f);
  for (const Case c : {Case{1, 1}, Case{2, 5}, Case{5, 3}, Case{8, 1}, Case{11, 7}, Case{15, 10}, Case{16, 1},
                       Case{16, 13}}) {
    LossDesign design;
    design.order = c.order;
    for (std::size_t k = 0; k <= c.order; ++k) design.coefficients[k] = value(random);
    LossFir fir(design, c.spacing);
    // reach is the full span of the impulse response, 2 × order × spacing samples.
    const std::size_t reach = 2 * c.order * c.spacing;
    std::vector<float> history;  // every input since the last reset
    const auto direct = [&] {
      // Inputs before the history starts, including those before a reset, count as zero.
      const auto x = [&](std::size_t back) {
        return back < history.size() ? history[history.size() - 1 - back] : 0.0f;
      };
      const std::size_t centre = c.order * c.spacing;
      float y = design.coefficients[0] * x(centre);
      for (std::size_t k = 1; k <= c.order; ++k) {
        y += design.coefficients[k] * (x(centre - k * c.spacing) + x(centre + k * c.spacing));
      }
      return y;
    };
    for (int n = 0; n < 3 * static_cast<int>(reach) + 200; ++n) {
      // The reset falls mid-stream, after the filter has filled, so stale state would show.
      if (n == static_cast<int>(reach) + 37) {
        fir.reset();
        history.clear();
      }
      history.push_back(value(random) * 3.0f);
      const float y = fir.process(history.back());
      ASSERT_NEAR(y, direct(), 1e-5f) << c.order << " x " << c.spacing << " at " << n;
    }
  }
}

// Bit for bit, each output is its branch's inputs weighted by the taps and summed
// oldest first onto the zeroed sums left by the last reset:
//   acc = h_2order x[m - 2order] (or +0 while the branch has seen fewer inputs),
//   acc = acc + h_k x[m - k] for k = min(m, 2order - 1) .. 0,
// where m counts the branch's inputs. Signed zeros, an infinity before a reset and
// every order against the longest room show a sum that leaks, lands in the wrong place
// or survives the reset.
TEST(LossFirRuntime, EachOutputSumsItsInputsOldestFirstBitForBit) {
  struct Case {
    std::size_t order, spacing;
  };
  constexpr float kInfF = std::numeric_limits<float>::infinity();
  std::mt19937 random(41);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (const Case c : {Case{1, 1}, Case{3, 2}, Case{7, 5}, Case{15, 1}, Case{16, 1}, Case{16, 3}, Case{16, 40}}) {
    LossDesign design;
    design.order = c.order;
    for (std::size_t k = 0; k <= c.order; ++k) design.coefficients[k] = value(random);
    LossFir fir(design, c.spacing);
    const std::size_t n = 2 * c.order;
    // tap(j), for j from 0 to 2 × order, is the coefficient at |j − order|: the symmetric layout.
    const auto tap = [&](std::size_t j) { return design.coefficients[j > c.order ? j - c.order : c.order - j]; };
    std::vector<std::vector<float>> branches(c.spacing);  // each branch's inputs since the reset
    const std::size_t length = (LossFir::kRoom * 3 + 5) * c.spacing;
    const std::size_t reset_at = length / 2 + 1;
    for (std::size_t i = 0; i < length; ++i) {
      if (i == reset_at) {
        fir.reset();
        for (auto& b : branches) b.clear();
      }
      const std::size_t since = i < reset_at ? i : i - reset_at;
      float x = value(random);
      // Every seventh input since the reset is −0.0, and the input just before the reset is
      // infinity.
      if (since % 7 == 3) x = -0.0f;
      if (i + 1 == reset_at) x = kInfF;
      std::vector<float>& in = branches[since % c.spacing];
      in.push_back(x);
      const std::size_t m = in.size() - 1;
      // Starting from +0 matters, because 0 + (−0) is +0; a branch that summed signed zeros
      // otherwise would differ in its bits.
      float want = m >= n ? tap(n) * in[m - n] : 0.0f;
      for (std::size_t k = std::min(m, n - 1) + 1; k-- > 0;) want = want + tap(k) * in[m - k];
      const float got = fir.process(x);
      // An infinite input can make both sides NaN, whose bits need not match, so NaN on both sides
      // is accepted.
      if (std::isnan(want) && std::isnan(got)) continue;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
          << c.order << " x " << c.spacing << " at " << i << ": " << got << " vs " << want;
    }
  }
}

}  // namespace
}  // namespace velmora::core
