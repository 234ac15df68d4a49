/*
 * Tests scale_seconds, which gives three built-in decay times (fundamental, mid partial,
 * brightness) for a frequency from the kScaleAnchors table. Between anchors it interpolates in log
 * frequency, and outside the table it holds the end values. The reference pitch moves the whole
 * table with the tuning.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "params/scale.hpp"

namespace velmora::params {
namespace {

using scale::scale_seconds;

// Fractional MIDI numbers give frequencies between keys, used to probe mid-segment points.
float midi_hz(double midi, double reference = 440.0) {
  return static_cast<float>(reference * std::exp2((midi - 69.0) / 12.0));
}

TEST(Scale, AnchorsGiveTheirTableValues) {
  for (const ScaleAnchor& anchor : scale::kScaleAnchors) {
    const float f = midi_hz(anchor.midi);
    // The unary plus makes the stream print anchor.midi as a number.
    EXPECT_NEAR(scale_seconds(DecayCurve::Fundamental, f, 440.0f), anchor.fundamental_seconds, 1e-5f) << +anchor.midi;
    EXPECT_NEAR(scale_seconds(DecayCurve::MidPartial, f, 440.0f), anchor.mid_partial_seconds, 1e-5f) << +anchor.midi;
    EXPECT_NEAR(scale_seconds(DecayCurve::Brightness, f, 440.0f), anchor.brightness_seconds, 1e-5f) << +anchor.midi;
  }
}

TEST(Scale, InterpolatesInLogFrequencyAndHoldsTheEnds) {
  struct Case {
    const char* what;
    DecayCurve curve;
    float hz;
    float reference;
    float seconds;
  };
  // MIDI 72.5 is half way in semitones, and so in log frequency, between A4 (69) and E5 (76). The
  // expected time is the plain average of the two anchor times, so the seconds are linear in log
  // frequency. MIDI 24 is a quarter of the way from A0 to A1. At a 442 Hz reference, 442 Hz gets
  // the A4 value.
  const Case cases[] = {
      {"between A4 and E5", DecayCurve::Fundamental, midi_hz(72.5), 440.0f, (4.7058825f + 3.0769231f) / 2},
      {"between C6 and G6", DecayCurve::Brightness, midi_hz(87.5), 440.0f, (1.25f + 0.8f) / 2},
      {"A4 of another tuning", DecayCurve::Fundamental, 442.0f, 442.0f, 4.7058825f},
      {"below A0", DecayCurve::Fundamental, 10.0f, 440.0f, 26.666666f},
      {"above C8", DecayCurve::Brightness, 12000.0f, 440.0f, 0.2f},
      {"A0..A1 quarter", DecayCurve::MidPartial, midi_hz(24), 440.0f, 24.242424f + (21.052631f - 24.242424f) / 4},
  };
  for (const Case& c : cases) EXPECT_NEAR(scale_seconds(c.curve, c.hz, c.reference), c.seconds, 1e-5f) << c.what;
}

}  // namespace
}  // namespace velmora::params
