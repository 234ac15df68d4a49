/*
 * Tests the decay helpers. partial_rates turns measured (harmonic, rate) pairs into one loss rate
 * per tracked partial, and partial_drops does the same for drops in dB. DecayTable keeps one
 * KeyDecay per piano key and finds it by MIDI number. The rate cases run through one shared loop
 * and are compared partial by partial with a relative tolerance. The drop cases expect either a
 * value for every tracked partial or none at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "params/decay.hpp"

namespace velmora::params {
namespace {

// NaN and infinity mark unusable measurements; the cases expect any pair holding one to be skipped
// rather than to poison the curve.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using Rates = std::array<float, kTrackedPartials>;

// Rates are expected to follow a straight line in log harmonic against log rate between sorted
// points, and to hold the end values outside them.
TEST(PartialRates, InterpolatesInLogHarmonicAndLogRate) {
  struct Case {
    const char* what;
    std::vector<float> harmonics;
    std::vector<float> rates;
    Rates expected;
  };
  // For "held before the first point" the points are (4, 3) and (8, 6), so the rate doubles per
  // octave of harmonic; partial 5 gets 3·2^log2(5/4) = 3.75, and partials 1..4 hold 3.
  const Case cases[] = {
      // A power law through (1, 1) and (4, 16): rate = n^2 up to the last point, then held.
      {"power law", {1, 4}, {1, 16}, {1, 4, 9, 16, 16, 16, 16, 16}},
      {"held past the last point", {1, 2, 3}, {2, 4, 8}, {2, 4, 8, 8, 8, 8, 8, 8}},
      {"sorted before use", {3, 1, 2}, {8, 2, 4}, {2, 4, 8, 8, 8, 8, 8, 8}},
      {"held before the first point", {4, 8}, {3, 6}, {3, 3, 3, 3, 3 * std::pow(2.0f, std::log2(5.0f / 4.0f)),
                                                       3 * std::pow(2.0f, std::log2(6.0f / 4.0f)),
                                                       3 * std::pow(2.0f, std::log2(7.0f / 4.0f)), 6}},
      {"one point everywhere", {3}, {5}, {5, 5, 5, 5, 5, 5, 5, 5}},
      {"unusable pairs skipped",
       {0, -1, kNan, 1, 2, kInf, 4, 8},
       {9, 9, 9, 1, 0, 9, 16, kInf},
       {1, 4, 9, 16, 16, 16, 16, 16}},
  };
  for (const Case& c : cases) {
    // partial_rates takes the two lists side by side, so the n-th harmonic pairs with the n-th
    // rate.
    const core::PartialLoss loss = decay::partial_rates(c.harmonics, c.rates);
    for (std::size_t n = 0; n < kTrackedPartials; ++n) {
      // The tolerance is 1e-5 of the expected rate, so it is relative; every expected rate here is
      // positive, which keeps it above zero.
      EXPECT_NEAR(loss.rates_db_s[n], c.expected[n], 1e-5f * c.expected[n]) << c.what << ", partial " << n + 1;
    }
  }
}

// Four inputs with no usable pair: empty lists, rates of zero or below, non-finite rates, and
// lists of different lengths. Each must give PartialLoss::none().
TEST(PartialRates, NothingCountsWithoutUsablePoints) {
  const std::vector<std::vector<float>> harmonics = {{}, {1, 2}, {1, 2}, {1, 2, 3}};
  const std::vector<std::vector<float>> rates = {{}, {0, -3}, {kNan, kInf}, {1, 2}};  // last: lengths differ
  for (std::size_t i = 0; i < harmonics.size(); ++i) {
    EXPECT_EQ(decay::partial_rates(harmonics[i], rates[i]), core::PartialLoss::none()) << i;
  }
}

// Sixteen points at harmonic 1 with rate 5, then a seventeenth at harmonic 8 with rate 500. If
// that point were kept, partials 2..8 would rise toward 500, so a flat 5 everywhere shows that
// only the first sixteen points count.
TEST(PartialRates, KeepsOnlyTheFirstSixteenPoints) {
  std::vector<float> harmonics(16, 1.0f);
  std::vector<float> rates(16, 5.0f);
  harmonics.push_back(8.0f);  // the seventeenth point is dropped
  rates.push_back(500.0f);
  const core::PartialLoss loss = decay::partial_rates(harmonics, rates);
  for (float rate : loss.rates_db_s) EXPECT_FLOAT_EQ(rate, 5.0f);
}

// Once sorted, the usable points are (1, -10), (3, -20) and (4, -40). Partial 2 lies ln2/ln3 of
// the way from harmonic 1 to 3 in log harmonic, giving about -16.31. Drops are interpolated
// linearly in dB, not in log. Beyond harmonic 4 the last drop, -40, is held.
TEST(PartialDrops, InterpolatesDropsLinearlyInLogHarmonic) {
  const std::vector<float> harmonics = {4, 1, 2, 3};
  const std::vector<float> drops = {-40, -10, kNan, -20};  // the NaN pair is skipped
  const auto result = decay::partial_drops(harmonics, drops);
  const float at2 = -10.0f + (-20.0f + 10.0f) * std::log(2.0f) / std::log(3.0f);
  const float expected[] = {-10, at2, -20, -40, -40, -40, -40, -40};
  for (std::size_t n = 0; n < kTrackedPartials; ++n) {
    ASSERT_TRUE(result[n].has_value()) << n;
    EXPECT_NEAR(*result[n], expected[n], 1e-4f) << "partial " << n + 1;
  }
}

// There are three ways to get no drops at all: lists of unequal length, only non-finite drops, and
// harmonics 0 and -1, which are not positive.
TEST(PartialDrops, AbsentWhenListsDifferOrNothingIsUsable) {
  const std::vector<float> three = {1, 2, 3};
  const std::vector<float> two = {-10, -20};
  const std::vector<float> bad = {kNan, kInf, -kInf};
  for (const auto& drops : {decay::partial_drops(three, two), decay::partial_drops(three, bad),
                            decay::partial_drops(std::vector<float>{0, -1}, two)}) {
    for (const auto& drop : drops) EXPECT_FALSE(drop.has_value());
  }
}

// MIDI 100 is stored at keys[79], which is index midi - 21. Lookups for keys never set and for
// numbers outside 21..108 give no value. A second set on the same key replaces the first.
TEST(DecayTable, StoresAndFindsKeysByMidi) {
  DecayTable table;
  KeyDecay decay;
  decay.slow.rates_db_s[0] = 3.0f;
  decay.aftersound.load_spread = 2.0f;
  table.set(*PianoKey::from_midi(100), decay);
  // A default-constructed KeyDecay still counts as stored, so for_midi(21) must have a value.
  table.set(*PianoKey::from_midi(21), KeyDecay{});

  ASSERT_TRUE(table.for_midi(100).has_value());
  EXPECT_EQ(*table.for_midi(100), decay);
  EXPECT_EQ(table.keys[79], decay);
  EXPECT_TRUE(table.for_midi(21).has_value());
  for (int midi : {0, 20, 22, 99, 101, 108, 109, 1000}) EXPECT_FALSE(table.for_midi(midi).has_value()) << midi;

  KeyDecay later = decay;
  later.slow.rates_db_s[0] = 7.0f;
  table.set(*PianoKey::from_midi(100), later);
  EXPECT_EQ(table.for_midi(100)->slow.rates_db_s[0], 7.0f);
}

}  // namespace
}  // namespace velmora::params
