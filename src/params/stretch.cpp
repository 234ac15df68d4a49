/*
 * Computes each key's departure from equal temperament. octave_partial_order_squared reads which
 * partial pair an octave matches from kOctaveTypeCorners. octave_stretch_cents turns that order
 * and both notes' inharmonicity into the octave's extra width. stretch_cents_for_key sums those
 * widths between the key and the temperament octave, and tuned_frequency applies the sum to the
 * equal-tempered frequency.
 */
#include "params/stretch.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "params/inharmonicity.hpp"

namespace velmora::params::stretch {
namespace {

// Equal-tempered frequency of a MIDI number (not necessarily a key).
double midi_frequency(int midi, double reference) { return reference * std::exp2((midi - 69) / 12.0); }

// The temperament octave: keys 58..69 are tuned without stretch.
constexpr int kTemperamentLow = 58;
constexpr int kTemperamentHigh = 69;

}  // namespace

double octave_partial_order_squared(int midi) {
  // Between MIDI 34 and 69, the order is linear between corners. MIDI 39 lies halfway between 33
  // and 45, giving order 2.5 and c = 6.25.
  if (midi < 34) return 9.0;
  if (midi > 69) return 1.0;
  for (std::size_t i = 1; i < kOctaveTypeCorners.size(); ++i) {
    const OctaveTypeCorner& a = kOctaveTypeCorners[i - 1];
    const OctaveTypeCorner& b = kOctaveTypeCorners[i];
    if (midi <= b.lower_midi) {
      const double t = static_cast<double>(midi - a.lower_midi) / static_cast<double>(b.lower_midi - a.lower_midi);
      const double type = a.octave_type + (static_cast<double>(b.octave_type) - a.octave_type) * t;
      return type * type;
    }
  }
  return 1.0;
}

float octave_stretch_cents(int midi, float reference) {
  const double c = octave_partial_order_squared(midi);
  const double ref = reference;
  const double b_upper = inharmonicity::scale_inharmonicity(
      static_cast<float>(midi_frequency(std::min(midi, 96) + 12, ref)), reference);
  const double b_lower =
      inharmonicity::scale_inharmonicity(static_cast<float>(midi_frequency(std::min(midi, 108), ref)), reference);
  // The squared ratio of the upper fundamental to twice the lower when partial 2n of the lower
  // meets partial n of the upper, where partial j sounds at j f sqrt((1 + B j^2)/(1 + B)). 600/ln2
  // times ln converts a squared ratio to cents.
  const double ratio = (1.0 + b_upper) * (1.0 + 4.0 * c * b_lower) / ((1.0 + c * b_upper) * (1.0 + b_lower));
  return static_cast<float>(600.0 / std::numbers::ln2 * std::log(ratio));
}

float stretch_cents_for_key(PianoKey key, const Tuning& tuning) {
  const int midi = key.midi();
  const float reference = tuning.reference.get();
  double cents = 0.0;
  if (midi > kTemperamentHigh) {
    // Down octave by octave until an octave starts inside the temperament octave.
    int m = midi;
    // Stops once an octave starts at or below 69, so four terms reach from 108 down to 60. MIDI 81
    // sums only the octave from 69.
    for (int terms = 0; terms < 4; ++terms) {
      m -= 12;
      cents += octave_stretch_cents(m, reference);
      if (m <= kTemperamentHigh) break;
    }
  } else if (midi < kTemperamentLow) {
    // MIDI 40 subtracts the octaves starting at 40 and at 52.
    for (int m = midi; m < kTemperamentLow; m += 12) cents -= octave_stretch_cents(m, reference);
  }
  return static_cast<float>(cents);
}

core::Hz tuned_frequency(PianoKey key, const Tuning& tuning) {
  const core::Hz f = key.frequency(tuning);
  const double cents = stretch_cents_for_key(key, tuning);
  // For example, 3.5 cents multiplies the frequency by about 1.002.
  const double stretched = static_cast<double>(f.get()) * std::exp2(cents / 1200.0);
  return core::Hz::create(static_cast<float>(stretched)).value_or(f);
}

}  // namespace velmora::params::stretch
