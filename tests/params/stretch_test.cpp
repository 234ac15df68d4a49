/*
 * Tests stretch, which gives each key a tuning stretch in cents built octave by octave from
 * inharmonicity. The temperament octave, MIDI 58..69, stays equal-tempered. Each octave crossed
 * outward adds octave_stretch_cents for that octave, and its size depends on the B of both keys
 * and on the octave type c from octave_partial_order_squared. tuned_frequency applies the cents to
 * the key's frequency.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "params/inharmonicity.hpp"
#include "params/stretch.hpp"

namespace velmora::params {
namespace {

PianoKey key(int midi) { return *PianoKey::from_midi(midi); }

TEST(Stretch, TemperamentOctaveIsUnstretched) {
  const Tuning tuning{};
  for (int midi = 58; midi <= 69; ++midi) {
    // Zero cents, and a tuned frequency exactly equal to the plain one, across the whole
    // temperament octave.
    EXPECT_EQ(stretch::stretch_cents_for_key(key(midi), tuning), 0.0f) << midi;
    EXPECT_EQ(stretch::tuned_frequency(key(midi), tuning), key(midi).frequency(tuning)) << midi;
  }
}

TEST(Stretch, OctaveAboveA4MatchesPlainOctaves) {
  // With c = 1 the octave A4-A5 sets the fundamental of A5 on partial 2 of A4.
  const float reference = 440.0f;
  const double b_lower = inharmonicity::scale_inharmonicity(440.0f, reference);
  const double b_upper = inharmonicity::scale_inharmonicity(880.0f, reference);
  // 600/ln2·ln(x) equals 1200·log2(sqrt(x)) cents. With c = 1 the B_upper factors cancel, leaving
  // sqrt((1+4B)/(1+B)): how far partial 2 of A4 sits above twice its fundamental, about 1.703
  // cents.
  const double plain = 600.0 / std::numbers::ln2 *
                       std::log((1.0 + b_upper) * (1.0 + 4.0 * b_lower) / ((1.0 + b_upper) * (1.0 + b_lower)));
  EXPECT_NEAR(stretch::octave_stretch_cents(69, reference), plain, 1e-5);
  EXPECT_NEAR(plain, 1.7030181, 1e-5);
  EXPECT_EQ(stretch::stretch_cents_for_key(key(81), Tuning{}), stretch::octave_stretch_cents(69, reference));
}

TEST(Stretch, KeysOutsideTheTemperamentOctaveSumTheirOctaves) {
  const Tuning tuning{};
  const float r = 440.0f;
  // osc(m) is the stretch of the octave from m to m + 12.
  auto osc = [r](int m) { return static_cast<double>(stretch::octave_stretch_cents(m, r)); };
  struct Case {
    int midi;
    double cents;
  };
  // A key above 69 adds osc of m - 12, m - 24 and so on while the start is at least 58. For
  // example, 108 adds osc at 96, 84, 72 and 60. A key below 58 subtracts osc at m, m + 12 and so
  // on while the start is below 58.
  const Case cases[] = {
      {57, -osc(57)},
      {46, -osc(46)},
      {45, -osc(45) - osc(57)},
      {21, -osc(21) - osc(33) - osc(45) - osc(57)},
      {70, osc(58)},
      {93, osc(81) + osc(69)},
      {108, osc(96) + osc(84) + osc(72) + osc(60)},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(stretch::stretch_cents_for_key(key(c.midi), tuning), c.cents, 1e-4) << c.midi;
  }
}

TEST(Stretch, OctaveTypeFollowsTheCorners) {
  struct Case {
    int midi;
    double c;
  };
  // c is the square of a partial order. The order is 3 through MIDI 33, falls by 1/12 per key to 2
  // at MIDI 45, holds to MIDI 57, then falls by 1/12 per key to 1 at MIDI 69 and stays there. MIDI
  // 63 is half way, so the order is 1.5 and c is 2.25.
  const Case cases[] = {{21, 9.0},  {33, 9.0}, {34, (3.0 - 1.0 / 12.0) * (3.0 - 1.0 / 12.0)},
                        {45, 4.0},  {50, 4.0}, {57, 4.0},
                        {63, 2.25}, {69, 1.0}, {70, 1.0},
                        {96, 1.0}};
  for (const Case& c : cases) EXPECT_NEAR(stretch::octave_partial_order_squared(c.midi), c.c, 1e-12) << c.midi;
}

TEST(Stretch, TunedFrequenciesOfTheKeyboard) {
  // Reference values evaluated independently from the stretch formulas at A4 = 440 Hz.
  struct Case {
    int midi;
    double cents;
    double hz;
  };
  // hz is the equal-tempered frequency times 2^(cents/1200). For example, 27.5·2^(-14.55/1200) ≈
  // 27.27 Hz for A0.
  const Case cases[] = {
      {21, -14.5509572, 27.2698322},  {33, -5.5633604, 54.8235399},  {45, -2.2576595, 109.8566452},
      {57, -1.6914326, 219.7851628},  {60, 0.0, 261.6255653},        {69, 0.0, 440.0},
      {70, 1.6672215, 466.6129051},   {81, 1.7030181, 880.8660835},  {93, 6.6566157, 1766.7802478},
      {108, 29.1581618, 4257.1086086},
  };
  const Tuning tuning{};
  for (const Case& c : cases) {
    EXPECT_NEAR(stretch::stretch_cents_for_key(key(c.midi), tuning), c.cents, 1e-4) << c.midi;
    EXPECT_NEAR(stretch::tuned_frequency(key(c.midi), tuning).get(), c.hz, 2e-6 * c.hz) << c.midi;
  }
}

TEST(Stretch, TunedFrequencyFallsBackToTheUnstretchedOne) {
  // At an absurd reference the stretched frequency overflows; the key keeps its own.
  const Tuning huge{*core::Hz::create(3.3e38f)};
  EXPECT_GT(stretch::stretch_cents_for_key(key(81), huge), 0.0f);
  EXPECT_EQ(stretch::tuned_frequency(key(81), huge), key(81).frequency(huge));
}

}  // namespace
}  // namespace velmora::params
