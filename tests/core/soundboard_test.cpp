/*
 * Checks Soundboard, which sums band-pass Resonator modes built from default_soundboard_modes into
 * a stereo pair. Each mode is weighted by 1 plus or minus a spread taken from a plate mode shape.
 * lowest_plate_modes orders (across, deep) pairs by frequency_rank, and mode i takes its spread
 * from plate i. set_mode rebuilds one mode in place and ignores out-of-range indices, and the
 * input is clamped to ±1e6 before it reaches the modes. The tests compare against a mode-by-mode
 * sum, measure single-mode decay times, and drive noise and huge inputs.
 */
#include "core/soundboard.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "core/board_measure.hpp"

namespace velmora::core {
namespace {

constexpr float kRate = 48000.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(PlateModes, LowestTwentyEightInFrequencyOrder) {
  const std::pair<int, int> expected[] = {
      {1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 1}, {1, 3}, {3, 2}, {4, 1}, {2, 3}, {4, 2}, {3, 3}, {1, 4}, {5, 1}, {2, 4},
      {4, 3}, {5, 2}, {3, 4}, {6, 1}, {5, 3}, {1, 5}, {4, 4}, {6, 2}, {2, 5}, {3, 5}, {5, 4}, {6, 3}, {7, 1}, {4, 5}};
  // Entry i of this list supplies the spread of soundboard mode i.
  const auto modes = lowest_plate_modes();
  for (std::size_t i = 0; i < modes.size(); ++i) {
    EXPECT_EQ(modes[i].across, expected[i].first) << i;
    EXPECT_EQ(modes[i].deep, expected[i].second) << i;
  }
}

TEST(PlateModes, ShapeAndSpread) {
  const PlateMode m{3, 2};
  // frequency_rank = (across/1.25)² + deep²; for (3, 2) that is 2.4² + 4 = 9.76.
  EXPECT_DOUBLE_EQ(m.frequency_rank(), (3.0 / 1.25) * (3.0 / 1.25) + 4.0);
  // shape_at(x, y) = sin(across π x) sin(deep π y); here that is sin(1.5π) sin(0.5π) = -1.
  EXPECT_NEAR(m.shape_at(0.5, 0.25), std::sin(1.5 * std::numbers::pi) * std::sin(0.5 * std::numbers::pi), 1e-12);
  for (const PlateMode p : {PlateMode{1, 1}, PlateMode{2, 1}, PlateMode{5, 3}}) {
    const double a = std::sin(p.across * std::numbers::pi * 0.25) * std::sin(p.deep * std::numbers::pi * 0.4);
    const double b = std::sin(p.across * std::numbers::pi * 0.7) * std::sin(p.deep * std::numbers::pi * 0.4);
    // The spread is the shape at x 0.25 minus the shape at x 0.7, both at y 0.4. For (1, 1) that
    // is about 0.951 × (0.707 - 0.809) ≈ -0.097.
    EXPECT_FLOAT_EQ(p.stereo_spread(), static_cast<float>(a - b));
  }
}

TEST(Soundboard, BuiltFromTheDefaultModesAndPlateSpread) {
  const Soundboard board = Soundboard::create(kRate);
  const auto plates = lowest_plate_modes();
  for (std::size_t i = 0; i < kSoundboardModeCount; ++i) {
    SCOPED_TRACE(i);
    const SoundboardMode& mode = default_soundboard_modes()[i];
    const Resonator expected = Resonator::create(mode.frequency_hz, mode.decay_seconds, mode.gain, kRate);
    const Resonator got = board.resonator(i);
    EXPECT_EQ(got.two_r_cos_theta, expected.two_r_cos_theta);
    EXPECT_EQ(got.neg_r_squared, expected.neg_r_squared);
    EXPECT_EQ(got.input_gain, expected.input_gain);
    // The band-pass gain stored for each mode is that resonator's bandpass_normaliser.
    EXPECT_EQ(board.bandpass_gain(i), expected.bandpass_normaliser());
    EXPECT_EQ(board.stereo_spread(i), plates[i].stereo_spread());
  }
}

TEST(Soundboard, SetModeRebuildsOneModeAndKeepsItsSpread) {
  Soundboard board = Soundboard::create(kRate);
  // An impulse followed by 300 frames leaves every mode with nonzero state.
  for (int i = 0; i < 300; ++i) board.process_stereo(i == 0 ? 1.0f : 0.0f);
  const float spread = board.stereo_spread(4);
  const Resonator other = board.resonator(5);
  const SoundboardMode mode{333.0f, 0.02f, 0.7f, 0.1f};
  board.set_mode(4, mode);
  const Resonator expected = Resonator::create(333.0f, 0.02f, 0.7f, kRate);
  EXPECT_EQ(board.resonator(4).two_r_cos_theta, expected.two_r_cos_theta);
  EXPECT_EQ(board.resonator(4).input_gain, expected.input_gain);
  // The rebuilt mode starts from rest.
  EXPECT_EQ(board.resonator(4).state1, 0.0f);
  EXPECT_EQ(board.bandpass_gain(4), expected.bandpass_normaliser());
  EXPECT_EQ(board.stereo_spread(4), spread);
  // Mode 5 keeps its state untouched.
  EXPECT_EQ(board.resonator(5).state1, other.state1);

  Soundboard same = board;
  board.set_mode(28, mode);
  board.set_mode(std::numeric_limits<std::size_t>::max(), mode);
  // Index 28, one past the last mode, and the largest size_t change nothing, so the board stays
  // identical to its copy.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(board.process_stereo(0.1f), same.process_stereo(0.1f));
}

TEST(Soundboard, MatchesAModeByModeSum) {
  Soundboard board = Soundboard::create(kRate);
  // An 8 kHz mode with gain 2 adds a high, loud mode to the sum.
  board.set_mode(9, SoundboardMode{8000.0f, 0.01f, 2.0f, 0.0f});
  std::vector<Resonator> resonators;
  for (std::size_t i = 0; i < kSoundboardModeCount; ++i) resonators.push_back(board.resonator(i));
  testing::WhiteNoise noise(99);
  for (int n = 0; n < 20000; ++n) {
    // Every 5000 frames, a 3e6 spike checks that the board clamps its input to 1e6 before it
    // reaches the modes.
    const float x = n % 5000 == 0 ? 3e6f : noise();
    const float in = std::clamp(x, -1e6f, 1e6f);
    float left = 0.0f, right = 0.0f, scale = 0.0f;
    for (std::size_t i = 0; i < kSoundboardModeCount; ++i) {
      const float b = board.bandpass_gain(i) * resonators[i].process_bandpass(in);
      left += (1.0f + board.stereo_spread(i)) * b;
      right += (1.0f - board.stereo_spread(i)) * b;
      // scale sums the magnitudes of both channels' terms, so the tolerance grows with the
      // rounding in the sum; the 1e-30 term covers an all-zero sum.
      scale += 2.0f * std::fabs(b);
    }
    const auto [l, r] = board.process_stereo(x);
    ASSERT_NEAR(l, left, 1e-6f * scale + 1e-30f) << n;
    ASSERT_NEAR(r, right, 1e-6f * scale + 1e-30f) << n;
  }
}

TEST(Soundboard, InputIsClampedAndNanActsAsTheLowEnd) {
  Soundboard a = Soundboard::create(kRate);
  Soundboard b = a, c = a, d = a;
  for (int i = 0; i < 2000; ++i) {
    const bool on = i % 11 == 0;
    // NaN must act exactly as -1e6, the low end of the clamp.
    ASSERT_EQ(a.process_stereo(on ? kNaN : 0.0f), b.process_stereo(on ? -1e6f : 0.0f)) << i;
    // 4e7 must act exactly as 1e6.
    ASSERT_EQ(c.process_stereo(on ? 4e7f : 0.0f), d.process_stereo(on ? 1e6f : 0.0f)) << i;
  }
}

TEST(Soundboard, IsolatedModeDecaysAtItsT60) {
  const auto& modes = default_soundboard_modes();
  for (std::size_t keep : {0u, 8u, 20u, 27u}) {
    SCOPED_TRACE(keep);
    Soundboard board = Soundboard::create(kRate);
    for (std::size_t i = 0; i < kSoundboardModeCount; ++i) {
      if (i == keep) continue;
      SoundboardMode silent = modes[i];
      silent.gain = 0.0f;
      // Every other mode gets gain 0, so only the mode at keep sounds.
      board.set_mode(i, silent);
    }
    // This is the same T60 = d ln 1000 as for a single resonator.
    const double expected = modes[keep].decay_seconds * std::log(1000.0);
    std::vector<float> left(static_cast<std::size_t>(2.0 * expected * kRate)), right(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
      std::tie(left[i], right[i]) = board.process_stereo(i == 0 ? 1.0f : 0.0f);
    }
    const float spread = board.stereo_spread(keep);
    // Both channels carry the same decay, unless the mode sits at one channel's node.
    if (std::fabs(1.0f + spread) > 1e-3f) {
      EXPECT_NEAR(testing::t60_of(left, kRate), expected, 0.1 * expected);
    }
    if (std::fabs(1.0f - spread) > 1e-3f) {
      EXPECT_NEAR(testing::t60_of(right, kRate), expected, 0.1 * expected);
    }
  }
}

TEST(Soundboard, StaysBoundedUnderNoiseAndHugeInputs) {
  Soundboard board = Soundboard::create(kRate);
  testing::WhiteNoise noise;
  std::vector<float> left(static_cast<std::size_t>(testing::endurance_seconds(10.0) * kRate)), right(left.size());
  for (std::size_t i = 0; i < left.size(); ++i) std::tie(left[i], right[i]) = board.process_stereo(noise());
  ASSERT_TRUE(testing::all_finite(left));
  ASSERT_TRUE(testing::all_finite(right));
  const std::size_t half = static_cast<std::size_t>(kRate) / 2;
  for (const auto* ch : {&left, &right}) {
    // The final half second may not reach twice the RMS of the window from 0.1 s to 0.5 s.
    EXPECT_LT(testing::rms(*ch, ch->size() - half, ch->size()), 2.0 * testing::rms(*ch, half / 5, half));
    EXPECT_LT(testing::peak(*ch), 100.0f);
  }

  for (float level : {1e6f, -1e6f, kNaN}) {
    Soundboard big = Soundboard::create(kRate);
    std::vector<float> hit(96000), tail(96000);
    // For the first second, odd frames take level and even frames take 1e6; a second of steady 1e6
    // follows. NaN alternating with 1e6 therefore acts as an alternating ±1e6.
    for (std::size_t i = 0; i < hit.size(); ++i) hit[i] = big.process_stereo(i < 48000 && (i & 1) ? level : 1e6f).first;
    for (float& y : tail) y = big.process_stereo(0.0f).first;
    EXPECT_TRUE(testing::all_finite(hit));
    EXPECT_TRUE(testing::all_finite(tail));
    EXPECT_LT(testing::peak(hit), 1e6f * 100.0f);
    const std::vector<float> late(tail.end() - 12000, tail.end());
    // The last 12000 frames of the two silent seconds must be 60 dB below the loudest output.
    EXPECT_LT(testing::peak(late), 1e-3f * testing::peak(hit));
  }
}

}  // namespace
}  // namespace velmora::core
