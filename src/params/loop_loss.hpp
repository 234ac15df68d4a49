#pragma once
// Loss voicing of a waveguide loop: from decay times to loop filter values.
//
// Each round trip of the string loop passes a one-pole low-pass (1 - p)/(1 - p z^-1),
// a two-tap zero (1 - h) + h z^-1 and a broadband gain g = e^-G. Partial k at angle
// w_k = 2 pi k f / fs loses L_k + G nepers per period, L_k = -ln |H(w_k)| being the
// filter's share, so its amplitude falls by 80 dB (ln 10^4 = 9.21034 nepers) in
// 9.21034 / ((L_k + G) f) seconds. Given decay times for the fundamental, a middle
// partial and the top partials, the solver finds p, h and G so that three partials
// (1, sqrt(top), top) decay as wanted, weighting the fundamental double: G is solved
// in closed form (weighted least squares, clamped to [0, 1]) for every (p, h), and
// (p, h) is searched on a coarse grid refined by successive halving of the box.
//
// The axes of the search map onto the filter smoothly: the pole axis a gives
// x = e^(29.933605 a - 16.118095) from 1e-7 to 1e6 and p = x / (1 + sqrt(1 + x))^2
// (x = 4p/(1 - p)^2, the low-pass's loss scale); the zero axis b gives
// h = b / (2 (1 + sqrt(1 - b))) (b = 4h(1 - h)).
#include <array>
#include <cstddef>

#include "core/units.hpp"

namespace velmora::params {

// Decay times in seconds (amplitude down by 80 dB) of the fundamental, a middle
// partial and the top partials of a string sounding at `fundamental_hz`.
struct DecayTargets {
  float fundamental_hz = 0.0f;
  float fundamental = 0.0f;
  float mid_partial = 0.0f;
  float brightness = 0.0f;
};

// The loop filter values of a string.
struct LoopLosses {
  float pole = 0.0f;
  float zero_mix = 0.0f;
  float sustain = 1.0f;
};

// A square of the (pole axis, zero axis) plane: centre and half width, axes in [0, 1].
struct SearchBox {
  float pole_axis = 0.5f;
  float zero_axis = 0.5f;
  float half_width = 0.5f;
};

namespace loop_loss {

// ln 10^4: the nepers of an 80 dB fall.
inline constexpr double kDecayNepers = 9.21034;

// Partial numbers (not necessarily whole) at which the losses are fitted.
using Partials = std::array<double, 3>;
// Losses in nepers per period at those partials.
using Losses = std::array<double, 3>;

// 1, sqrt(top) and top, top = clamp(0.45 fs / f, 2, 8).
Partials solved_partials(double frequency, double sample_rate);

// The loss per period each partial needs to meet the decay targets.
Losses required_losses(const DecayTargets& targets, const Partials& partials);

double pole_for_axis(double axis);
double zero_mix_for_axis(double axis);

// -ln |H| of the loop filter at the partials (pole capped at 0.9999, |H| in [1e-9, 1]).
Losses filter_losses(double pole, double zero_mix, const Partials& partials, double frequency,
                     double sample_rate);

// The broadband loss G best completing the filter's losses, in [0, 1].
double fit_broadband_loss(const Losses& filter, const Losses& required);

// Weighted squared relative error of the total losses.
double residual(const Losses& filter, double broadband, const Losses& required);

// The starting box: the whole plane.
SearchBox whole_plane();

// Evaluates a count x count grid over the box and returns the box, half as wide,
// centred on the best point (the first of equals).
SearchBox sweep(const SearchBox& box, std::size_t count, const Partials& partials, const Losses& required,
                double frequency, double sample_rate);

// Pole, zero mix and sustain meeting the targets as closely as the loop allows.
LoopLosses solve_loop_losses(const DecayTargets& targets, core::SampleRate sample_rate);

}  // namespace loop_loss
}  // namespace velmora::params
