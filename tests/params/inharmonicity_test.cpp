/*
 * Tests scale_inharmonicity, the inharmonicity coefficient B as a function of frequency and
 * reference pitch. unbroken restates the smooth curve: two exponentials in semitones from A0 and
 * from A4, capped at 0.05. The tests divide the real result by it to isolate the correction factor
 * around the D3/D#3 break. The last test sweeps the reference pitch to show that the break follows
 * the keys, not a fixed frequency.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "params/inharmonicity.hpp"
#include "params/piano_key.hpp"

namespace velmora::params {
namespace {

using inharmonicity::scale_inharmonicity;

// The curve before the break correction.
double unbroken(double f) {
  // s0 and s4 count semitones above 27.5 Hz and above 440 Hz, so each exponential is anchored at
  // one end of its register.
  const double s0 = 12.0 * std::log2(f / 27.5);
  const double s4 = 12.0 * std::log2(f / 440.0);
  return std::min(3.2e-4 * std::exp(-0.08 * s0) + 6.5e-4 * std::exp(0.09 * s4), 0.05);
}

// Equal-tempered frequency of a MIDI number; MIDI 69 maps to the reference itself.
double midi_hz(int midi, double reference = 440.0) { return reference * std::exp2((midi - 69) / 12.0); }

TEST(Inharmonicity, BreakFactorsAroundTheWoundStrings) {
  struct Case {
    const char* what;
    double hz;
    double factor;
  };
  // The expected factor is 1 at A0, falls to 0.75 at D3, jumps to 1.15 at D#3 and returns to 1 at
  // A4. Half way in log frequency gives the geometric mean of the corner factors (sqrt(0.75),
  // sqrt(1.15)), so the factor is a power of frequency between corners.
  const Case cases[] = {
      {"A0", midi_hz(21), 1.0},
      {"below A0", 20.0, 1.0},
      {"D3", midi_hz(50), 0.75},
      {"half way A0..D3 in log f", std::sqrt(midi_hz(21) * midi_hz(50)), std::sqrt(0.75)},
      {"D#3", midi_hz(51), 1.15},
      {"half way D#3..A4 in log f", std::sqrt(midi_hz(51) * midi_hz(69)), std::sqrt(1.15)},
      {"A4", midi_hz(69), 1.0},
      {"C6", midi_hz(84), 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(scale_inharmonicity(static_cast<float>(c.hz), 440.0f) / unbroken(static_cast<float>(c.hz)), c.factor,
                1e-5)
        << c.what;
  }
}

TEST(Inharmonicity, KnownValuesAndCap) {
  struct Case {
    int midi;
    double b;
  };
  for (const Case& c : {Case{21, 3.2864492e-4}, Case{69, 6.5687795e-4}, Case{108, 2.1741678e-2}}) {
    // The tolerance is relative: 1e-5 of the expected B.
    EXPECT_NEAR(scale_inharmonicity(static_cast<float>(midi_hz(c.midi)), 440.0f), c.b, 1e-6 * c.b * 10) << c.midi;
  }
  // The sweep runs from 1 Hz to 1 MHz in 10% steps, and B must stay within [0, 0.05] throughout,
  // including where the raw curve would exceed the cap.
  for (float f = 1.0f; f < 1e6f; f *= 1.1f) {
    const float b = scale_inharmonicity(f, 440.0f);
    EXPECT_GE(b, 0.0f) << f;
    EXPECT_LE(b, 0.05f) << f;
  }
  EXPECT_EQ(scale_inharmonicity(1e5f, 440.0f), 0.05f);
  // A NaN frequency yields 0 rather than propagating NaN.
  EXPECT_EQ(scale_inharmonicity(std::numeric_limits<float>::quiet_NaN(), 440.0f), 0.0f);
}

TEST(Inharmonicity, BreakFollowsTheTuningsD3AndDSharp3) {
  // The break is a step: the key D3 must stay on its lower side at every tuning.
  const PianoKey d3 = *PianoKey::from_midi(50);
  const PianoKey d_sharp3 = *PianoKey::from_midi(51);
  // 321 tunings in 0.25 Hz steps. At every one, the key D3 must get the 0.75 side and D#3 the 1.15
  // side.
  for (float reference = 400.0f; reference <= 480.0f; reference += 0.25f) {
    const Tuning tuning{*core::Hz::create(reference)};
    const float low = d3.frequency(tuning).get();
    const float high = d_sharp3.frequency(tuning).get();
    EXPECT_NEAR(scale_inharmonicity(low, reference) / unbroken(low), 0.75, 1e-5) << reference;
    EXPECT_NEAR(scale_inharmonicity(high, reference) / unbroken(high), 1.15, 1e-5) << reference;
  }
}

}  // namespace
}  // namespace velmora::params
