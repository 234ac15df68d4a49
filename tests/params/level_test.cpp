/*
 * Tests the per-key gain rules in level. level_for_key reads a decibel table by key index.
 * phantom_gain_for_key fades to zero by E5. The duplex gain and duplex harmonic switch at C4 and
 * C6. duplex_frequency places the duplex resonance on an inharmonic harmonic of the key.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "params/level.hpp"

namespace velmora::params {
namespace {

// Every MIDI number used here lies in 21..108, so the optional is always present when
// dereferenced.
PianoKey key(int midi) { return *PianoKey::from_midi(midi); }

TEST(Level, TableInDecibels) {
  struct Case {
    int midi;
    float gain;
  };
  // index 0: -9 dB, index 29: +1.5 dB, index 30: -2.2 dB, index 74: -10 dB, index 87: -7 dB.
  const Case cases[] = {{21, 0.35481339f}, {50, 1.18850223f}, {51, 0.77624712f}, {95, 0.31622777f}, {108, 0.44668359f}};
  for (const Case& c : cases) EXPECT_NEAR(level::level_for_key(key(c.midi)), c.gain, 1e-6f) << c.midi;
}

TEST(Level, PhantomGainFadesOutByE5) {
  struct Case {
    int midi;
    float gain;
  };
  // The phantom gain is 0.1 up to MIDI 45, then drops by 0.1/31 per key. MIDI 60 is 15 keys on,
  // giving 16/31 of 0.1; MIDI 75 gives 1/31; MIDI 76 and above give 0.
  const Case cases[] = {{21, 0.1f}, {45, 0.1f}, {60, 0.1f * 16 / 31}, {75, 0.1f / 31}, {76, 0.0f}, {108, 0.0f}};
  for (const Case& c : cases) EXPECT_NEAR(level::phantom_gain_for_key(key(c.midi)), c.gain, 1e-7f) << c.midi;
}

TEST(Level, DuplexGainAndHarmonic) {
  struct Case {
    int midi;
    float gain;
    std::uint32_t harmonic;
  };
  // Key index 39 is C4 (MIDI 60), key index 63 is C6 (MIDI 84).
  const Case cases[] = {{21, 0.0f, 4}, {59, 0.0f, 4}, {60, 0.2f, 4}, {83, 0.2f, 4}, {84, 0.2f, 2}, {108, 0.2f, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(level::duplex_gain_for_key(key(c.midi)), c.gain) << c.midi;
    EXPECT_EQ(level::duplex_harmonic_for_key(key(c.midi)), c.harmonic) << c.midi;
  }
}

TEST(Level, DuplexFrequencyIsTheInharmonicHarmonic) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float hz;
    float b;
    std::uint32_t n;
    double expected;
  };
  // The expected values follow n·f·sqrt((1 + B n²)/(1 + B)) times one constant factor shared by
  // all cases. For B = 0.001 and n = 4 the root is sqrt(1.016/1.001). B is clamped to 1 (5 gives
  // sqrt(5/2) at n = 2), NaN B acts as 0, a negative f gives 0, and f is clamped to 1e6.
  const Case cases[] = {
      {100.0f, 0.0f, 4, 400.0 * 1.0008668},
      {100.0f, 0.001f, 4, 400.0 * std::sqrt(1.016 / 1.001) * 1.0008668},
      {100.0f, 5.0f, 2, 200.0 * std::sqrt(5.0 / 2.0) * 1.0008668},  // B clamped to 1
      {100.0f, kNan, 2, 200.0 * 1.0008668},
      {-5.0f, 0.0f, 4, 0.0},
      {2e6f, 0.0f, 2, 2e6 * 1.0008668},  // f clamped to 1e6
  };
  for (const Case& c : cases) {
    // The tolerance is relative plus 1e-9, so the 0.0 case still has a nonzero band.
    EXPECT_NEAR(level::duplex_frequency(c.hz, c.b, c.n), c.expected, 1e-6 * c.expected + 1e-9) << c.hz << " " << c.b;
  }
}

}  // namespace
}  // namespace velmora::params
