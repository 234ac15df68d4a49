#pragma once
// Output level and partial gains per key.
//
// The level table evens out the loudness of the keyboard as the ear hears it across
// the scale breaks (the jump at key index 30 is the change from bichords to
// trichords). Phantom partials, the sum and difference tones that the strings'
// tension modulation adds to the longitudinal motion, are strongest in the bass and
// fade out by E5. The duplex scale, the free string lengths beyond the bridge and the
// agraffe, rings in sympathy at a high harmonic of the speaking length (the fourth,
// the second from C6) from C4 up.
#include <array>
#include <cstdint>

#include "core/limits.hpp"
#include "params/piano_key.hpp"

namespace velmora::params::level {

// Level per key index in dB.
inline constexpr std::array<float, kKeyCount> kLevelDb = {
    -9.0f, -9.0f, -8.9f, -8.7f, -8.3f, -7.8f, -7.4f, -7.1f, -7.0f, -6.8f, -6.5f, -6.2f, -6.5f, -6.2f, -6.0f,
    -5.8f, -5.4f, -4.9f, -4.4f, -3.6f, -2.8f, -2.1f, -1.7f, -1.0f, -0.3f, 0.1f,  0.6f,  0.9f,  1.0f,  1.5f,
    -2.2f, -2.0f, -1.8f, -1.9f, -1.9f, -1.7f, -1.4f, -1.7f, -1.7f, -1.1f, -1.3f, -1.5f, -1.5f, -1.4f, -1.1f,
    -0.7f, -1.0f, -0.7f, 0.2f,  0.7f,  0.4f,  1.0f,  1.0f,  0.9f,  0.7f,  0.7f,  0.4f,  0.3f,  0.1f,  -1.0f,
    -2.0f, -3.0f, -3.8f, -3.8f, -4.8f, -5.7f, -6.4f, -7.1f, -8.0f, -9.3f, -9.2f, -9.4f, -9.4f, -9.3f, -10.0f,
    -9.1f, -9.0f, -8.9f, -8.7f, -8.3f, -7.6f, -7.6f, -7.6f, -7.3f, -7.6f, -6.9f, -7.5f, -7.0f,
};

// Linear output gain of the key.
float level_for_key(PianoKey key);

// Gain of the key's phantom partials: 0.1 up to MIDI 45, falling linearly to 0 at 76.
float phantom_gain_for_key(PianoKey key);

// Gain of the key's duplex resonance: 0.2 from key index 39, else 0.
float duplex_gain_for_key(PianoKey key);

// The harmonic of the string at which the duplex length rings: 4 below key index 63,
// 2 from there.
std::uint32_t duplex_harmonic_for_key(PianoKey key);

// Frequency of harmonic n of a string at f with inharmonicity B, raised by the duplex
// length's slight sharpness: f n sqrt((1 + B n^2)/(1 + B)) * 1.0008668 (B clamped to
// [0, 1], f to [0, 1e6]).
float duplex_frequency(float frequency, float inharmonicity, std::uint32_t harmonic);

}  // namespace velmora::params::level
