/*
 * Builds and runs the leak that gives a unison group its slow second decay stage. `build` chains
 * the steps in a fixed order. It needs at least one named drop, splits the strike into the loads'
 * direction and the part across it (`Axes::of`), turns the drops into per-mode gains and
 * normalises them by the largest, and designs an FIR for those targets through the shared design
 * cache. It then picks an alignment delay so that the filter's delay plus it spans whole periods.
 * `struck_level` and `struck_share` weigh trial strikes on a copy of a string.
 */
#include "core/leak.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/math.hpp"
#include "core/string.hpp"

namespace velmora::core {

// `align_` starts zeroed with `align_length` samples; when it is empty, `delayed` hands each
// sample straight through.
AftersoundLeak::AftersoundLeak(std::size_t align_length, LossFir fir,
                               const std::array<float, kMaxStringsPerKey>& across, float direct, float scale)
    : align_(align_length, 0.0f), fir_(std::move(fir)), across_(across), direct_(direct), scale_(scale) {}

void AftersoundLeak::reset() {
  // Zeroing the delay line and the FIR history keeps motion from an earlier note out of the next
  // one; the coefficients are left as they are.
  std::fill(align_.begin(), align_.end(), 0.0f);
  fir_.reset();
}

namespace leak {
namespace {

// Named modes and their neighbours must be this far apart on the folded axis for a
// neighbour to be kept as a target: pi / 16.
constexpr double kClearance = 0.19634954084936207;
// Weight of the modes that keep their natural level, relative to the named ones.
constexpr double kUnnamedWeight = 0.1;
// Trial strikes are weighed at this velocity.
constexpr float kTrialVelocity = 0.6f;

// `isnormal` rejects zero, subnormals, infinities and NaN, so only positive normal values pass.
// `scale` divides every target gain, so a subnormal divisor would blow the gains up.
bool usable_scale(double scale) { return std::isfinite(scale) && scale > 0.0 && std::isnormal(scale); }

}  // namespace

// A drop that is absent, NaN or infinite counts as unnamed and gets no target of its own.
bool is_named(const std::optional<float>& drop) { return drop.has_value() && std::isfinite(*drop); }

bool any_named(const Drops& drops) { return std::any_of(drops.begin(), drops.end(), is_named); }

// Example: period 100 gives floor(4.6875) = 4. Period 20 gives floor(0.9375) = 0, which becomes 1.
// A NaN period fails the test and also gives 1.
std::size_t spacing_for(float period) {
  const float span = std::floor(0.75f * period / 16.0f);
  if (!(span >= 1.0f)) return 1;
  return static_cast<std::size_t>(span);
}

// Example: at 48000 Hz the first 480 samples are skipped.
std::size_t Weighing::skip_for(SampleRate sample_rate) {
  const double skip = std::floor(0.01 * static_cast<double>(sample_rate));
  if (!(skip > 0.0)) return 0;
  return static_cast<std::size_t>(skip);
}

// Example: period 100.4 gives floor(200.8) = 200 samples weighed. Period 0.3 gives 0, which is
// raised to 1.
Weighing Weighing::of(float period, std::size_t skip) {
  const float two = std::floor(2.0f * period);
  const std::size_t length = two >= 1.0f ? static_cast<std::size_t>(two) : 1;
  return Weighing{skip, length};
}

// Gram–Schmidt split with at most kMaxStringsPerKey strings. Example: loads (1,1,0) and strike
// (1,0,0) give along (.707,.707,0), along_strike .707, off (.5,-.5,0) and off_norm .707. That
// makes across (.707,-.707,0), direct 0 and level .707 * 1.414 / .707 = 1.414.
std::optional<Axes> Axes::of(const Strings& strings) {
  const std::size_t n = std::min(strings.count, kMaxStringsPerKey);
  double load_energy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double l = strings.loads[i];
    load_energy += l * l;
  }
  const double norm = std::sqrt(load_energy);
  // All-zero or NaN loads leave no direction to project on.
  if (!(norm > 0.0)) return std::nullopt;

  std::array<double, kMaxStringsPerKey> along{};
  double along_sum = 0.0;
  double along_strike = 0.0;
  double strike_energy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    along[i] = strings.loads[i] / norm;
    along_sum += along[i];
    const double s = strings.strike[i];
    along_strike += s * along[i];
    strike_energy += s * s;
  }
  std::array<double, kMaxStringsPerKey> off{};
  double off_energy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    off[i] = strings.strike[i] - along_strike * along[i];
    off_energy += off[i] * off[i];
  }
  const double off_norm = std::sqrt(off_energy);
  // An all-zero strike also ends here, since 0 <= 0.
  if (off_norm <= 1e-4 * std::sqrt(strike_energy)) return std::nullopt;

  Axes axes;
  for (std::size_t i = 0; i < n; ++i) {
    axes.across[i] = off[i] / off_norm;
    axes.direct += axes.across[i];
  }
  axes.level = along_strike * along_sum / off_norm;
  return axes;
}

// Example: a drop of -20 dB gives level * 0.1.
double Axes::gain(double drop_db) const { return level * std::pow(10.0, drop_db / 20.0); }

// The string state is silenced and then plucked, then stepped through its own loop with no drive.
// The first `skip` outputs are thrown away, and the RMS is taken over the next `length` samples.
float struck_level(const PluckedString& string, std::size_t skip, std::size_t length, float velocity) {
  PluckedString trial = string;
  trial.silence();
  trial.pluck(velocity);
  auto step = [&trial] {
    const float tap = trial.read_bridge_tap();
    const float dispersed = trial.disperse(tap);
    return trial.write_mixed_feedback(tap, dispersed, 0.0f).output;
  };
  for (std::size_t i = 0; i < skip; ++i) step();
  // With no samples to weigh the level is 0 rather than a division by zero.
  if (length == 0) return 0.0f;
  double energy = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    const double y = step();
    energy += y * y;
  }
  return static_cast<float>(std::sqrt(energy / static_cast<double>(length)));
}

float struck_share(const PluckedString& first, const PluckedString& second, const Weighing& weighing, float share) {
  const float a = struck_level(first, weighing.skip, weighing.length, kTrialVelocity);
  // A silent or NaN first level gives no ratio to form, so the requested share is returned
  // unchanged.
  if (!(a > 0.0f)) return share;
  return struck_level(second, weighing.skip, weighing.length, kTrialVelocity * share) / a;
}

std::vector<double> gains(const Drops& drops, const Axes& axes, std::size_t mode_count) {
  // Every mode starts at |direct|. Only the first min(mode_count, kTrackedPartials) modes can be
  // replaced, and only when their drop is named.
  std::vector<double> result(mode_count, std::fabs(axes.direct));
  for (std::size_t k = 0; k < std::min(mode_count, kTrackedPartials); ++k) {
    if (is_named(drops[k])) result[k] = axes.gain(*drops[k]);
  }
  return result;
}

// Angles stay unfolded here; the design folds them itself. Example with spacing 4: named folded
// angle 0.4 and unnamed folded angle 0.5 differ by 0.1 < pi/16, so the unnamed mode is dropped.
std::vector<ModeTarget> targets(const Drops& drops, std::span<const double> gains, std::span<const double> omegas,
                                std::size_t spacing, double scale) {
  const std::size_t count = std::min(gains.size(), omegas.size());
  const double step = static_cast<double>(spacing);
  auto named = [&](std::size_t k) { return k < kTrackedPartials && is_named(drops[k]); };

  std::vector<ModeTarget> result;
  result.reserve(count);
  std::vector<double> named_folded;
  for (std::size_t k = 0; k < count; ++k) {
    if (!named(k)) continue;
    const double theta = omegas[k] * step;
    // Dividing by `scale`, the largest gain, puts the loudest target at 1, the top of the 0..1
    // range the designed response is held to.
    result.push_back(ModeTarget{theta, gains[k] / scale, 1.0});
    named_folded.push_back(loss_fir::fold(theta));
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (named(k)) continue;
    const double theta = omegas[k] * step;
    const double folded = loss_fir::fold(theta);
    const bool clear = std::all_of(named_folded.begin(), named_folded.end(),
                                   [folded](double other) { return std::fabs(folded - other) >= kClearance; });
    if (clear) result.push_back(ModeTarget{theta, gains[k] / scale, kUnnamedWeight});
  }
  return result;
}

std::size_t alignment(std::size_t delay, float period) {
  if (!(period > 0.0f)) return 0;
  const double p = period;
  const double d = static_cast<double>(delay);
  const double periods = std::max(std::ceil(d / p), 1.0);
  const double total = std::floor(periods * p + 0.5);
  if (!(total > d)) return 0;
  return static_cast<std::size_t>(total - d);
}

std::expected<std::optional<AftersoundLeak>, LsiError> build(const Drops& drops, const Strings& strings,
                                                             const Modes& modes) {
  // Having nothing to place is a valid outcome, not an error: an empty optional is returned inside
  // the expected.
  if (!any_named(drops)) return std::optional<AftersoundLeak>{};
  const std::optional<Axes> axes = Axes::of(strings);
  if (!axes) return std::optional<AftersoundLeak>{};

  const std::vector<double> wanted = gains(drops, *axes, modes.omegas.size());
  double scale = 0.0;
  bool found = false;
  // `scale` becomes the largest non-NaN gain. Example: gains {1.41, 0.14} give scale 1.41 and
  // normalised targets 1 and 0.1. An infinite maximum is then refused by `usable_scale`.
  for (double g : wanted) {
    if (std::isnan(g)) continue;
    if (!found || g > scale) scale = g;
    found = true;
  }
  if (!found || !usable_scale(scale)) return std::optional<AftersoundLeak>{};

  const std::size_t spacing = spacing_for(modes.period);
  const std::vector<ModeTarget> wanted_targets = targets(drops, wanted, modes.omegas, spacing, scale);
  auto design = loss_fir::design(wanted_targets, kLeakOrder);
  // Only a failed FIR design is reported as an error.
  if (!design) return std::unexpected(design.error());

  LossFir fir(*design, spacing);
  const std::size_t align = alignment(fir.delay(), modes.period);
  std::array<float, kMaxStringsPerKey> across{};
  // Entries past the group's string count stay zero, because `Axes::across` is value-initialised.
  for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) across[i] = static_cast<float>(axes->across[i]);
  return std::optional<AftersoundLeak>{AftersoundLeak(align, std::move(fir), across,
                                                      static_cast<float>(axes->direct), static_cast<float>(scale))};
}

}  // namespace leak
}  // namespace velmora::core
