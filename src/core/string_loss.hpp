#pragma once
// From a string's loop and its wanted per-partial decay rates to its loss FIR.
//
// The loop's resonant modes are found by iterating w_k = 2 pi k / D(w_k), D being the
// loop's phase delay (all-pass read, loop filter, dispersion, one sample). Each named
// partial's decay rate becomes a per-pass gain over the mode's group delay, divided by
// what the loop filter already takes; a broadband gain d sits just above all of them,
// and the FIR is designed for gain/d. The optional drain does the same with the faster
// of the slow and prompt rates and keeps the difference.
//
// The FIR can only add loss to the loop, never take it away: a partial whose loop
// filter alone already loses more per pass than its rate asks (g/h at or above 1)
// would get a target clamped to 1 and decay at the loop filter's rate, faster than
// asked, and one whose filter takes nearly all of its loss leaves the FIR a share so
// small that the design's weights (relative errors of that share) let it crowd out
// every other partial. So before the design the voicing's loop filter is relaxed only
// as far as the named rates need (`relax_loop_filter`). A named partial is reachable
// when the FIR and the broadband gain still carry at least 1 % of its loss per pass,
// g/h <= 1 - 0.01 (1 - g), and the broadband gain stays under its ceiling. The
// voicing's filter is kept as it is when every named partial of the slow rates and of
// the faster of slow and prompt rates (the drain's) is reachable with it; otherwise
// its two loss scales, x = 4p/(1 - p)^2 of the pole and b = 4h(1 - h) of the zero mix
// (the filter's loss grows with both at every frequency), are scaled down together by
// the largest factor in [0, 1) that leaves all of them reachable, and the FIR carries
// the rest. Keys without rates, and loops without taps for an FIR, keep their filter.
#include <cstddef>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "core/dispersion.hpp"
#include "core/filter.hpp"
#include "core/loss_fir.hpp"

namespace velmora::core::string_loss {

struct Mode {
  std::size_t harmonic = 1;  // k >= 1
  double omega = 0.0;        // radians per sample
  double group_delay = 0.0;  // samples
};

// Read-only view of a string under construction.
struct ClassicLoop {
  const LoopFilter& loop_filter;
  const DispersionCascade& dispersion;
  float loop_delay;
  float period;
  float sample_rate;
  float sustain;
  float strike_position;
  float min_loop_delay = 2.0f;
};

struct Taps {
  std::size_t spacing = 1;
  std::size_t order = 0;
};

// spacing = max(1, floor(0.75 P / 16)); order = min(round(0.75 P / spacing),
// floor((loop0 - max(P*strike + 2, 2)) / spacing), 16), 0 when the slack is NaN or
// smaller than one spacing.
Taps taps_for(float period, float loop_delay, float strike_position);

struct Decay {
  const PartialLoss& slow;
  const PartialLoss& prompt;
};

struct GroupDrain {
  std::vector<double> omegas;  // w of every mode
  LossFir fir;
};

struct LossSetup {
  std::optional<GroupDrain> drain;
  LossFir fir;
  float sustain = 1.0f;
};

// The loop's phase delay in samples at w (32-bit): all-pass read, loop filter,
// dispersion and the one sample between write and read; the loss FIR is left out.
float loop_phase_delay(const ClassicLoop& classic, float omega);

// The loop filter's magnitude at w clamped to [0, 1] when it is above 0 (a partial
// can only be named where the loop filter lets something through).
std::optional<double> named_ratio(const LoopFilter& loop_filter, double omega);
// Gain per round trip of gd samples that decays at rate_db_s: 10^(-r gd / (20 fs)).
double gain_per_pass(double rate_db_s, double group_delay, double sample_rate);
// 1 / max(|1 - gain|, 1e-9)^2: errors count as relative decay-time errors.
double decay_time_weight(double gain);
// True when the folded angle differs from every folded named angle by at least pi/order.
bool clear_of(double theta, const std::vector<double>& named_thetas, std::size_t order);

std::vector<Mode> modes(const ClassicLoop& classic);
std::pair<std::vector<ModeTarget>, double> targets(const ClassicLoop& classic, const PartialLoss& loss,
                                                  const std::vector<Mode>& modes, const Taps& taps);
PartialLoss faster_of(const PartialLoss& slow, const PartialLoss& prompt);
std::expected<std::optional<GroupDrain>, LsiError> drain(const ClassicLoop& classic, const std::vector<Mode>& modes,
                                                         const Taps& taps, const PartialLoss& fast,
                                                         const LossDesign& slow_design, double slow_broadband);
std::expected<LossSetup, LsiError> set_up(const ClassicLoop& classic, const Taps& taps, const Decay& decay);

// ---- Relaxing the loop filter ----------------------------------------------------------
// The largest gain a named partial may ask per pass (g/h): the one whose broadband gain
// (1 - g/h) 0.05 + g/h just reaches the broadband ceiling 0.999999.
double highest_reachable_gain();
// True when every named partial of `loss` asks a per-pass gain over the loop filter's
// magnitude g/h of at most 1 - 0.01 (1 - g) and at most highest_reachable_gain().
bool reachable(const ClassicLoop& classic, const std::vector<Mode>& modes, const PartialLoss& loss);
// The loop filter with both loss scales (x of the pole, b of the zero mix) multiplied
// by `strength` in [0, 1]; `voiced` itself at 1.
LoopFilter relaxed(const LoopFilter& voiced, double strength);

struct RelaxedLoop {
  LoopFilter loop_filter;
  float loop_delay = 0.0f;  // the read delay tuned for it without the FIR
  double strength = 1.0;    // 1 when the voicing's filter was kept
};
// The loop filter that the design of `decay` works with (see the header comment), and
// the read delay the loop needs with it. `classic` is the loop with the voicing's
// filter.
RelaxedLoop relax_loop_filter(const ClassicLoop& classic, const Decay& decay);

}  // namespace velmora::core::string_loss
