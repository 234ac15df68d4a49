#include "core/duplex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <limits>
#include <vector>

#include "core/output_stage_support.hpp"
#include "core/phantom.hpp"

namespace velmora::core {
namespace {

constexpr float kRate = 48000.0f;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(Duplex, FrequencyIsTheStretchedHarmonicSlightlySharp) {
  struct Case {
    DuplexTuning tuning;
    float f0;
    double expected;
  };
  for (const Case& c : std::vector<Case>{
           {{4.0f, 0.0f}, 440.0f, 440.0 * 4.0 * 1.0008668},
           {{2.0f, 0.001f}, 1000.0f, 1000.0 * 2.0 * std::sqrt(1.004 / 1.001) * 1.0008668},
           {{2.0f, 3.0f}, 100.0f, 100.0 * 2.0 * std::sqrt(5.0 / 2.0) * 1.0008668},  // B limited to 1
           {{2.0f, kNan}, 100.0f, 200.0 * 1.0008668},                               // B NaN gives 0
           {{4.0f, 0.0f}, -50.0f, 0.0},
           {{4.0f, 0.0f}, kNan, 0.0},
           {{1.0f, 0.0f}, 5e6f, 1e6 * 1.0008668},
       }) {
    EXPECT_FLOAT_EQ(c.tuning.frequency_hz(c.f0), static_cast<float>(c.expected))
        << c.tuning.harmonic << " " << c.tuning.inharmonicity << " " << c.f0;
  }
}

// At 48 kHz a duplex frequency at or above 21.6 kHz is not representable: its gain
// stays 0, set_gain has no effect and the signal passes unchanged.
TEST(Duplex, FrequenciesAboveTheRepresentableRangeAreSilent) {
  const DuplexTuning tuning{2.0f, 0.0f};
  const float at_limit = 21600.0f / (2.0f * 1.0008668f);
  ASSERT_GE(tuning.frequency_hz(at_limit), 21600.0f);
  for (float f0 : {at_limit, 15000.0f}) {
    SCOPED_TRACE(f0);
    DuplexResonance duplex(tuning, f0, 0.2f, kRate);
    EXPECT_FALSE(duplex.representable());
    EXPECT_EQ(duplex.gain(), 0.0f);
    duplex.set_gain(0.5f);
    EXPECT_EQ(duplex.gain(), 0.0f);
    test_support::WhiteNoise noise;
    for (int n = 0; n < 1000; ++n) {
      const float x = noise.next();
      ASSERT_EQ(duplex.process(x), x);
    }
  }
  const DuplexResonance below(tuning, 21590.0f / (2.0f * 1.0008668f), 0.2f, kRate);
  EXPECT_TRUE(below.representable());
  EXPECT_EQ(below.gain(), 0.2f);
}

TEST(Duplex, SetGainClampsWhenRepresentable) {
  DuplexResonance duplex({4.0f, 0.0f}, 440.0f, 0.2f, kRate);
  ASSERT_TRUE(duplex.representable());
  struct Case {
    float gain, stored;
  };
  for (const Case& c : {Case{2.0f, 1.0f}, Case{-1.0f, 0.0f}, Case{kNan, 0.0f}, Case{0.3f, 0.3f}}) {
    duplex.set_gain(c.gain);
    EXPECT_EQ(duplex.gain(), c.stored) << c.gain;
  }
}

// The resonator rings at the duplex frequency with unit peak gain and is added in
// parallel: the stage's gain is |1 + gain * H| with H the two-pole section's
// response, |H| = 1 at the duplex frequency and small an octave away.
TEST(Duplex, RingsAtTheDuplexFrequency) {
  const DuplexTuning tuning{4.0f, 0.0f};
  const double centre = tuning.frequency_hz(440.0f);
  for (double frequency : {centre, centre / 2.0, centre * 2.0}) {
    SCOPED_TRACE(frequency);
    DuplexResonance duplex(tuning, 440.0f, 1.0f, kRate);
    const Resonator& r = duplex.resonator();
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequency / kRate);
    const std::complex<double> h =
        static_cast<double>(r.input_gain) /
        (1.0 - static_cast<double>(r.two_r_cos_theta) * z1 - static_cast<double>(r.neg_r_squared) * z1 * z1);
    if (frequency == centre) EXPECT_NEAR(std::abs(h), 1.0, 1e-3);
    else EXPECT_LT(std::abs(h), 0.05);
    const double measured =
        test_support::measured_gain([&](float x) { return duplex.process(x); }, frequency, kRate, 1.5);
    EXPECT_NEAR(measured, std::abs(1.0 + h), 0.01);
  }
}

TEST(Duplex, ZeroGainSkipsTheResonatorAndResetClearsIt) {
  DuplexResonance duplex({4.0f, 0.0f}, 440.0f, 0.0f, kRate);
  EXPECT_EQ(duplex.process(0.7f), 0.7f);
  EXPECT_EQ(duplex.resonator().state1, 0.0f);
  duplex.set_gain(0.2f);
  duplex.process(0.7f);
  ASSERT_NE(duplex.resonator().state1, 0.0f);
  duplex.reset();
  EXPECT_EQ(duplex.resonator().state1, 0.0f);
  EXPECT_EQ(duplex.resonator().state2, 0.0f);
}

TEST(Duplex, BlockMatchesPerSampleCalls) {
  DuplexResonance block_wise({2.0f, 0.0004f}, 1200.0f, 0.2f, kRate), sample_wise = block_wise;
  test_support::WhiteNoise noise;
  std::array<float, 128> block{};
  for (float& x : block) x = noise.next();
  auto expected = block;
  for (float& x : expected) x = sample_wise.process(x);
  block_wise.process(block);
  EXPECT_EQ(block, expected);
}

// In a voice the duplex stage follows the phantom partials, which bound its input;
// the pair stays bounded for full-scale noise, +-1e6 and NaN. On its own the
// resonance is linear: +-1e6 in stays within its peak gain.
TEST(Duplex, StaysBoundedUnderNoiseAndExtremeInputs) {
  const auto frames = static_cast<std::size_t>(test_support::noise_seconds() * kRate);
  struct Case {
    const char* name;
    std::function<float(std::size_t, float)> shape;
  };
  const DuplexTuning tuning{2.0f, 0.0004f};
  const float f0 = 1046.5f;
  const double period = kRate / tuning.frequency_hz(f0);
  const double half_period = period / 2.0;
  for (const Case& c : std::vector<Case>{
           {"0 dBFS white noise", [](std::size_t, float w) { return w; }},
           {"+-1e6 at the resonance",
            [&](std::size_t n, float) { return std::fmod(static_cast<double>(n), period) < half_period ? 1e6f : -1e6f; }},
           {"NaN", [](std::size_t, float) { return kNan; }}}) {
    SCOPED_TRACE(c.name);
    PhantomPartials phantom(4.0f, kRate);
    DuplexResonance chained(tuning, f0, 1.0f, kRate);
    test_support::WhiteNoise noise;
    const auto report = test_support::drive(
        frames, [&](std::size_t n) { return c.shape(n, noise.next()); },
        [&](float x) { return chained.process(phantom.process(x)); });
    EXPECT_TRUE(report.finite);
    EXPECT_LT(report.peak, 200.0);
    EXPECT_LE(report.last_quarter_rms, 1.2 * report.third_quarter_rms);
  }
  DuplexResonance alone(tuning, f0, 1.0f, kRate);
  const auto report = test_support::drive(
      frames, [&](std::size_t n) { return std::fmod(static_cast<double>(n), period) < half_period ? 1e6f : -1e6f; },
      [&](float x) { return alone.process(x); });
  EXPECT_TRUE(report.finite);
  EXPECT_LT(report.peak, 2.5e6);  // the square plus its fundamental (4/pi of it) at unit gain
  EXPECT_LE(report.last_quarter_rms, 1.2 * report.third_quarter_rms);
}

}  // namespace
}  // namespace velmora::core
