#include "core/radiation.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "core/output_stage_support.hpp"

namespace velmora::core {
namespace {

using test_support::to_db;

constexpr float kRate = 48000.0f;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Every section hits its design value at its own frequency.
TEST(Radiation, SectionsFollowTheirDesigns) {
  const RadiationChannel channel(kRate);
  const auto& s = channel.sections();
  struct Case {
    std::string name;
    std::size_t section;
    double frequency, expected_db;
  };
  for (const Case& c : std::vector<Case>{
           {"62 Hz high-pass, Q 1/sqrt(2)", 0, 62.0, -3.0103},
           {"85 Hz high-pass, Q 4.5", 1, 85.0, to_db(4.5)},
           {"128 Hz bell", 2, 128.0, 7.0},
           {"560 Hz bell", 3, 560.0, -3.5},
           {"950 Hz shelf mid-point", 4, 950.0, 5.0},
           {"shelf at Nyquist", 4, 24000.0, 10.0},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(to_db(s[c.section].magnitude_at(c.frequency, kRate)), c.expected_db, 0.01);
  }
}

// The sections are exactly the table's designs, in series order: the lowest
// high-pass at k = sqrt(2), the shelf at the rounded Q 0.7071.
TEST(Radiation, SectionsAreTheTableDesignsInOrder) {
  const RadiationChannel channel(kRate);
  const std::array<StateVariableFilter, kRadiationSections> designs = {
      StateVariableFilter::highpass(62.0f, 0.70710678f, kRate),
      StateVariableFilter::highpass(85.0f, 4.5f, kRate),
      StateVariableFilter::bell(128.0f, 4.0f, 7.0f, kRate),
      StateVariableFilter::bell(560.0f, 1.2f, -3.5f, kRate),
      StateVariableFilter::high_shelf(950.0f, 0.7071f, 10.0f, kRate),
  };
  for (std::size_t i = 0; i < kRadiationSections; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(channel.sections()[i].feedback(), designs[i].feedback());
    EXPECT_EQ(channel.sections()[i].mix(), designs[i].mix());
  }
  EXPECT_FLOAT_EQ(channel.sections()[0].mix()[1], -std::numbers::sqrt2_v<float>);
  // Shelf: m1 = k A (1 - A) with k = 1/0.7071 and A = 10^(10/40).
  const double a = std::pow(10.0, 0.25);
  EXPECT_FLOAT_EQ(channel.sections()[4].mix()[1], static_cast<float>(a * (1.0 - a) / 0.7071));
}

// The chain's response measured at the output agrees with the product of the
// sections, and has the radiation's shape: a steep bass cut, the 128 Hz lift and
// the +10 dB treble.
TEST(Radiation, ChainResponseMeasuredAtTheOutput) {
  struct Case {
    double frequency, low_db, high_db;
  };
  for (const Case& c : {Case{20.0, -60.0, -25.0}, Case{128.0, 5.0, 12.0}, Case{560.0, -3.0, 3.0},
                        Case{4000.0, 9.0, 10.5}, Case{12000.0, 9.5, 10.5}}) {
    SCOPED_TRACE(c.frequency);
    RadiationChannel channel(kRate);
    const double designed = to_db(channel.magnitude_at(c.frequency, kRate));
    EXPECT_GT(designed, c.low_db);
    EXPECT_LT(designed, c.high_db);
    const double measured =
        to_db(test_support::measured_gain([&](float x) { return channel.process(x); }, c.frequency, kRate, 1.0));
    EXPECT_NEAR(measured, designed, 0.05);
  }
}

TEST(Radiation, NanInputIsSilenceAndLargeInputsAreBounded) {
  // A NaN sample acts exactly as a 0 sample; inputs beyond +-1e6 act as +-1e6.
  RadiationChannel reference(kRate), tested(kRate);
  test_support::WhiteNoise noise;
  for (int n = 0; n < 2000; ++n) {
    const float x = 1e6f * noise.next();
    float reference_in = x, tested_in = x;
    if (n % 97 == 5) reference_in = 0.0f, tested_in = kNan;
    if (n % 101 == 7) reference_in = 1e6f, tested_in = kInf;
    if (n % 103 == 9) reference_in = -1e6f, tested_in = -3e9f;
    ASSERT_EQ(tested.process(tested_in), reference.process(reference_in)) << n;
  }
}

TEST(Radiation, StereoBlockMatchesPerSampleCalls) {
  Radiation block_wise(kRate), sample_wise(kRate);
  test_support::WhiteNoise noise;
  std::array<float, 128> left{}, right{};
  for (int b = 0; b < 4; ++b) {
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = noise.next(), right[i] = 0.5f * noise.next();
    auto expected_left = left, expected_right = right;
    for (std::size_t i = 0; i < left.size(); ++i)
      std::tie(expected_left[i], expected_right[i]) = sample_wise.process(left[i], right[i]);
    block_wise.process(left, right);
    ASSERT_EQ(left, expected_left);
    ASSERT_EQ(right, expected_right);
  }
}

// Full-scale white noise, and the largest and non-finite inputs, leave the filter
// bounded: no NaN, no growth, and silence afterwards decays to exact zeros.
TEST(Radiation, StaysBoundedUnderNoiseAndExtremeInputs) {
  const auto frames = static_cast<std::size_t>(test_support::noise_seconds() * kRate);
  struct Case {
    std::string name;
    float scale;
    float (*shape)(std::size_t, float);
    double peak_limit;
  };
  const std::vector<Case> cases = {
      {"0 dBFS white noise", 1.0f, [](std::size_t, float w) { return w; }, 20.0},
      {"+-1e6 square wave", 1e6f, [](std::size_t n, float) { return (n / 300) % 2 ? 1.0f : -1.0f; }, 2e7},
      {"NaN and infinities", 1.0f,
       [](std::size_t n, float w) { return n % 3 == 0 ? kNan : (n % 3 == 1 ? kInf * w : -kInf); }, 2e7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RadiationChannel channel(kRate);
    test_support::WhiteNoise noise;
    const auto report = test_support::drive(
        frames, [&](std::size_t n) { return c.scale * c.shape(n, noise.next()); },
        [&](float x) { return channel.process(x); });
    EXPECT_TRUE(report.finite);
    EXPECT_LT(report.peak, c.peak_limit);
    EXPECT_LT(report.last_quarter_rms, 1.2 * report.third_quarter_rms);
    // Five seconds of silence bring every state down to an exact zero.
    float y = 1.0f;
    for (int n = 0; n < 240000; ++n) y = channel.process(0.0f);
    EXPECT_EQ(y, 0.0f);
    for (const auto& section : channel.sections()) {
      EXPECT_EQ(section.band_state(), 0.0f);
      EXPECT_EQ(section.low_state(), 0.0f);
    }
  }
}

}  // namespace
}  // namespace velmora::core
