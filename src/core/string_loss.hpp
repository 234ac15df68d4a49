#pragma once
// From a string's loop and its wanted per-partial decay rates to its loss FIR.
//
// The loop's resonant modes are found by iterating w_k = 2 pi k / D(w_k), D being the
// loop's phase delay (all-pass read, loop filter, dispersion, one sample). Each named
// partial's decay rate becomes a per-pass gain over the mode's group delay, divided by
// what the loop filter already takes; a broadband gain d sits just above all of them,
// and the FIR is designed for gain/d. The optional drain does the same with the faster
// of the slow and prompt rates and keeps the difference.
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

}  // namespace velmora::core::string_loss
