#pragma once
// Stretched tuning.
//
// Because partial n of a stiff string sounds at n f0 sqrt(1 + B n^2), a tuner who
// clears the beats of an octave matches a partial of the lower note against a lower
// partial of the upper note, and so sets the octave a little wider than 2:1. Here the
// octave from key m to m + 12 is set so that partial 2n of the lower note meets
// partial n of the upper one, n^2 = c: n = 3 in the bass (19th-interval tuning),
// falling through n = 2 to plain octaves (n = 1) at A4 and above. The temperament
// octave A#3..A4 (MIDI 58..69) stays unstretched; keys above it are the sum of
// the octaves below them down to that octave, keys below it the negated sum of the
// octaves above them up to it.
#include <array>
#include <cstdint>

#include "core/units.hpp"
#include "params/piano_key.hpp"

namespace velmora::params {

// From `lower_midi` upwards, octaves are tuned matching partials of order
// `octave_type` (interpolated linearly between corners).
struct OctaveTypeCorner {
  std::uint8_t lower_midi;
  float octave_type;
};

namespace stretch {

inline constexpr std::array<OctaveTypeCorner, 4> kOctaveTypeCorners = {{{33, 3.0f}, {45, 2.0f}, {57, 2.0f}, {69, 1.0f}}};

// The matched partial order squared (c = n^2) for the octave starting at `midi`.
double octave_partial_order_squared(int midi);

// The width beyond 1200 cents of the octave from `midi` to `midi + 12`.
float octave_stretch_cents(int midi, float reference);

// The key's departure from equal temperament in cents.
float stretch_cents_for_key(PianoKey key, const Tuning& tuning);

// The key's frequency with its stretch; the unstretched frequency when the stretched
// one is not a valid frequency.
core::Hz tuned_frequency(PianoKey key, const Tuning& tuning);

}  // namespace stretch
}  // namespace velmora::params
