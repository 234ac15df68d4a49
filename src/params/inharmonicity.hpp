#pragma once
// Default inharmonicity of the keyboard.
//
// A real string is a stiff bar as well as a string: its partial n sounds at
// n f0 sqrt(1 + B n^2) rather than n f0, with B = pi^3 E d^4 / (64 T L^2) growing with
// the wire's stiffness and shrinking with its length and tension. Across a piano B is
// smallest in the lower tenor and grows towards both ends: in the bass because the
// strings are short for their pitch, in the treble because they are thick for their
// length. The curve here is the sum of two exponentials in semitones, with a break at
// the change from wound to plain strings: the wound strings up to D3 are softened
// (by a factor falling to 0.75 at D3) and the first plain strings from D#3 stiffened
// (by 1.15, falling to 1 at A4).
namespace velmora::params::inharmonicity {

// The largest inharmonicity coefficient any string gets.
inline constexpr float kMaxInharmonicity = 0.05f;

// B of a string sounding at `frequency` for an A4 of `reference`, in [0, 0.05].
float scale_inharmonicity(float frequency, float reference);

}  // namespace velmora::params::inharmonicity
