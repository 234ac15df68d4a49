/*
 * Checks the ten-band tone correction at 48 kHz. Each test builds a ToneCorrection, sets bands
 * through set_band or the gains-array constructor, and then checks one of three things: the stored
 * gains, the per-channel bell designs exposed by left() and right(), or the output of process
 * measured with the test_support helpers. Gains are bounded to ±24 dB, and NaN becomes 0. Band
 * indices past the last band change nothing. A flat setting passes samples through bit for bit.
 * Block processing must match per-sample calls exactly. The last test runs the correction behind
 * Radiation, under extreme and NaN inputs.
 */
#include "core/tone.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "core/output_stage_support.hpp"
#include "core/radiation.hpp"

namespace velmora::core {
namespace {

using test_support::to_db;

constexpr float kRate = 48000.0f;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Each centre doubles the one before it, starting from 31.25 Hz. For example, i = 4 gives 31.25 ×
// 16 = 500 Hz, which is why the later tests probe band 4 at 500 Hz.
TEST(Tone, BandCentresAreOctavesFrom31Hz) {
  const std::array<float, kToneBandCount> expected = {31.25f, 62.5f, 125.0f,  250.0f,  500.0f,
                                                      1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f};
  // The comparison is exact. 31.25 times a power of two is representable in float, so any rounding
  // in band_centre_hz would fail here.
  for (std::size_t i = 0; i < kToneBandCount; ++i) EXPECT_EQ(tone::band_centre_hz(i), expected[i]) << i;
}

// Each gain is checked three ways: the free function, the gain the object stores, and the
// magnitude of the band's bell at its centre in both channels.
TEST(Tone, GainsAreBoundedToTwentyFourDecibels) {
  struct Case {
    float db, bounded;
  };
  // Out-of-range and infinite values clamp to ±24 dB, NaN becomes 0 dB, and in-range values such
  // as -6.5 dB pass through unchanged.
  for (const Case& c : {Case{30.0f, 24.0f}, Case{-30.0f, -24.0f}, Case{kNan, 0.0f}, Case{-6.5f, -6.5f},
                        Case{std::numeric_limits<float>::infinity(), 24.0f}}) {
    SCOPED_TRACE(c.db);
    EXPECT_EQ(tone::bounded_gain(c.db), c.bounded);
    ToneCorrection tone(kRate);
    tone.set_band(4, c.db);
    EXPECT_EQ(tone.gains_db()[4], c.bounded);
    // The stored value is also the applied one: the band's gain at its centre.
    EXPECT_NEAR(to_db(tone.left().bells()[4].magnitude_at(500.0, kRate)), c.bounded, 0.01);
    EXPECT_NEAR(to_db(tone.right().bells()[4].magnitude_at(500.0, kRate)), c.bounded, 0.01);
  }
  // The constructor that takes a whole gain array bounds each entry the same way set_band does.
  // Here band 0 (+30) becomes +24, band 1 (-30) becomes -24, and band 2 (NaN) becomes 0.
  const ToneCorrection built({30.0f, -30.0f, kNan, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, kRate);
  EXPECT_EQ(built.gains_db()[0], 24.0f);
  EXPECT_EQ(built.gains_db()[1], -24.0f);
  EXPECT_EQ(built.gains_db()[2], 0.0f);
  EXPECT_EQ(built.gains_db()[3], 3.0f);
  EXPECT_NEAR(to_db(built.left().bells()[0].magnitude_at(31.25, kRate)), 24.0, 0.01);
  EXPECT_NEAR(to_db(built.right().bells()[1].magnitude_at(62.5, kRate)), -24.0, 0.01);
}

// Band 6 is centred on 2000 Hz. The +30 dB request must come out as +24 dB at the output, measured
// through process, not only in the stored design.
TEST(Tone, PlusThirtyIsAppliedAsPlusTwentyFourMeasuredAtTheOutput) {
  ToneCorrection tone(kRate);
  tone.set_band(6, 30.0f);
  const double measured = to_db(test_support::measured_gain(
      [&](float x) { return tone.process(x, x).first; }, 2000.0, kRate));
  EXPECT_NEAR(measured, 24.0, 0.05);
}

// There are ten bands, so indices 10 and 1000 lie past the last one. They must change neither the
// gains nor a single output sample. The right channel gets -x so that a swapped or shared channel
// would also show.
TEST(Tone, BandTenIsIgnored) {
  ToneCorrection changed(kRate), untouched(kRate);
  changed.set_band(10, 12.0f);
  changed.set_band(1000, 12.0f);
  EXPECT_EQ(changed.gains_db(), untouched.gains_db());
  test_support::WhiteNoise noise;
  for (int n = 0; n < 2000; ++n) {
    const float x = noise.next();
    ASSERT_EQ(changed.process(x, -x), untouched.process(x, -x));
  }
}

// An all-zero setting must be bit-exact, not merely close. The right channel is fed 0.5x so that a
// channel mix-up shows.
TEST(Tone, FlatToneIsExactlyTransparent) {
  ToneCorrection tone(kRate);
  test_support::WhiteNoise noise;
  for (int n = 0; n < 2000; ++n) {
    const float x = noise.next();
    ASSERT_EQ(tone.process(x, 0.5f * x), std::make_pair(x, 0.5f * x));
  }
}

// Each band, set alone, has its gain at its centre; the response measured at the
// output matches the design.
TEST(Tone, EachBandHitsItsGainAtItsCentre) {
  // These bands span the range from 31.25 Hz up to 16 kHz. The top centre is still below the 24
  // kHz Nyquist limit at this rate.
  for (std::size_t band : {0u, 3u, 5u, 8u, 9u}) {
    for (float db : {-12.0f, 9.0f}) {
      SCOPED_TRACE(testing::Message() << "band " << band << " at " << db << " dB");
      ToneCorrection tone(kRate);
      tone.set_band(band, db);
      const double centre = tone::band_centre_hz(band);
      // The design is checked on the left channel, and the output below is measured on the right
      // channel (process(0, x).second), so both channels are covered.
      EXPECT_NEAR(to_db(tone.left().magnitude_at(centre, kRate)), db, 0.01);
      const double measured = to_db(test_support::measured_gain(
          [&](float x) { return tone.process(0.0f, x).second; }, centre, kRate, 1.0));
      EXPECT_NEAR(measured, db, 0.05);
    }
  }
}

// Retuning a band keeps the running states of both channels, so a sweep does not
// click; the new design is the band's bell at the new gain.
TEST(Tone, SetBandRetunesInPlace) {
  ToneCorrection tone(kRate);
  test_support::WhiteNoise noise;
  // Running 1000 noise samples first makes the filter states nonzero. Without this, the state
  // comparisons after retuning would pass trivially.
  for (int n = 0; n < 1000; ++n) tone.process(noise.next(), noise.next());
  const auto left_before = tone.left().bells()[2];
  const auto right_before = tone.right().bells()[2];
  tone.set_band(2, -9.0f);
  const auto& left = tone.left().bells()[2];
  const auto& right = tone.right().bells()[2];
  EXPECT_EQ(left.band_state(), left_before.band_state());
  EXPECT_EQ(left.low_state(), left_before.low_state());
  EXPECT_EQ(right.band_state(), right_before.band_state());
  EXPECT_EQ(right.low_state(), right_before.low_state());
  // 125 Hz is band 2's centre, so this is the bell a fresh design would give for the new gain.
  const auto fresh = StateVariableFilter::bell(125.0f, tone::kBandQ, -9.0f, kRate);
  EXPECT_EQ(left.feedback(), fresh.feedback());
  EXPECT_EQ(left.mix(), fresh.mix());
  EXPECT_EQ(right.mix(), fresh.mix());
}

TEST(Tone, StereoBlockMatchesPerSampleCalls) {
  ToneCorrection block_wise(kRate), sample_wise(kRate);
  for (std::size_t i = 0; i < kToneBandCount; ++i) {
    // This gives each band a different gain: -12 dB for band 0, rising by 3 dB per band to +15 dB
    // for band 9.
    block_wise.set_band(i, 3.0f * static_cast<float>(i) - 12.0f);
    sample_wise.set_band(i, 3.0f * static_cast<float>(i) - 12.0f);
  }
  test_support::WhiteNoise noise;
  std::array<float, 128> left{}, right{};
  // Four blocks of 128 samples in a row check that the block path carries its state across block
  // boundaries just as the per-sample path does.
  for (int b = 0; b < 4; ++b) {
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = noise.next(), right[i] = noise.next();
    auto expected_left = left, expected_right = right;
    for (std::size_t i = 0; i < left.size(); ++i)
      std::tie(expected_left[i], expected_right[i]) = sample_wise.process(left[i], right[i]);
    // The block overload overwrites both arrays in place with the processed samples.
    block_wise.process(left, right);
    ASSERT_EQ(left, expected_left);
    ASSERT_EQ(right, expected_right);
  }
}

// The tone correction is fed by the radiation filter, which turns NaN into 0 and
// bounds its input; the two together stay bounded under full-scale noise with
// every band at its extremes, and under +-1e6 and NaN inputs.
TEST(Tone, StaysBoundedBehindTheRadiation) {
  const auto frames = static_cast<std::size_t>(test_support::noise_seconds() * kRate);
  struct Case {
    std::string name;
    float band_db;
    // shape maps a frame index and a fresh noise sample to the input for that frame.
    float (*shape)(std::size_t, float);
    double peak_limit;
  };
  const std::vector<Case> cases = {
      {"0 dBFS noise, all bands +24 dB", 24.0f, [](std::size_t, float w) { return w; }, 1e4},
      {"0 dBFS noise, all bands -24 dB", -24.0f, [](std::size_t, float w) { return w; }, 10.0},
      {"+-1e6 square wave, all bands +24 dB", 24.0f, [](std::size_t n, float) { return (n / 300) % 2 ? 1e6f : -1e6f; },
       1e11},
      {"NaN", 24.0f, [](std::size_t, float) { return kNan; }, 1e-30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Radiation radiation(kRate);
    ToneCorrection tone(kRate);
    for (std::size_t i = 0; i < kToneBandCount; ++i) tone.set_band(i, c.band_db);
    test_support::WhiteNoise noise;
    const auto report = test_support::drive(
        frames, [&](std::size_t n) { return c.shape(n, noise.next()); },
        [&](float x) {
          // Radiation comes first, so the tone correction only ever sees radiation's output. Only
          // the left output of the tone correction is reported.
          const auto [l, r] = radiation.process(x, x);
          return tone.process(l, r).first;
        });
    EXPECT_TRUE(report.finite);
    EXPECT_LT(report.peak, c.peak_limit);
    // The last quarter's RMS may not exceed 1.2 times the third quarter's, so the output is not
    // growing late in the run.
    EXPECT_LE(report.last_quarter_rms, 1.2 * report.third_quarter_rms);
  }
}

}  // namespace
}  // namespace velmora::core
