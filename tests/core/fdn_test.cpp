/*
 * Checks the feedback-delay-network helpers against closed forms worked out in each test: the
 * unscaled 8-point Hadamard mix, the per-pass gain for a 60 dB decay, the one-pole pole that
 * reaches a target magnitude ratio, and AbsorbingLine. AbsorbingLine is a power-of-two ring buffer
 * read through a one-pole low-pass and a dc gain. Its tests set the length, then the absorption,
 * then run a loop that reads before it writes, and they cover how NaN, negative and oversized
 * arguments are clamped.
 */
#include "core/fdn.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace velmora::core {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Entry (i, j) of the Sylvester matrix is -1 when i & j has an odd number of set bits; e.g. i = 3,
// j = 1 gives 3 & 1 = 1, one bit, so -1. Small integers add exactly in float, so exact equality is
// expected.
TEST(Fdn, HadamardIsTheSylvesterMatrix) {
  std::array<float, 8> v{3, -1, 4, 1, -5, 9, 2, -6};
  const std::array<float, 8> original = v;
  fdn::hadamard(v);
  for (unsigned j = 0; j < 8; ++j) {
    float want = 0.0f;
    for (unsigned i = 0; i < 8; ++i) want += (std::popcount(i & j) % 2 ? -1.0f : 1.0f) * original[i];
    EXPECT_EQ(v[j], want) << j;
  }
  // H H = 8 I, so the scaled matrix is orthogonal.
  fdn::hadamard(v);
  for (std::size_t j = 0; j < 8; ++j) EXPECT_EQ(v[j], 8.0f * original[j]) << j;
  EXPECT_NEAR(fdn::kHadamardScale8, 1.0 / std::sqrt(8.0), 1e-7);
}

TEST(Fdn, DecayGainGivesSixtyDecibelsInTheGivenTime) {
  EXPECT_DOUBLE_EQ(fdn::decay_gain(0.0, 0.5, 48000.0), 1.0);
  // 48000 * 0.5 / 3 = 8000 samples, three passes in 0.5 s, so each pass loses 20 dB: a gain of
  // 0.1. A zero length gives 1.
  EXPECT_NEAR(fdn::decay_gain(48000.0 * 0.5 / 3.0, 0.5, 48000.0), 0.1, 1e-12);
  // 60 dB over T seconds, whatever the line length.
  const double per_pass = fdn::decay_gain(119.0, 0.12, 48000.0);
  // 5760 samples in 0.12 s make 5760 / 119 passes, and their dB losses must total -60.
  EXPECT_NEAR(20.0 * std::log10(per_pass) * (0.12 * 48000.0 / 119.0), -60.0, 1e-9);
}

TEST(Fdn, PoleForGainAtReachesTheRatio) {
  // A ratio of 1 or more needs no pole. A ratio of 0 or below saturates at 0.999. A NaN ratio
  // falls back to no pole.
  EXPECT_EQ(fdn::pole_for_gain_at(1.0, -1.0), 0.0);
  EXPECT_EQ(fdn::pole_for_gain_at(1.5, 0.0), 0.0);
  EXPECT_EQ(fdn::pole_for_gain_at(0.0, -1.0), 0.999);
  EXPECT_EQ(fdn::pole_for_gain_at(-2.0, 0.5), 0.999);
  EXPECT_EQ(fdn::pole_for_gain_at(std::nan(""), -1.0), 0.0);
  for (double c : {-1.0, 0.0, 0.5}) {
    for (double t : {0.9, 0.445, 0.1}) {
      const double p = fdn::pole_for_gain_at(t, c);
      ASSERT_GE(p, 0.0);
      ASSERT_LE(p, 0.999);
      // This is |(1 - p) / (1 - p e^-jw)| with c playing cos w, so c = -1 is Nyquist, where the
      // magnitude is (1 - p) / (1 + p).
      const double magnitude = (1.0 - p) / std::sqrt(1.0 - 2.0 * p * c + p * p);
      EXPECT_NEAR(magnitude, t, 1e-9) << "c " << c << " t " << t;
    }
  }
}

TEST(AbsorbingLine, CapacityAndLengthClamps) {
  // max_delay is the capacity rounded up to a power of two, minus one: 5 becomes 8, giving 7; 9
  // becomes 16, giving 15; 0 and 1 give 0.
  const struct { std::size_t n, mask; } capacities[] = {{0, 0}, {1, 0}, {5, 7}, {8, 7}, {9, 15}};
  for (const auto& c : capacities) EXPECT_EQ(AbsorbingLine::with_capacity(c.n).max_delay(), c.mask) << c.n;

  AbsorbingLine line = AbsorbingLine::with_capacity(8);
  EXPECT_EQ(line.length(), 1u);
  EXPECT_EQ(line.dc_gain(), 1.0f);
  EXPECT_EQ(line.pole(), 0.0f);
  const struct {
    double samples;
    std::size_t length;
  } lengths[] = {{3.4, 3}, {3.5, 4}, {100.0, 7}, {0.4, 1}, {-5.0, 1}, {std::nan(""), 1}};
  for (const auto& c : lengths) {
    line.set_length(c.samples);
    EXPECT_EQ(line.length(), c.length) << c.samples;
  }
  // Capacity 1 has a max_delay of 0, yet the length still stays 1.
  AbsorbingLine tiny = AbsorbingLine::with_capacity(1);
  tiny.set_length(5.0);
  EXPECT_EQ(tiny.length(), 1u);
}

TEST(AbsorbingLine, AbsorptionClamps) {
  // Gains are clamped to [0, 1] and poles to [-0.999, 0.999], with NaN becoming 0 for either. For
  // a negative pole the gain is also capped at (1 - |p|) / (1 + |p|); e.g. p = -0.5 peaks at 1.5 /
  // 0.5 = 3 at Nyquist, so the cap is 1/3.
  const struct {
    float gain, pole, want_gain, want_pole;
  } cases[] = {
      {0.9f, 0.5f, 0.9f, 0.5f},
      {2.0f, 0.5f, 1.0f, 0.5f},
      {0.9f, -0.5f, 0.5f / 1.5f, -0.5f},  // the pole's treble peak of 3 is paid for
      {-0.1f, 0.2f, 0.0f, 0.2f},
      {kNaN, 0.2f, 0.0f, 0.2f},
      {0.5f, kNaN, 0.5f, 0.0f},
      {0.5f, 5.0f, 0.5f, 0.999f},
      {0.5f, -5.0f, (1.0f - 0.999f) / (1.0f + 0.999f), -0.999f},
  };
  for (const auto& c : cases) {
    AbsorbingLine line = AbsorbingLine::with_capacity(4);
    line.set_absorption(c.gain, c.pole);
    EXPECT_FLOAT_EQ(line.dc_gain(), c.want_gain) << c.gain << " " << c.pole;
    EXPECT_FLOAT_EQ(line.pole(), c.want_pole) << c.gain << " " << c.pole;
  }
}

TEST(AbsorbingLine, ReadsTheSampleWrittenLengthWritesBeforeTheLatest) {
  AbsorbingLine line = AbsorbingLine::with_capacity(16);
  line.set_length(5);
  line.set_absorption(0.8f, 0.5f);
  std::array<float, 10> out{};
  for (std::size_t k = 0; k < out.size(); ++k) {
    out[k] = line.read_absorbed();
    line.write(k == 0 ? 1.0f : 0.0f);
  }
  // One pass: five samples back from the latest write, i.e. six samples of delay in a
  // read-then-write loop, then the one-pole low-pass and the dc gain.
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(out[k], 0.0f) << k;
  // The low-pass with pole 0.5 turns the impulse into 0.5, 0.25, 0.125, each then scaled by the dc
  // gain of 0.8.
  EXPECT_FLOAT_EQ(out[6], 0.5f * 0.8f);
  EXPECT_FLOAT_EQ(out[7], 0.25f * 0.8f);
  EXPECT_FLOAT_EQ(out[8], 0.125f * 0.8f);

  // clear empties the buffer and the filter state but keeps the length and the absorption.
  line.clear();
  EXPECT_EQ(line.state(), 0.0f);
  for (int k = 0; k < 40; ++k) EXPECT_EQ(line.read_absorbed(), 0.0f);
  EXPECT_EQ(line.length(), 5u);
  EXPECT_EQ(line.dc_gain(), 0.8f);

  // Tiny values are stored as zero.
  AbsorbingLine flush = AbsorbingLine::with_capacity(4);
  // The line has length 1 and a transparent filter, so the read returns the 1e-30 slot; it reads 0
  // because that tiny value was stored as zero.
  flush.write(1e-30f);
  flush.write(0.0f);
  EXPECT_EQ(flush.read_absorbed(), 0.0f);
}

}  // namespace
}  // namespace velmora::core
