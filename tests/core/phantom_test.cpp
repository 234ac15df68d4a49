/*
 * Checks PhantomPartials, a per-sample stage that bounds a key's signal c to ±4 and adds gain
 * times c squared passed through a 20 Hz DC blocker. The constructor and set_gain clamp the gain
 * the same way, the blocker's pole follows the sample rate, and reset returns the blocker to rest.
 * The tests trace single samples by hand, measure the added second harmonic on a sine, and drive
 * long noise and extreme inputs to check that the output stays finite and bounded.
 */
#include "core/phantom.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "core/output_stage_support.hpp"

namespace velmora::core {
namespace {

constexpr float kRate = 48000.0f;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(Phantom, GainIsClampedToZeroToFour) {
  struct Case {
    float gain, stored;
  };
  // A NaN gain is stored as 0, the low end of the range, and 0.25 lies inside the range so it is
  // kept exactly.
  for (const Case& c : {Case{5.0f, 4.0f}, Case{-1.0f, 0.0f}, Case{kNan, 0.0f}, Case{0.25f, 0.25f}}) {
    SCOPED_TRACE(c.gain);
    // The constructor and set_gain must apply the same clamp.
    EXPECT_EQ(PhantomPartials(c.gain, kRate).gain(), c.stored);
    PhantomPartials phantom(1.0f, kRate);
    phantom.set_gain(c.gain);
    EXPECT_EQ(phantom.gain(), c.stored);
  }
}

TEST(Phantom, BlockerIsATwentyHertzPoleBelowOne) {
  struct Case {
    float rate, pole;
  };
  // At 48 kHz the pole is exp(-2π·20/48000) ≈ 0.99739, and at 1 kHz it is about 0.8819. At 1e9 Hz
  // the formula would give nearly 1, so the expected value is the 0.9999 cap.
  for (const Case& c : {Case{kRate, static_cast<float>(std::exp(-2.0 * std::numbers::pi * 20.0 / 48000.0))},
                        Case{1000.0f, static_cast<float>(std::exp(-2.0 * std::numbers::pi * 20.0 / 1000.0))},
                        Case{1e9f, 0.9999f}}) {
    EXPECT_FLOAT_EQ(PhantomPartials(0.1f, c.rate).dc_blocker().pole, c.pole) << c.rate;
  }
}

// The stage bounds a key's signal to +-4: with gain 0 a signal of 5 comes out as 4,
// and NaN comes out as -4.
TEST(Phantom, LimitsTheKeySignalToFour) {
  PhantomPartials phantom(0.0f, kRate);
  EXPECT_EQ(phantom.process(5.0f), 4.0f);
  EXPECT_EQ(phantom.process(-1e6f), -4.0f);
  EXPECT_EQ(phantom.process(kNan), -4.0f);
  // Infinity is clamped to +4, unlike NaN, which goes to the low end.
  EXPECT_EQ(phantom.process(std::numeric_limits<float>::infinity()), 4.0f);
  EXPECT_EQ(phantom.process(0.5f), 0.5f);
}

// The first sample from rest: d = gain c^2 (the blocker passes a step's first
// sample whole), so NaN (c = -4) gives -4 + 16 gain.
TEST(Phantom, FirstSampleAddsTheSquaredTerm) {
  PhantomPartials phantom(0.5f, kRate);
  // Gain 0.5 and c = -4 give -4 + 0.5 × 16 = 4.
  EXPECT_EQ(phantom.process(kNan), -4.0f + 8.0f);
  phantom.reset();
  // After reset the blocker starts from rest again, so 0.5 gives 0.5 + 0.5 × 0.25 = 0.625.
  EXPECT_EQ(phantom.process(0.5f), 0.5f + 0.125f);
}

// A sine of amplitude a adds gain a^2/2 at twice its frequency, and the squared
// term's DC is blocked.
TEST(Phantom, SquaredTermAddsTheSecondHarmonicWithoutDc) {
  PhantomPartials phantom(1.0f, kRate);
  const double w = 2.0 * std::numbers::pi * 1000.0 / kRate;
  double added_energy = 0.0, added_sum = 0.0;
  // One second lets the 20 Hz blocker settle before the added term is measured over the next
  // second.
  const int settle = 48000, measure = 48000;
  for (int n = 0; n < settle + measure; ++n) {
    const auto x = static_cast<float>(std::sin(w * n));
    const float added = phantom.process(x) - x;
    if (n >= settle) added_energy += static_cast<double>(added) * added, added_sum += added;
  }
  // With a = 1 and gain 1 the added term is sin² = 0.5 - 0.5 cos(2wn). The blocker removes the
  // 0.5, leaving a 2 kHz cosine of amplitude 0.5 and RMS 0.5/√2 ≈ 0.354.
  EXPECT_NEAR(std::sqrt(added_energy / measure), 0.5 / std::numbers::sqrt2, 0.005);
  EXPECT_NEAR(added_sum / measure, 0.0, 1e-4);
}

TEST(Phantom, ResetClearsTheBlocker) {
  PhantomPartials phantom(2.0f, kRate);
  // A constant input charges the blocker's state, so reset has something to clear.
  for (int n = 0; n < 100; ++n) phantom.process(1.0f);
  phantom.reset();
  EXPECT_EQ(phantom.dc_blocker().last_input, 0.0f);
  EXPECT_EQ(phantom.dc_blocker().last_output, 0.0f);
}

TEST(Phantom, StaysBoundedUnderNoiseAndExtremeInputs) {
  const auto frames = static_cast<std::size_t>(test_support::noise_seconds() * kRate);
  struct Case {
    const char* name;
    float (*shape)(std::size_t, float);
  };
  for (const Case& c : std::vector<Case>{{"0 dBFS white noise", [](std::size_t, float w) { return w; }},
                                         {"+-1e6", [](std::size_t n, float) { return n % 2 ? 1e6f : -1e6f; }},
                                         {"NaN", [](std::size_t, float) { return kNan; }}}) {
    SCOPED_TRACE(c.name);
    PhantomPartials phantom(4.0f, kRate);
    test_support::WhiteNoise noise;
    const auto report = test_support::drive(
        frames, [&](std::size_t n) { return c.shape(n, noise.next()); }, [&](float x) { return phantom.process(x); });
    EXPECT_TRUE(report.finite);
    EXPECT_LT(report.peak, 4.0 + 2.0 * 4.0 * 16.0);  // |c| + the blocker's largest swing
    // The last quarter may not be louder than 1.2 times the third quarter, so the output does not
    // grow over time.
    EXPECT_LE(report.last_quarter_rms, 1.2 * report.third_quarter_rms);
  }
}

}  // namespace
}  // namespace velmora::core
