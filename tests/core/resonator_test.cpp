/*
 * Checks Resonator, a two-pole filter whose coefficients create derives from a frequency, a decay
 * time, a gain and a sample rate, clamping each of them. The plain form, process, is normalised so
 * that a sine at the resonance comes out at the requested gain. process_bandpass gives the plain
 * output minus its value two samples earlier and is rescaled by bandpass_normaliser. The tests
 * compare coefficients against 64-bit references, measure steady sine gains and impulse decay
 * times, and drive noise and ±1e6 inputs to check that the output stays finite and does not grow.
 */
#include "core/resonator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "core/board_measure.hpp"

namespace velmora::core {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct CoefficientCase {
  const char* name;
  float frequency, decay, gain, rate;
  double expected_frequency, expected_r, expected_gain;
};

// Reference coefficients in 64-bit from the stated pole radius, angle and gain.
void expect_coefficients(const Resonator& r, double f, double radius, double gain, double rate) {
  // θ is the pole angle in radians per sample; the pole pair sits at radius · e^{±iθ}.
  const double theta = 2.0 * std::numbers::pi * f / rate;
  // peak is the reciprocal of the unscaled response at θ, (1 - r)|1 - r e^{2iθ}|. Setting
  // input_gain = gain × peak therefore makes the resonance peak equal the requested gain.
  const double peak = (1.0 - radius) * std::hypot(1.0 - radius * std::cos(2 * theta), radius * std::sin(2 * theta));
  EXPECT_NEAR(r.two_r_cos_theta, 2.0 * radius * std::cos(theta), 1e-5);
  EXPECT_NEAR(r.neg_r_squared, -radius * radius, 1e-5);
  // The tolerance is 1e-6 absolute plus 1e-4 relative, so the silent cases with gain 0 need
  // input_gain within 1e-6 of zero.
  EXPECT_NEAR(r.input_gain, gain * peak, 1e-6 + 1e-4 * gain * peak);
  // create must return a resonator at rest.
  EXPECT_EQ(r.state1, 0.0f);
  EXPECT_EQ(r.state2, 0.0f);
}

TEST(Resonator, CreateClampsEveryParameter) {
  // The pole radius is r = exp(-1/(decay · rate)); for 0.05 s at 48 kHz that is exp(-1/2400) ≈
  // 0.99958.
  const double r_half = std::exp(-1.0 / (0.05 * 48000.0));
  // The shortest decay, 1e-4 s, spans only 4.8 samples, giving r = exp(-1/4.8) ≈ 0.812.
  const double r_min_decay = std::exp(-1.0 / (1e-4 * 48000.0));
  // A decay of 0.5 s would give exp(-1/24000) ≈ 0.99996, which is above the 0.9999 cap, so it is
  // clamped like the longer decays. At 40 kHz, 0.45 fs is 18 kHz: there the gain drops to 0, but
  // the frequency and radius are still stored.
  const CoefficientCase cases[] = {
      {"plain", 440.0f, 0.05f, 1.0f, 48000.0f, 440.0, r_half, 1.0},
      {"NaN decay is 1e-4 s", 440.0f, kNaN, 1.0f, 48000.0f, 440.0, r_min_decay, 1.0},
      {"zero decay is 1e-4 s", 440.0f, 0.0f, 1.0f, 48000.0f, 440.0, r_min_decay, 1.0},
      {"0.5 s at 48 kHz already exceeds r = 0.9999", 440.0f, 0.5f, 1.0f, 48000.0f, 440.0, 0.9999, 1.0},
      {"long decay stops at r = 0.9999", 440.0f, 1e9f, 1.0f, 48000.0f, 440.0, 0.9999, 1.0},
      {"infinite decay stops at r = 0.9999", 440.0f, std::numeric_limits<float>::infinity(), 1.0f, 48000.0f, 440.0,
       0.9999, 1.0},
      {"NaN frequency is 1 Hz", kNaN, 0.05f, 1.0f, 48000.0f, 1.0, r_half, 1.0},
      {"low frequency is 1 Hz", -50.0f, 0.05f, 1.0f, 48000.0f, 1.0, r_half, 1.0},
      {"high frequency is 20 kHz", 30000.0f, 0.05f, 1.0f, 48000.0f, 20000.0, r_half, 1.0},
      {"gain limited to 4", 440.0f, 0.05f, 10.0f, 48000.0f, 440.0, r_half, 4.0},
      {"negative gain is silent", 440.0f, 0.05f, -1.0f, 48000.0f, 440.0, r_half, 0.0},
      {"NaN gain is silent", 440.0f, 0.05f, kNaN, 48000.0f, 440.0, r_half, 0.0},
      {"at 0.45 fs is silent", 18000.0f, 0.05f, 1.0f, 40000.0f, 18000.0, std::exp(-1.0 / (0.05 * 40000.0)), 0.0},
      {"just below 0.45 fs sounds", 17990.0f, 0.05f, 1.0f, 40000.0f, 17990.0, std::exp(-1.0 / (0.05 * 40000.0)), 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_coefficients(Resonator::create(c.frequency, c.decay, c.gain, c.rate), c.expected_frequency, c.expected_r,
                        c.expected_gain, c.rate);
  }
  // 0.45 × 48000 = 21600, so the limit is strict: 21599 Hz fits and 21600 Hz does not.
  EXPECT_TRUE(resonance_fits_rate(21599.0f, 48000.0f));
  EXPECT_FALSE(resonance_fits_rate(21600.0f, 48000.0f));
}

// Steady-state amplitude of the output for a sine at f.
double sine_amplitude(Resonator r, double f, double rate, bool bandpass) {
  // The input lasts three seconds, and the peak is taken only over the second half so that the
  // onset transient has died away.
  const std::size_t n = static_cast<std::size_t>(rate * 3.0);
  double peak = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / rate));
    const float y = bandpass ? r.process_bandpass(x) : r.process(x);
    if (i > n / 2) peak = std::max(peak, std::fabs(static_cast<double>(y)));
  }
  return peak;
}

TEST(Resonator, ResonanceHasTheRequestedGain) {
  for (double f : {60.0, 440.0, 3000.0}) {
    for (float gain : {0.05f, 1.0f, 3.0f}) {
      SCOPED_TRACE(f);
      const Resonator r = Resonator::create(static_cast<float>(f), 0.2f, gain, 48000.0f);
      // Each frequency and gain must land within 1% of the requested peak.
      EXPECT_NEAR(sine_amplitude(r, f, 48000.0, false), gain, 0.01 * gain);
      // The band-pass form, rescaled by its normaliser, keeps the peak gain.
      EXPECT_NEAR(sine_amplitude(r, f, 48000.0, true) * r.bandpass_normaliser(), gain, 0.01 * gain);
    }
  }
}

TEST(Resonator, BandpassNormaliserCases) {
  const Resonator r = Resonator::create(1000.0f, 0.1f, 1.0f, 48000.0f);
  const double theta = 2.0 * std::numbers::pi * 1000.0 / 48000.0;
  // At 1000 Hz and 48 kHz, θ ≈ 0.1309, and the normaliser is close to 1/(2 sin θ) ≈ 3.83.
  EXPECT_NEAR(r.bandpass_normaliser(), 1.0 / (2.0 * std::sin(theta)), 1e-3);

  Resonator silent;  // r = 0: c is taken as 1, the floor applies
  // The 1.3e-4 floor caps the normaliser at about 7692.
  EXPECT_FLOAT_EQ(silent.bandpass_normaliser(), 1.0f / 1.3e-4f);
  Resonator nan_pole;
  nan_pole.two_r_cos_theta = kNaN;
  nan_pole.neg_r_squared = -0.25f;  // NaN cosine is taken as -1
  EXPECT_FLOAT_EQ(nan_pole.bandpass_normaliser(), 1.0f / 1.3e-4f);
  Resonator beyond;
  beyond.two_r_cos_theta = 5.0f;  // cosine clamped to 1
  beyond.neg_r_squared = -0.25f;
  EXPECT_FLOAT_EQ(beyond.bandpass_normaliser(), 1.0f / 1.3e-4f);
}

TEST(Resonator, BandpassIsDifferenceTwoSamplesApart) {
  Resonator plain = Resonator::create(300.0f, 0.05f, 1.0f, 48000.0f);
  // The copy shares the coefficients and the zero state, so both forms run the same recursion.
  Resonator band = plain;
  testing::WhiteNoise noise;
  float y1 = 0.0f, y2 = 0.0f;
  for (int i = 0; i < 1000; ++i) {
    const float x = noise();
    const float y = plain.process(x);
    // The equality is exact: the band-pass output is the plain output minus the plain output two
    // samples back.
    EXPECT_EQ(band.process_bandpass(x), y - y2) << i;
    y2 = y1;
    y1 = y;
  }
  band.reset();
  EXPECT_EQ(band.state1, 0.0f);
  EXPECT_EQ(band.state2, 0.0f);
}

TEST(Resonator, TinyStatesAreFlushed) {
  // A 1 ms decay at 100 Hz gives r = exp(-1/48) ≈ 0.979, so the state falls quickly toward the
  // subnormal range.
  Resonator r = Resonator::create(100.0f, 0.001f, 1.0f, 48000.0f);
  r.process(1.0f);
  for (int i = 0; i < 100000 && r.state1 != 0.0f; ++i) {
    r.process(0.0f);
    if (r.state1 != 0.0f) {
      // Any state that is still nonzero must be at least 1e-25 in size; smaller values must
      // already have been set to 0.
      ASSERT_GE(std::fabs(r.state1), 1e-25f);
    }
  }
  EXPECT_EQ(r.state1, 0.0f);
}

TEST(Resonator, ImpulseResponseDecaysAtItsT60) {
  const double rate = 48000.0;
  for (auto [f, d] : {std::pair{52.0f, 0.1224f}, {440.0f, 0.05f}, {2000.0f, 0.01f}, {6280.0f, 0.0015f}}) {
    SCOPED_TRACE(f);
    Resonator r = Resonator::create(f, d, 1.0f, static_cast<float>(rate));
    // Ten decay times cover the 6.9 needed for a 60 dB fall.
    std::vector<float> ir(static_cast<std::size_t>(d * 10.0 * rate));
    for (std::size_t i = 0; i < ir.size(); ++i) ir[i] = r.process(i == 0 ? 1.0f : 0.0f);
    // The envelope falls as e^{-t/d}, and 60 dB is a factor of 1000, so T60 = d ln 1000 ≈ 6.91 d.
    // For 0.05 s that is about 0.345 s.
    const double expected = d * std::log(1000.0);
    EXPECT_NEAR(testing::t60_of(ir, rate), expected, 0.1 * expected);
  }
}

TEST(Resonator, StaysBoundedUnderNoiseAndHugeInputs) {
  const double rate = 48000.0;
  for (float f : {30.0f, 1000.0f, 15000.0f}) {
    SCOPED_TRACE(f);
    Resonator r = Resonator::create(f, 10.0f, 1.0f, static_cast<float>(rate));  // r = 0.9999
    testing::WhiteNoise noise;
    std::vector<float> out(static_cast<std::size_t>(testing::endurance_seconds(10.0) * rate));
    for (float& y : out) y = r.process(noise());
    ASSERT_TRUE(testing::all_finite(out));
    // second holds rate/2 samples. The first window runs from sample 4800 to sample 24000, and the
    // last window is the final 24000 samples.
    const std::size_t second = static_cast<std::size_t>(rate) / 2;
    const double first = testing::rms(out, second / 5, second);
    const double last = testing::rms(out, out.size() - second, out.size());
    EXPECT_LT(last, 2.0 * first);

    for (float level : {1e6f, -1e6f}) {
      Resonator big = Resonator::create(f, 10.0f, 1.0f, static_cast<float>(rate));
      float worst = 0.0f;
      // Alternating ±level drives the filter at Nyquist, and the next loop's steady level drives
      // it at DC.
      for (int i = 0; i < 48000; ++i) worst = std::max(worst, std::fabs(big.process((i & 1) ? level : -level)));
      for (int i = 0; i < 48000; ++i) worst = std::max(worst, std::fabs(big.process(level)));
      EXPECT_TRUE(std::isfinite(worst));
      // Unit peak gain: a steady input of 1e6 cannot come out much larger than that.
      EXPECT_LT(worst, 1e6f * 1e3f);
    }
  }
}

}  // namespace
}  // namespace velmora::core
