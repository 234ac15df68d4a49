/*
 * Checks LoopFilter, a one-pole low-pass fed by a mix of x and x[-1], and DcBlocker. It compares
 * clamped construction, analytic magnitude and phase delay, measured sines and per-sample output
 * with reference difference equations written out in the test. loop_response gives the exact
 * transfer function in double. measure recovers gain and phase delay by correlating a filtered
 * cosine over the second half of its run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>

#include "core/filter.hpp"

namespace velmora::core {
namespace {

// H(e^jw) of y = a y[-1] + (1 - a)((1 - h) x + h x[-1]).
std::complex<double> loop_response(double a, double h, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w);
  // The factor (1 - a) makes the DC gain 1: at w = 0 the response is (1 - a) / (1 - a).
  return (1.0 - a) * ((1.0 - h) + h * z1) / (1.0 - a * z1);
}

// Amplitude and phase delay of a steady sine through the filter, measured.
struct Measured {
  double gain;
  double delay;
};
// The filter is taken by value, so each measurement starts from the given state and leaves the
// caller's filter untouched.
Measured measure(LoopFilter filter, double w, int n) {
  double in_phase = 0.0;
  double quadrature = 0.0;
  for (int i = 0; i < 2 * n; ++i) {
    const float y = filter.process(static_cast<float>(std::cos(w * i)));
    // The first n samples let the transient settle. Over the second n, a sine of amplitude A
    // correlates to A n / 2, hence the 2 / n factor. Clean correlation needs an integer number of
    // cycles in n.
    if (i >= n) {
      in_phase += y * std::cos(w * i);
      quadrature += y * std::sin(w * i);
    }
  }
  return {2.0 * std::hypot(in_phase, quadrature) / n, std::atan2(quadrature, in_phase) / w};
}

TEST(LoopFilter, CreateClampsPoleAndZeroMix) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float damping, zero_mix, pole, mix;
  };
  // The pole is clamped to [0, 0.9999] and the mix to [0, 0.5]; NaN gives 0 for either.
  for (const Case c : {Case{0.3f, 0.2f, 0.3f, 0.2f}, Case{-1.0f, -1.0f, 0.0f, 0.0f}, Case{1.0f, 0.7f, 0.9999f, 0.5f},
                       Case{5.0f, 0.5f, 0.9999f, 0.5f}, Case{nan, nan, 0.0f, 0.0f}}) {
    const LoopFilter f = LoopFilter::create(c.damping, c.zero_mix);
    EXPECT_EQ(f.pole, c.pole) << c.damping;
    EXPECT_EQ(f.zero_mix, c.mix) << c.zero_mix;
    EXPECT_EQ(f.state, 0.0f);
    EXPECT_EQ(f.last_input, 0.0f);
  }
}

TEST(LoopFilter, PhaseDelayAndMagnitudeMatchTheTransferFunction) {
  for (const float pole : {0.0f, 0.05f, 0.4f, 0.9f}) {
    for (const float mix : {0.0f, 0.2f, 0.5f}) {
      const LoopFilter f = LoopFilter::create(pole, mix);
      // At DC the zero adds h samples and the pole a / (1 - a); e.g. pole 0.4 with mix 0.2 gives
      // 0.2 + 0.4 / 0.6 = 0.867.
      EXPECT_FLOAT_EQ(f.phase_delay_at_dc(), mix + pole / (1.0f - pole));
      EXPECT_EQ(f.phase_delay_at(0.0f), f.phase_delay_at_dc());
      // For 0, 1e-4 and NaN the DC form is returned exactly. At 2e-4 the exact form is used and
      // must agree within 1e-3 relative.
      EXPECT_EQ(f.phase_delay_at(1e-4f), f.phase_delay_at_dc());
      EXPECT_EQ(f.phase_delay_at(std::numeric_limits<float>::quiet_NaN()), f.phase_delay_at_dc());
      EXPECT_NEAR(f.magnitude_at(0.0), 1.0, 1e-12);
      for (const double w : {0.001, 0.05, 0.5, 1.5, 3.0}) {
        const std::complex<double> h = loop_response(f.pole, f.zero_mix, w);
        EXPECT_NEAR(f.magnitude_at(w), std::abs(h), 1e-12) << pole << " " << mix << " " << w;
        // The tolerance scales with the DC delay, because pole 0.9 alone gives 9 samples.
        EXPECT_NEAR(f.phase_delay_at(static_cast<float>(w)), -std::arg(h) / w, 2e-4 * (1.0 + f.phase_delay_at_dc()))
            << pole << " " << mix << " " << w;
      }
      // Near DC the exact form approaches the DC form.
      EXPECT_NEAR(f.phase_delay_at(2e-4f), f.phase_delay_at_dc(), 1e-3 * (1.0 + f.phase_delay_at_dc()));
    }
  }
}

TEST(LoopFilter, ProcessDelaysAndScalesASineAsStated) {
  const int n = 48000;
  for (const float pole : {0.1f, 0.6f}) {
    const LoopFilter f = LoopFilter::create(pole, 0.3f);
    for (const int cycles : {300, 3000}) {
      // Both 300 and 3000 are whole cycles in 48000 samples, as measure needs.
      const double w = kTwoPi * cycles / n;
      const Measured m = measure(f, w, n);
      EXPECT_NEAR(m.gain, f.magnitude_at(w), 1e-4) << pole << " " << cycles;
      EXPECT_NEAR(m.delay, f.phase_delay_at(static_cast<float>(w)), 1e-3) << pole << " " << cycles;
    }
  }
}

// The per-sample bodies are arranged for a short dependency chain; they must equal the
// direct forms, y = a y[-1] + (1 - a)((1 - h) x + h x[-1]) and y = p y[-1] + x - x[-1],
// to within float rounding, with every stored state flushed below 1e-25. The input
// has loud stretches and stretches far below the flush threshold.
TEST(LoopFilter, ProcessEqualsTheDirectFormWithinRounding) {
  std::mt19937 random(29);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  // Every third block of 500 samples is scaled to 1e-27, below the 1e-25 flush level, so decaying
  // states are driven across it.
  const auto input = [&](int n) { return noise(random) * ((n / 500) % 3 == 2 ? 1e-27f : 1.0f); };
  struct Case {
    float pole, zero_mix;
  };
  for (const Case c : {Case{0.0f, 0.0f}, Case{0.3f, 0.25f}, Case{0.9f, 0.5f}, Case{0.99f, 0.1f}, Case{0.9999f, 0.5f}}) {
    LoopFilter filter = LoopFilter::create(c.pole, c.zero_mix);
    float state = 0.0f, last = 0.0f;
    for (int n = 0; n < 6000; ++n) {
      const float x = input(n);
      const float y = filter.process(x);
      // The reference forms the zero mix from the previous input before updating it, then applies
      // the pole and flushes.
      const float u = c.zero_mix * last + (1.0f - c.zero_mix) * x;
      last = x;
      state = flush_denormal(c.pole * state + (1.0f - c.pole) * u);
      ASSERT_NEAR(y, state, 1e-5f * (1.0f + std::fabs(state))) << c.pole << " " << c.zero_mix << " at " << n;
      ASSERT_NEAR(filter.state, state, 1e-5f * (1.0f + std::fabs(state))) << c.pole << " " << c.zero_mix;
      ASSERT_TRUE(filter.state == 0.0f || std::fabs(filter.state) >= 1e-25f);
      ASSERT_EQ(filter.last_input, x);
    }
  }

  DcBlocker blocker;
  float in = 0.0f, out = 0.0f;
  for (int n = 0; n < 6000; ++n) {
    const float x = input(n);
    const float y = blocker.process(x);
    // The reference is the DC blocker's direct form y = 0.995 y[-1] + x - x[-1].
    out = flush_denormal(0.995f * out + x - in);
    in = x;
    ASSERT_NEAR(y, out, 1e-5f * (1.0f + std::fabs(out))) << n;
    ASSERT_NEAR(blocker.last_output, out, 1e-5f * (1.0f + std::fabs(out))) << n;
    ASSERT_TRUE(blocker.last_output == 0.0f || std::fabs(blocker.last_output) >= 1e-25f);
    ASSERT_EQ(blocker.last_input, x);
  }
}

TEST(LoopFilter, StateIsFlushedAndResets) {
  LoopFilter f = LoopFilter::create(0.5f, 0.0f);
  f.process(1.0f);
  for (int i = 0; i < 200; ++i) f.process(0.0f);
  // 0.5^200 is about 6e-61.
  EXPECT_EQ(f.state, 0.0f);  // 0.5^200 is far below 1e-25
  f.process(1.0f);
  f.reset();
  EXPECT_EQ(f.state, 0.0f);
  EXPECT_EQ(f.last_input, 0.0f);
}

TEST(DcBlocker, RemovesAConstantAndPassesAChange) {
  DcBlocker blocker;
  EXPECT_EQ(blocker.pole, 0.995f);
  // The first step outputs 1 - 0 + 0.995 * 0, so a step passes whole. Afterwards x - x[-1] is 0
  // and the output shrinks by 0.995 each sample.
  EXPECT_EQ(blocker.process(1.0f), 1.0f);
  float y = 0.0f;
  for (int i = 0; i < 20000; ++i) y = blocker.process(1.0f);
  EXPECT_LT(std::fabs(y), 1e-4f);  // down by 80 dB (rounding of x - x[-1] keeps a trace)
  blocker.reset();
  EXPECT_EQ(blocker.last_input, 0.0f);
  EXPECT_EQ(blocker.last_output, 0.0f);
}

}  // namespace
}  // namespace velmora::core
