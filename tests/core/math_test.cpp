/*
 * Checks scalar helpers and a unit type. flush_denormal zeroes magnitudes below 1e-25 and passes
 * infinities and NaN through. clamp_or_low sends NaN to the lower bound. allpass_phase_delay tends
 * to (1 - c)/(1 + c) at zero frequency. Hz::create accepts only finite positive values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/math.hpp"
#include "core/units.hpp"

namespace velmora::core {
namespace {

TEST(Math, FlushDenormalZeroesOnlyBelowThreshold) {
  // The sign does not matter: both ±9e-26 lie below the threshold.
  EXPECT_EQ(flush_denormal(9e-26f), 0.0f);
  EXPECT_EQ(flush_denormal(-9e-26f), 0.0f);
  EXPECT_EQ(flush_denormal(2e-25f), 2e-25f);
  EXPECT_EQ(flush_denormal(-1.0f), -1.0f);
}

TEST(Math, ClampOrLowSendsNanToLow) {
  EXPECT_EQ(clamp_or_low(std::numeric_limits<float>::quiet_NaN(), 0.05f, 0.95f), 0.05f);
  EXPECT_EQ(clamp_or_low(2.0f, 0.0f, 1.0f), 1.0f);
  EXPECT_EQ(clamp_or_low(-2.0f, 0.0f, 1.0f), 0.0f);
}

TEST(Math, AllpassPhaseDelayMatchesDcFormNearZero) {
  for (float c : {-0.9f, -0.5f, 0.0f, 0.3f}) {
    // For example, c = 0.3 gives 0.7/1.3, about 0.538.
    EXPECT_NEAR(allpass_phase_delay(1e-3f, c), (1.0f - c) / (1.0f + c), 1e-3f) << c;
    EXPECT_FLOAT_EQ(allpass_phase_delay(0.0f, c), (1.0f - c) / (1.0f + c));
  }
}

TEST(Units, HzAcceptsOnlyFinitePositive) {
  EXPECT_TRUE(Hz::create(440.0f).has_value());
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    auto hz = Hz::create(bad);
    ASSERT_FALSE(hz.has_value());
    ASSERT_TRUE(hz.error().is<ParamError::Frequency>());
  }
}

}  // namespace
}  // namespace velmora::core

namespace velmora::core {
namespace {

TEST(Math, FlushDenormalKeepsNansAndInfinities) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(flush_denormal(inf), inf);
  EXPECT_EQ(flush_denormal(-inf), -inf);
  EXPECT_TRUE(std::isnan(flush_denormal(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_EQ(flush_denormal(std::numeric_limits<float>::denorm_min()), 0.0f);
  // nextafter gives the largest float below 1e-25. It is flushed while 1e-25 itself is kept, so
  // the threshold excludes its own value.
  EXPECT_EQ(flush_denormal(std::nextafter(1e-25f, 0.0f)), 0.0f);
  EXPECT_EQ(flush_denormal(1e-25f), 1e-25f);
}

}  // namespace
}  // namespace velmora::core
