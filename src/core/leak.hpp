#pragma once
// Aftersound leak of a unison group: the level of the slow second stage of a decay.
//
// A struck piano tone decays in two stages. While the strings of a key move together
// they push the bridge in phase with its load and lose energy quickly (the prompt
// sound); what is left once they drift apart is motion across that direction, which
// hardly moves the bridge and dies slowly (the aftersound). A group whose strings
// share a drain already gives the common motion the prompt decay rates and leaves
// the slow rates to the motion across it; how loud that slow stage sounds depends on
// how much of the strike went across the loads, and measured tones put it at a
// chosen number of decibels (`drops_db`) below the prompt sound, partial by partial.
//
// The leak sets that level. With loads l and strike strengths s over the strings,
// the strike splits into a part along l and a part across it; the unit vector of the
// part across is `across`. Each sample the leak measures the strings' motion along
// `across` (m = across . outs), removes its direct share of the key's output
// (direct * m, direct = sum of across) and adds it back through an FIR whose gain at
// partial k is level * 10^(drop_k / 20), level being the ratio of the strike's
// along-the-loads output to its across part. The FIR (order 16, taps spread over
// about three quarters of a period) is linear-phase; a short alignment delay makes
// its total delay a whole number of periods, so the filtered copy comes back in phase
// with the partials it replaces.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/loss_fir.hpp"
#include "core/units.hpp"

namespace velmora::core {

class PluckedString;

class AftersoundLeak {
 public:
  // A leak with a zeroed alignment delay of `align_length` samples (0: none), the
  // per-partial filter `fir`, the unit aftersound direction `across`, its direct
  // contribution `direct` and the gain `scale` the filter was normalised by.
  AftersoundLeak(std::size_t align_length, LossFir fir, const std::array<float, kMaxStringsPerKey>& across,
                 float direct, float scale);

  // One sample: `outs` are the strings' bridge outputs of this sample (0 for an absent
  // string); returns what to add to the key's output.
  float process(const std::array<float, kMaxStringsPerKey>& outs) {
    const float m = across_[0] * outs[0] + across_[1] * outs[1] + across_[2] * outs[2];
    const float c = delayed(m);
    const float f = fir_.process(c);
    return scale_ * f - direct_ * m;
  }

  // Zeroes the alignment delay and the filter's history; the cursor and the
  // coefficients stay.
  void reset();

  std::size_t align_length() const { return align_.size(); }
  std::size_t cursor() const { return cursor_; }
  const LossFir& fir() const { return fir_; }
  const std::array<float, kMaxStringsPerKey>& across() const { return across_; }
  float direct() const { return direct_; }
  float scale() const { return scale_; }

 private:
  float delayed(float m) {
    if (align_.empty()) return m;
    const float c = align_[cursor_];
    align_[cursor_] = m;
    cursor_ = cursor_ + 1 == align_.size() ? 0 : cursor_ + 1;
    return c;
  }

  std::vector<float> align_;
  std::size_t cursor_ = 0;
  LossFir fir_;
  std::array<float, kMaxStringsPerKey> across_{};
  float direct_ = 0.0f;
  float scale_ = 0.0f;
};

namespace leak {

// The per-partial aftersound levels, dB relative to the prompt sound (partials 1..8).
using Drops = std::array<std::optional<float>, kTrackedPartials>;

// A drop is named when present and finite.
bool is_named(const std::optional<float>& drop);
bool any_named(const Drops& drops);

// The order of the leak's FIR and its tap spacing for a period of P samples
// (max(1, floor(0.75 P / 16)), as for a string's loss FIR).
inline constexpr std::size_t kLeakOrder = kMaxLossOrder;
std::size_t spacing_for(float period);

// How a trial strike is measured: `skip` samples discarded, then `length` samples
// weighed.
struct Weighing {
  std::size_t skip = 0;
  std::size_t length = 1;

  // floor(0.01 * sample rate): the first 10 ms of a strike are the hammer's contact.
  static std::size_t skip_for(SampleRate sample_rate);
  // Two periods (at least one sample) after `skip`.
  static Weighing of(float period, std::size_t skip);
};

// The strings of a group as the leak sees them.
struct Strings {
  std::size_t count = 0;
  std::array<float, kMaxStringsPerKey> loads{};   // the group's bridge loads
  std::array<float, kMaxStringsPerKey> strike{};  // relative strike strength per string
};

// The loop modes of the string (from its group drain) and its period P = fs / f.
struct Modes {
  std::span<const double> omegas;
  float period = 0.0f;
};

// The split of a strike pattern into the loads' direction and the part across it.
struct Axes {
  std::array<double, kMaxStringsPerKey> across{};  // unit vector across the loads
  double direct = 0.0;                             // sum of across
  double level = 0.0;                              // along-output over the across part

  // Nothing when the loads are zero or the strike lies along them.
  static std::optional<Axes> of(const Strings& strings);
  // level * 10^(drop / 20).
  double gain(double drop_db) const;
};

// RMS of a silenced copy of `string` struck at `velocity`, over `length` samples after
// `skip` discarded ones, run alone with no bridge drive.
float struck_level(const PluckedString& string, std::size_t skip, std::size_t length, float velocity);

// Level of the second polarisation struck with `share` of the velocity relative to
// the first struck in full (velocity 0.6); `share` itself when the first is silent.
float struck_share(const PluckedString& first, const PluckedString& second, const Weighing& weighing, float share);

// The wanted FIR gain of every mode (in `omegas` order): the aftersound level of a
// named drop for the first eight, |direct| (the motion's natural level) otherwise.
std::vector<double> gains(const Drops& drops, const Axes& axes, std::size_t mode_count);

// The design targets: every mode below 8 with a named drop at weight 1, then the
// other modes at weight 0.1 where their folded angle is at least pi/16 from every
// named one; angles are w * spacing, gains divided by `scale`.
std::vector<ModeTarget> targets(const Drops& drops, std::span<const double> gains, std::span<const double> omegas,
                                std::size_t spacing, double scale);

// The alignment delay that makes an FIR delay of `delay` samples plus it a whole
// number of periods (at least one): floor(max(ceil(D/P), 1) P + 0.5) - D, 0 when
// negative or when P <= 0.
std::size_t alignment(std::size_t delay, float period);

// The leak of a group, or nothing when there is no aftersound to place (no named
// drop, no load, a strike along the loads, no usable gain); a failing FIR design is
// the error.
std::expected<std::optional<AftersoundLeak>, LsiError> build(const Drops& drops, const Strings& strings,
                                                             const Modes& modes);

}  // namespace leak
}  // namespace velmora::core
