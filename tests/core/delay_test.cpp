#include "core/delay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace velmora::core {
namespace {

TEST(DelayLine, CapacityRoundsUpToAPowerOfTwo) {
  struct Case {
    std::size_t asked, length;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{5, 8}, Case{119, 128}, Case{128, 128}, Case{129, 256}}) {
    const DelayLine line = DelayLine::with_capacity(c.asked);
    EXPECT_EQ(line.size(), c.length) << c.asked;
    EXPECT_EQ(line.max_delay(), c.length - 1) << c.asked;
    for (float x : line.samples()) EXPECT_EQ(x, 0.0f);
  }
}

TEST(DelayLine, WriteAdvancesThenStoresAndReadLooksBack) {
  DelayLine line = DelayLine::with_capacity(8);
  EXPECT_EQ(line.write_index(), 0u);
  line.write(1.0f);
  EXPECT_EQ(line.write_index(), 1u);  // the index advances before the store
  EXPECT_EQ(line.samples()[1], 1.0f);
  // Twenty writes wrap the eight-sample buffer more than twice.
  for (int i = 2; i <= 20; ++i) line.write(static_cast<float>(i));
  EXPECT_EQ(line.write_index(), 20u & 7u);
  for (std::size_t d = 0; d < 8; ++d) EXPECT_EQ(line.read(d), static_cast<float>(20 - d)) << d;
  EXPECT_EQ(line.read(8), 20.0f);  // a delay of the full length wraps to the newest sample
  line.at(2) += 0.5f;
  EXPECT_EQ(line.read(2), 18.5f);
}

TEST(FractionalAllpass, CoefficientFollowsTheFractionAndClamps) {
  EXPECT_FLOAT_EQ(fractional_allpass_eta(3.0f), 0.9999f);  // f = 0 gives eta 1, clamped
  EXPECT_FLOAT_EQ(fractional_allpass_eta(7.5f), 1.0f / 3.0f);
  EXPECT_NEAR(fractional_allpass_eta(2.999f), 0.001f / 1.999f, 1e-5f);
  EXPECT_EQ(fractional_allpass_eta(std::numeric_limits<float>::quiet_NaN()), -0.9999f);
  // The all-pass's phase delay at DC is the fraction itself.
  for (float d : {0.1f, 2.25f, 10.5f, 63.9f}) {
    const float eta = fractional_allpass_eta(d);
    EXPECT_NEAR((1.0f - eta) / (1.0f + eta), d - std::floor(d), 1e-4f) << d;
  }
}

TEST(FractionalAllpass, PhaseDelayAddsTheIntegerPartAndClampsTheDelay) {
  const DelayLine line = DelayLine::with_capacity(64);
  EXPECT_NEAR(line.allpass_read_phase_delay(10.3f, 1e-6f), 10.3f, 1e-4f);
  const float omega = 0.3f;
  EXPECT_FLOAT_EQ(line.allpass_read_phase_delay(10.3f, omega),
                  10.0f + allpass_phase_delay(omega, fractional_allpass_eta(10.3f)));
  EXPECT_FLOAT_EQ(line.allpass_read_phase_delay(1000.0f, omega), line.allpass_read_phase_delay(63.0f, omega));
  EXPECT_FLOAT_EQ(line.allpass_read_phase_delay(-5.0f, omega), line.allpass_read_phase_delay(0.0f, omega));
}

// A sinusoid read through the fractional all-pass comes out with unit amplitude and
// the phase delay the line reports.
TEST(FractionalAllpass, SinusoidKeepsItsAmplitudeAndIsDelayedAsReported) {
  for (const float d : {2.0f, 5.25f, 17.5f, 30.9f}) {
    // Whole numbers of cycles over the measured stretch, so the sums are exact.
    for (const int cycles_measured : {160, 1280, 3820}) {
      const double omega = 2.0 * std::numbers::pi * cycles_measured / 20000.0;
      DelayLine line = DelayLine::with_capacity(64);
      double in_re = 0.0, in_im = 0.0, out_re = 0.0, out_im = 0.0, out_energy = 0.0;
      const int settle = 2000, length = 20000;
      for (int n = 0; n < settle + length; ++n) {
        const double x = std::sin(omega * n);
        line.write(static_cast<float>(x));
        const double y = line.read_allpass(d);
        if (n >= settle) {
          in_re += x * std::cos(omega * n);
          in_im += x * std::sin(omega * n);
          out_re += y * std::cos(omega * n);
          out_im += y * std::sin(omega * n);
          out_energy += y * y;
        }
      }
      const double lag = std::remainder(std::atan2(out_im, out_re) - std::atan2(in_im, in_re), 2.0 * std::numbers::pi);
      const double reported = line.allpass_read_phase_delay(d, static_cast<float>(omega));
      // The measured lag is known modulo one cycle.
      const double cycles = std::round((reported * omega - lag) / (2.0 * std::numbers::pi));
      EXPECT_NEAR((lag + cycles * 2.0 * std::numbers::pi) / omega, reported, 2e-3) << d << " " << omega;
      EXPECT_NEAR(std::sqrt(2.0 * out_energy / length), 1.0, 2e-3) << d << " " << omega;
    }
  }
}

TEST(FractionalAllpass, ReadClampsTheDelayAndKeepsItsState) {
  DelayLine line = DelayLine::with_capacity(16);
  for (int i = 0; i < 40; ++i) line.write(1.0f);
  // A constant input passes unchanged at any delay (the all-pass has unit DC gain).
  for (int i = 0; i < 50; ++i) line.read_allpass(6.4f);
  EXPECT_NEAR(line.read_allpass(6.4f), 1.0f, 1e-5f);
  EXPECT_NEAR(line.allpass_state(), 1.0f, 1e-5f);
  EXPECT_TRUE(std::isfinite(line.read_allpass(1e9f)));
  EXPECT_TRUE(std::isfinite(line.read_allpass(std::numeric_limits<float>::quiet_NaN())));
  line.clear();
  EXPECT_EQ(line.write_index(), 0u);
  EXPECT_EQ(line.allpass_state(), 0.0f);
  for (float x : line.samples()) EXPECT_EQ(x, 0.0f);
}

TEST(FractionalAllpass, TinyStatesAreFlushed) {
  DelayLine line = DelayLine::with_capacity(8);
  line.write(1e-30f);
  line.write(1e-30f);
  line.write(1e-30f);
  // The stored state is flushed; what is passed on may keep its tiny value.
  EXPECT_LT(std::fabs(line.read_allpass(1.5f)), 1e-25f);
  EXPECT_EQ(line.allpass_state(), 0.0f);
}

TEST(DelayLine, CopiesAreDeep) {
  DelayLine a = DelayLine::with_capacity(8);
  a.write(1.0f);
  DelayLine b = a;
  b.write(2.0f);
  b.at(1) = 5.0f;
  EXPECT_EQ(a.read(0), 1.0f);
  EXPECT_EQ(b.read(1), 5.0f);
}

}  // namespace
}  // namespace velmora::core
