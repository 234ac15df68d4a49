/*
 * Tests the state-variable filter from core/svf.hpp. They check the helpers that warp frequencies
 * and clamp decibel gains, and the coefficients that with_response stores. Each high-pass, bell
 * and high-shelf design has its magnitude checked twice: against an expected value and against a
 * sine measured through process. The remaining tests cover state after a retune, decay after an
 * impulse, and boundedness under full-scale white noise. Tables of filters are const, so each case
 * copies its filter before calling process, which changes the band and low states.
 */
#include "core/svf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/output_stage_support.hpp"

namespace velmora::core {
namespace {

using test_support::to_db;

constexpr float kRate = 48000.0f;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// The analogue second-order high-pass s^2/(s^2 + s/q + 1) at the prewarped frequency.
double warped_highpass_db(double frequency, double corner, double q) {
  // Ratio of prewarped tangents. For 1000 Hz against a 4000 Hz corner it is about 0.0655 / 0.2679
  // ≈ 0.245 rather than the plain 0.25, which is why the warped response falls further.
  const double w = std::tan(std::numbers::pi * frequency / kRate) / std::tan(std::numbers::pi * corner / kRate);
  // Magnitude of -w^2 / (1 - w^2 + j·w/q), with the complex denominator's modulus taken by hypot.
  return to_db(w * w / std::hypot(1.0 - w * w, w / q));
}

TEST(Svf, WarpedFrequencyClampsTheRatio) {
  const auto tan_of = [](double ratio) { return static_cast<float>(std::tan(std::numbers::pi * ratio)); };
  struct Case {
    float frequency, rate, expected;
  };
  // The expected values pin the frequency-to-rate ratio inside [1e-5, 0.49]. Zero, negative and
  // NaN inputs, including a NaN rate, land on the low bound. Frequencies above Nyquist, and a zero
  // rate (which makes the ratio infinite), land on the high bound.
  for (const Case& c : {Case{1000.0f, kRate, tan_of(1000.0 / 48000.0)},
                        Case{0.0f, kRate, tan_of(1e-5)},
                        Case{-50.0f, kRate, tan_of(1e-5)},
                        Case{30000.0f, kRate, tan_of(0.49)},
                        Case{1000.0f, 0.0f, tan_of(0.49)},
                        Case{kNan, kRate, tan_of(1e-5)},
                        Case{1000.0f, kNan, tan_of(1e-5)}}) {
    EXPECT_FLOAT_EQ(svf::warped_frequency(c.frequency, c.rate), c.expected) << c.frequency << " at " << c.rate;
  }
}

TEST(Svf, BoundedDecibelsClampsToFortyAndSendsNanToZero) {
  EXPECT_EQ(svf::bounded_decibels(12.5f), 12.5f);
  EXPECT_EQ(svf::bounded_decibels(55.0f), 40.0f);
  EXPECT_EQ(svf::bounded_decibels(-55.0f), -40.0f);
  EXPECT_EQ(svf::bounded_decibels(kNan), 0.0f);
}

TEST(Svf, WithResponseStoresTheIntegratorGainsAndMix) {
  const auto filter = StateVariableFilter::with_response(0.5f, 2.0f, {0.25f, -1.0f, 3.0f});
  // With the first two arguments 0.5 and 2.0, a1 = 1 / (1 + 0.5 · 2.5) = 1 / 2.25 ≈ 0.444. The
  // next two feedback entries scale it by 0.5 and 0.25, giving ≈ 0.222 and ≈ 0.111.
  const double a1 = 1.0 / (1.0 + 0.5 * (0.5 + 2.0));
  EXPECT_FLOAT_EQ(filter.feedback()[0], static_cast<float>(a1));
  EXPECT_FLOAT_EQ(filter.feedback()[1], static_cast<float>(0.5 * a1));
  EXPECT_FLOAT_EQ(filter.feedback()[2], static_cast<float>(0.25 * a1));
  EXPECT_EQ(filter.mix(), (std::array<float, 3>{0.25f, -1.0f, 3.0f}));
  // A new filter starts with both integrator states at zero.
  EXPECT_EQ(filter.band_state(), 0.0f);
  EXPECT_EQ(filter.low_state(), 0.0f);
}

// Each design's magnitude at characteristic frequencies, checked twice: the design
// value against the filter's own response, and the response against a sine measured
// at the output.
TEST(Svf, MagnitudeMatchesTheDesign) {
  struct Case {
    std::string name;
    StateVariableFilter filter;
    float frequency;
    double expected_db;
    double tolerance_db;
  };
  // A resonant high-pass has gain Q at its corner, so 4.5 gives about 13.06 dB. At the corner, a
  // shelf carries half its decibel gain, so 10 dB gives 5 and -6 dB gives -3.
  const std::vector<Case> cases = {
      {"butterworth high-pass at its corner", StateVariableFilter::highpass(1000.0f, 0.70710678f, kRate), 1000.0f,
       -3.0103, 0.01},
      {"resonant high-pass peaks at Q", StateVariableFilter::highpass(85.0f, 4.5f, kRate), 85.0f, to_db(4.5), 0.01},
      // Two octaves below the corner: the analogue -24.08 dB, steepened by the bilinear warp.
      {"high-pass two octaves down", StateVariableFilter::highpass(4000.0f, 0.70710678f, kRate), 1000.0f,
       warped_highpass_db(1000.0, 4000.0, 0.70710678), 0.01},
      {"high-pass passes the treble", StateVariableFilter::highpass(100.0f, 0.70710678f, kRate), 10000.0f, 0.0, 0.01},
      {"boosting bell at its centre", StateVariableFilter::bell(1000.0f, 2.0f, 9.0f, kRate), 1000.0f, 9.0, 0.01},
      {"cutting bell at its centre", StateVariableFilter::bell(3000.0f, 1.2f, -12.0f, kRate), 3000.0f, -12.0, 0.01},
      {"bell far below its centre", StateVariableFilter::bell(4000.0f, 2.0f, 9.0f, kRate), 200.0f, 0.0, 0.05},
      {"bell gain bounded to 40 dB", StateVariableFilter::bell(1000.0f, 4.0f, 60.0f, kRate), 1000.0f, 40.0, 0.01},
      {"bell with NaN gain is flat", StateVariableFilter::bell(1000.0f, 4.0f, kNan, kRate), 1000.0f, 0.0, 1e-6},
      {"shelf mid-point carries half the gain", StateVariableFilter::high_shelf(950.0f, 0.70710678f, 10.0f, kRate),
       950.0f, 5.0, 0.01},
      {"shelf reaches its gain in the treble", StateVariableFilter::high_shelf(950.0f, 0.70710678f, 10.0f, kRate),
       20000.0f, 10.0, 0.05},
      {"shelf leaves the bass alone", StateVariableFilter::high_shelf(950.0f, 0.70710678f, 10.0f, kRate), 40.0f, 0.0,
       0.02},
      {"cutting shelf", StateVariableFilter::high_shelf(2000.0f, 0.70710678f, -6.0f, kRate), 2000.0f, -3.0, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // First check: the filter's analytic response against the case's expected decibels, within
    // that case's tolerance.
    const double designed = to_db(c.filter.magnitude_at(c.frequency, kRate));
    EXPECT_NEAR(designed, c.expected_db, c.tolerance_db);
    // A copy gives each measurement fresh zero states and leaves the const table untouched.
    StateVariableFilter running = c.filter;
    const double measured = to_db(test_support::measured_gain(
        [&](float x) { return running.process(x); }, c.frequency, kRate));
    // Second check: the response measured through process must agree with the designed response to
    // within 0.05 dB in every case.
    EXPECT_NEAR(measured, designed, 0.05);
  }
}

TEST(Svf, ShelfGainAtNyquistIsTheFullGain) {
  const auto shelf = StateVariableFilter::high_shelf(950.0f, 0.70710678f, 10.0f, kRate);
  EXPECT_NEAR(to_db(shelf.magnitude_at(kRate / 2.0f, kRate)), 10.0, 1e-3);
}

TEST(Svf, RetuneBellKeepsStatesAndTakesTheNewDesign) {
  auto filter = StateVariableFilter::bell(500.0f, 1.4142135f, 3.0f, kRate);
  test_support::WhiteNoise noise;
  for (int n = 0; n < 1000; ++n) filter.process(noise.next());
  const float band = filter.band_state();
  const float low = filter.low_state();
  // Without this guard, the equality checks below could pass trivially on states that were still
  // zero.
  ASSERT_NE(band, 0.0f);
  filter.retune_bell(500.0f, 1.4142135f, -18.0f, kRate);
  EXPECT_EQ(filter.band_state(), band);
  EXPECT_EQ(filter.low_state(), low);
  const auto fresh = StateVariableFilter::bell(500.0f, 1.4142135f, -18.0f, kRate);
  // Exact equality requires that a retune produces bit-identical coefficients and mix to a freshly
  // built bell.
  EXPECT_EQ(filter.feedback(), fresh.feedback());
  EXPECT_EQ(filter.mix(), fresh.mix());
}

TEST(Svf, DecayedStatesAreStoredAsExactZeros) {
  auto filter = StateVariableFilter::bell(1000.0f, 2.0f, 6.0f, kRate);
  filter.process(1.0f);
  float last = 1.0f;
  // One unit impulse followed by 48000 zero samples, one second at kRate. Tiny residues must be
  // stored as exact zeros, not left decaying.
  for (int n = 0; n < 48000; ++n) last = filter.process(0.0f);
  EXPECT_EQ(filter.band_state(), 0.0f);
  EXPECT_EQ(filter.low_state(), 0.0f);
  EXPECT_EQ(last, 0.0f);
}

// Hot and extreme designs stay bounded under full-scale white noise.
TEST(Svf, ExtremeDesignsStayBoundedUnderWhiteNoise) {
  struct Case {
    std::string name;
    StateVariableFilter filter;
    double peak_limit;
  };
  const std::vector<Case> cases = {
      {"narrow +40 dB bell at 20 Hz", StateVariableFilter::bell(20.0f, 20.0f, 40.0f, kRate), 1e4},
      {"+40 dB bell near Nyquist", StateVariableFilter::bell(23000.0f, 0.5f, 40.0f, kRate), 1e4},
      {"-40 dB shelf", StateVariableFilter::high_shelf(100.0f, 0.70710678f, -40.0f, kRate), 10.0},
      {"+40 dB shelf", StateVariableFilter::high_shelf(100.0f, 0.70710678f, 40.0f, kRate), 1e4},
      {"high-pass at the top of the band", StateVariableFilter::highpass(30000.0f, 10.0f, kRate), 1e3},
      {"high-pass at the bottom", StateVariableFilter::highpass(0.0f, 0.5f, kRate), 10.0},
  };
  // Frame count is the noise duration in seconds times 48000.
  const auto frames = static_cast<std::size_t>(test_support::noise_seconds() * kRate);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateVariableFilter filter = c.filter;
    test_support::WhiteNoise noise;
    const auto report =
        test_support::drive(frames, [&](std::size_t) { return noise.next(); }, [&](float x) { return filter.process(x); });
    EXPECT_TRUE(report.finite);
    EXPECT_LT(report.peak, c.peak_limit);
    // The last quarter's RMS must stay under 1.2 times the third quarter's, so the output is not
    // growing as the run goes on.
    EXPECT_LT(report.last_quarter_rms, 1.2 * report.third_quarter_rms);
  }
}

}  // namespace
}  // namespace velmora::core
