/*
 * Builds and runs the one to three strings of a key. The helpers in unison set each string's
 * detune and bridge load from fixed tables. They also model how a drain acting along the loads
 * mixes detuned strings into modes: modes_of finds the eigenvalues of the coupled-string matrix as
 * polynomial roots, and unmixed_slow_rates lowers each slow rate until the slowest mixed mode
 * decays as wanted. UnisonGroup::create builds plain strings when there is no prompt loss, and
 * otherwise a drained group that shares one drain FIR and adds an aftersound leak. Each sample,
 * process_with_tap reads and filters every string, exchanges the bridge mean with other keys,
 * subtracts the board's push and writes the feedback back.
 */
#include "core/unison.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <utility>
#include <vector>

#include "core/math.hpp"

namespace velmora::core {

namespace unison {
namespace {

constexpr std::array<float, 2> kTwoStringShape{-0.5f, 0.5f};
constexpr std::array<float, 3> kThreeStringShape{-0.6f, 0.25f, 0.4f};
constexpr std::array<float, 2> kTwoStringLoads{1.2f, 0.8f};
constexpr std::array<float, 3> kThreeStringLoads{1.35f, 0.9f, 0.75f};

template <std::size_t N>
float table_entry(const std::array<float, N>& table, std::size_t position, float otherwise) {
  // A position past the table's end gets `otherwise`, which is 0 cents of detune or a load of 1.
  return position < N ? table[position] : otherwise;
}

}  // namespace

float detune_cents(std::size_t count, std::size_t position) {
  switch (count) {
    // Two strings sit at -0.5 and +0.5 cents and three at -0.6, 0.25 and 0.4. Any other count is
    // not detuned.
    case 2: return table_entry(kTwoStringShape, position, 0.0f);
    case 3: return table_entry(kThreeStringShape, position, 0.0f);
    default: return 0.0f;
  }
}

float bridge_load_for(std::size_t count, std::size_t position) {
  switch (count) {
    case 2: return table_entry(kTwoStringLoads, position, 1.0f);
    case 3: return table_entry(kThreeStringLoads, position, 1.0f);
    default: return 1.0f;
  }
}

Hz detune(Hz base, float cents) {
  // Multiplies by 2^(cents/1200), so +1200 cents doubles the frequency. If Hz::create gives
  // nothing, the base frequency is kept.
  const auto moved = Hz::create(base.get() * std::exp2(cents / 1200.0f));
  return moved ? *moved : base;
}

float junction_gain(float gain, std::uint32_t contributors) {
  // Equals 0.9g / (n g + 0.9), which approaches 0.9/n as g grows. For example, g = 1 with 2
  // contributors gives 0.9/2.9, about 0.31. With no contributors it returns g itself.
  return 0.9f * gain / (static_cast<float>(contributors) * gain + 0.9f);
}

namespace {

// Decibels per neper (of amplitude): 20 / ln 10.
constexpr double kDbPerNeper = 8.685889638065037;
// Durand-Kerner steps for the modal polynomial (degree at most 3).
constexpr int kRootIterations = 200;
// A slow rate is lowered to no less than this share of the wanted one.
constexpr double kLeastSlowShare = 0.25;
constexpr int kCompensationSteps = 30;

using Complex = std::complex<double>;

// The roots of the monic polynomial z^n + c[n-1] z^(n-1) + ... + c[0].
std::vector<Complex> roots_of(const std::vector<Complex>& c) {
  const std::size_t n = c.size();
  const auto value = [&](Complex z) {
    Complex p = 1.0;
    // Horner's rule, with the leading coefficient 1 implied.
    for (std::size_t i = n; i-- > 0;) p = p * z + c[i];
    return p;
  };
  // Every root of a monic polynomial lies within 1 + max|c_i|, so the starting points are spread
  // out to that radius.
  double radius = 1.0;
  for (const Complex& ci : c) radius = std::max(radius, 1.0 + std::abs(ci));
  std::vector<Complex> z(n);
  // Powers of 0.4 + 0.9j spiral away from the real axis, which gives each root a distinct,
  // non-real start.
  for (std::size_t i = 0; i < n; ++i) z[i] = radius * std::pow(Complex(0.4, 0.9), static_cast<double>(i));
  for (int step = 0; step < kRootIterations; ++step) {
    for (std::size_t i = 0; i < n; ++i) {
      Complex d = 1.0;
      for (std::size_t j = 0; j < n; ++j) {
        if (j != i) d *= z[i] - z[j];
      }
      // Durand-Kerner steps, updated in place so later roots already use the new values. A zero
      // product means two estimates coincide, and that step is skipped rather than dividing by
      // zero. The loop always runs all 200 rounds, with no convergence test.
      if (std::abs(d) > 0.0) z[i] -= value(z[i]) / d;
    }
  }
  return z;
}

// p(z) (z - root), coefficients lowest first.
std::vector<Complex> times_root(const std::vector<Complex>& p, Complex root) {
  // Shifting p up one degree and subtracting root times p multiplies p by (z - root). For example,
  // p = {1} becomes {-root, 1}.
  std::vector<Complex> out(p.size() + 1, 0.0);
  for (std::size_t i = 0; i < p.size(); ++i) {
    out[i + 1] += p[i];
    out[i] -= root * p[i];
  }
  return out;
}

// A vector v with A v = 0 for a singular A of size 2 or 3 (zero when A has rank < n - 1).
std::vector<Complex> null_vector(const std::vector<std::vector<Complex>>& a) {
  const std::size_t n = a.size();
  std::vector<Complex> best(n, 0.0);
  double largest = 0.0;
  const auto keep = [&](std::vector<Complex> v) {
    double size = 0.0;
    for (const Complex& x : v) size += std::norm(x);
    if (size > largest) {
      largest = size;
      best = std::move(v);
    }
  };
  if (n == 2) {
    // Each rotated row is orthogonal to its own row. For a singular 2 x 2 matrix the rows are
    // parallel, so either vector solves A v = 0. The longer one is kept so that a zero row does
    // not win.
    keep({-a[0][1], a[0][0]});
    keep({a[1][1], -a[1][0]});
  } else if (n == 3) {
    // Cross products of pairs of rows are orthogonal (without conjugation) to both.
    for (const auto& [i, j] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
      const auto& r = a[i];
      const auto& q = a[j];
      // Keeping the longest of the three cross products avoids a pair of rows that happen to be
      // parallel.
      keep({r[1] * q[2] - r[2] * q[1], r[2] * q[0] - r[0] * q[2], r[0] * q[1] - r[1] * q[0]});
    }
  }
  return best;
}

}  // namespace

std::vector<UnisonMode> modes_of(std::span<const double> along, std::span<const double> detune_rad_s,
                                 double drain_nepers) {
  // At most kMaxStringsPerKey strings are modelled, and no more than both spans hold.
  const std::size_t n = std::min({along.size(), detune_rad_s.size(), kMaxStringsPerKey});
  std::vector<UnisonMode> modes;
  if (n == 0) return modes;
  // A drain that is not finite or is negative counts as 0, which leaves the modes at the pure
  // detunes.
  const double drain = std::isfinite(drain_nepers) ? std::max(drain_nepers, 0.0) : 0.0;
  // M = j diag(d) - drain u u^T; its eigenvalues are the roots of
  //   prod_i (z - j d_i) + drain sum_i u_i^2 prod_{k != i} (z - j d_k).
  std::vector<Complex> poly{1.0};
  for (std::size_t i = 0; i < n; ++i) poly = times_root(poly, Complex(0.0, detune_rad_s[i]));
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<Complex> others{1.0};
    for (std::size_t k = 0; k < n; ++k) {
      if (k != i) others = times_root(others, Complex(0.0, detune_rad_s[k]));
    }
    // others has degree n - 1, so adding it index by index puts the drain term on the right powers
    // of z.
    for (std::size_t m = 0; m < others.size(); ++m) poly[m] += drain * along[i] * along[i] * others[m];
  }
  // poly has n + 1 coefficients, and the top one stays 1 because the drain terms stop at degree n
  // - 1. Dropping it leaves the c vector that roots_of expects.
  poly.pop_back();  // monic

  for (const Complex& lambda : roots_of(poly)) {
    std::vector<std::vector<Complex>> a(n, std::vector<Complex>(n));
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < n; ++k) {
        a[i][k] = -drain * along[i] * along[k] - (i == k ? lambda - Complex(0.0, detune_rad_s[i]) : 0.0);
      }
    }
    // M is symmetric: with v^T v != 0 the equal strike 1 holds (v^T 1 / v^T v) of this
    // motion, and the summed output hears 1^T v of it.
    const std::vector<Complex> v = n == 1 ? std::vector<Complex>{1.0} : null_vector(a);
    Complex sum = 0.0, square = 0.0;
    double size = 0.0;
    for (const Complex& x : v) {
      sum += x;
      square += x * x;
      size += std::norm(x);
    }
    // heard is (1^T v)^2 / (v^T v). It is set to 0 when v^T v nearly vanishes relative to |v|^2,
    // where the projection is undefined. For example, one string gives v = {1}, heard 1, and an
    // excess of drain u^2.
    const Complex heard = std::abs(square) > 1e-12 * size ? sum * sum / square : 0.0;
    modes.push_back(UnisonMode{-lambda.real(), lambda.imag(), heard});
  }
  return modes;
}

double slowest_excess(std::span<const double> along, std::span<const double> detune_rad_s, double drain_nepers) {
  const std::vector<UnisonMode> modes = modes_of(along, detune_rad_s, drain_nepers);
  // With fewer than two modes, or a drain that is not positive (including NaN), no extra loss is
  // reported.
  if (modes.size() < 2 || !(drain_nepers > 0.0)) return 0.0;
  // The fastest motion (the one along the loads) never holds the least excess unless
  // all are alike, so the least of all is the slowest motion of the slow stage.
  double least = drain_nepers;
  for (const UnisonMode& mode : modes) least = std::min(least, mode.excess_nepers);
  return std::max(least, 0.0);
}

double retuned_partial_offset(double frequency, double inharmonicity, std::size_t k, float cents) {
  const double kk = static_cast<double>(k);
  const double b = std::max(inharmonicity, 0.0);
  // Partial k of a stiff string. With B = 0 this is k f, and the spread factor below is 1, so the
  // offset becomes 2 pi k f (2^(c/1200) - 1).
  const double partial_hz = kk * frequency * std::sqrt((1.0 + b * kk * kk) / (1.0 + b));
  const double spread =
      ((1.0 + 2.0 * b * kk * kk) / std::sqrt(1.0 + b * kk * kk)) / ((1.0 + 2.0 * b) / std::sqrt(1.0 + b));
  return kTwoPi * partial_hz * spread * (std::exp2(cents / 1200.0) - 1.0);
}

PartialLoss unmixed_slow_rates(const PartialLoss& slow, const PartialLoss& fast, std::span<const float> loads,
                                       std::span<const float> detune_cents, double frequency, double inharmonicity) {
  const std::size_t n = std::min(loads.size(), detune_cents.size());
  double norm = 0.0;
  for (std::size_t i = 0; i < n; ++i) norm += static_cast<double>(loads[i]) * loads[i];
  // With fewer than two strings, all loads zero or a frequency that is not finite, the slow rates
  // are returned unchanged.
  if (n < 2 || !(norm > 0.0) || !std::isfinite(frequency)) return slow;
  std::vector<double> along(n);
  // The loads are scaled to unit length so that slowest_excess sees the drain's direction, not its
  // size.
  for (std::size_t i = 0; i < n; ++i) along[i] = loads[i] / std::sqrt(norm);

  PartialLoss out = slow;
  std::vector<double> detune(n);
  for (std::size_t k = 1; k <= kTrackedPartials; ++k) {
    const auto wanted = slow.rate_db_s(k);
    const auto faster = fast.rate_db_s(k);
    // A partial is skipped unless both rates exist and the fast rate is strictly above the slow
    // one.
    if (!wanted || !faster || !(*faster > *wanted)) continue;
    for (std::size_t i = 0; i < n; ++i)
      detune[i] = retuned_partial_offset(frequency, inharmonicity, k, detune_cents[i]);
    // The drain's extra loss along the loads is the fast rate less the string's own:
    // lowering the string's rate widens it; a few rounds settle both.
    const double least = kLeastSlowShare * *wanted;
    double rate = *wanted;
    for (int step = 0; step < kCompensationSteps; ++step) {
      // The iteration is rate = max(wanted - excess(faster - rate), 0.25 wanted). It stops once a
      // step moves the rate by no more than 1e-6 of the wanted rate, or after 30 rounds. For
      // example, a wanted rate of 10 dB/s never drops below 2.5 dB/s.
      const double excess = kDbPerNeper * slowest_excess(along, detune, (*faster - rate) / kDbPerNeper);
      const double next = std::max(*wanted - excess, least);
      if (std::fabs(next - rate) <= 1e-6 * *wanted) {
        rate = next;
        break;
      }
      rate = next;
    }
    out.rates_db_s[k - 1] = static_cast<float>(rate);
  }
  return out;
}

}  // namespace unison

std::size_t unison_count_for_key_index(std::size_t key_index) {
  // Keys below the first unpolarised index have one string, keys below the first trichord index
  // have two, and all others have three.
  if (key_index < unison::kFirstUnpolarisedKeyIndex) return 1;
  if (key_index < unison::kFirstTrichordKeyIndex) return 2;
  return 3;
}

namespace {

// Drained construction: the share of the velocity the second polarisation gets, the
// load it puts on the bridge and how far the loads of a unison spread apart.
constexpr float kPolarisationDetuneCents = 0.2f;
constexpr float kDefaultPolarisationLoad = 0.2f;
constexpr float kDefaultLoadSpread = 1.0f;
// Built strings are detuned by half the unison shape until the key's spread arrives.
constexpr float kBuiltDetuneScale = 0.5f;
// The widest local coupling the loop stays stable with, and the widest global
// coupling and board load the engine allows.
constexpr float kMaxLocalCoupling = 0.95f;
constexpr float kMaxGlobalCoupling = 1.0f;
constexpr float kMaxBoardLoadGain = 4.0f;

float finite_clamp(float x, float low, float high, float otherwise) {
  return std::isfinite(x) ? std::clamp(x, low, high) : otherwise;
}

}  // namespace

UnisonGroup UnisonGroup::shell(std::size_t count, Hz base_frequency, SampleRate sample_rate) {
  // The count is clamped to the range 1 to kMaxStringsPerKey. The bridge load is set from the
  // key's base frequency.
  const std::size_t n = std::clamp<std::size_t>(count, 1, kMaxStringsPerKey);
  return UnisonGroup(n, base_frequency, BridgeLoad::create(base_frequency.get(), sample_rate));
}

std::expected<UnisonGroup, ParamError> UnisonGroup::create(std::size_t count, const StringConfig& config,
                                                           SampleRate sample_rate, std::size_t key_index,
                                                           std::optional<std::size_t> weighing_skip,
                                                           std::optional<float> spread_cents) {
  // Without a prompt loss there is no drain to design, so each string runs alone.
  if (config.prompt_loss.is_none()) return plain(count, config, sample_rate);
  return drained(count, config, sample_rate, key_index,
                 weighing_skip.value_or(leak::Weighing::skip_for(sample_rate)), spread_cents);
}

std::expected<UnisonGroup, ParamError> UnisonGroup::plain(std::size_t count, const StringConfig& config,
                                                          SampleRate sample_rate) {
  UnisonGroup group = shell(count, config.frequency, sample_rate);
  for (std::size_t i = 0; i < group.count_; ++i) {
    StringConfig detuned = config;
    // Half the unison shape: two strings start at -0.25 and +0.25 cents.
    detuned.frequency =
        unison::detune(config.frequency, unison::detune_cents(group.count_, i) * kBuiltDetuneScale);
    auto string = PluckedString::create(detuned, sample_rate);
    if (!string) return std::unexpected(string.error());
    group.strings_[i].emplace(std::move(*string));
    group.bridge_loads_[i] = unison::bridge_load_for(group.count_, i);
  }
  return group;
}

std::expected<UnisonGroup, ParamError> UnisonGroup::drained(std::size_t count, const StringConfig& config,
                                                            SampleRate sample_rate, std::size_t key_index,
                                                            std::size_t weighing_skip,
                                                            std::optional<float> spread_cents) {
  const Aftersound& after = config.aftersound;
  const bool polarised = key_index < unison::kFirstUnpolarisedKeyIndex;
  // Polarised keys always get two strings, one per polarisation, whatever count is asked for.
  const std::size_t strings = polarised ? 2 : std::clamp<std::size_t>(count, 1, kMaxStringsPerKey);

  // Where each string sits: its detune as built, the detune it will sound at (with
  // the key's spread) and its load on the bridge.
  const std::size_t table = key_index < unison::kFirstTrichordKeyIndex ? 2 : 3;
  const float spread = finite_clamp(after.load_spread, 0.0f, 3.0f, kDefaultLoadSpread);
  std::array<float, kMaxStringsPerKey> built_cents{};
  std::array<float, kMaxStringsPerKey> sounding_cents{};
  std::array<float, kMaxStringsPerKey> loads{};
  for (std::size_t i = 0; i < strings; ++i) {
    if (polarised) {
      built_cents[i] = i == 1 ? kPolarisationDetuneCents : 0.0f;
      sounding_cents[i] = built_cents[i];
      // The second polarisation's load is bounded to [0.01, 1] and is 0.2 when not finite.
      loads[i] = i == 1 ? finite_clamp(after.polarisation_load, 0.01f, 1.0f, kDefaultPolarisationLoad) : 1.0f;
    } else {
      built_cents[i] = unison::detune_cents(table, i) * kBuiltDetuneScale;
      sounding_cents[i] =
          spread_cents ? unison::detune_cents(strings, i) * std::min(*spread_cents, unison::kMaxSpreadCents)
                       : built_cents[i];
      // A spread of 0 makes every load 1, and a spread of 1 uses the table. For example, the first
      // of three strings at spread 2 gets 1 + 0.35 * 2 = 1.7.
      loads[i] = 1.0f + (unison::bridge_load_for(table, i) - 1.0f) * spread;
    }
  }

  // The strings' slow rates, lowered so that the unison's aftersound keeps the
  // wanted ones despite the detuning.
  StringConfig designed = config;
  // The design uses the loads and the sounding detune, so the rates hold once the key's spread is
  // applied.
  designed.partial_loss = unison::unmixed_slow_rates(
      config.partial_loss, string_loss::faster_of(config.partial_loss, config.prompt_loss),
      std::span(loads).first(strings), std::span(sounding_cents).first(strings), config.frequency.get(),
      config.inharmonicity);

  auto built = PluckedString::with_drain(designed, sample_rate);
  if (!built) return std::unexpected(built.error());
  // If no drain could be designed, the key falls back to plain strings built from the unlowered
  // config.
  if (!built->drain) return plain(count, config, sample_rate);

  UnisonGroup group = shell(strings, config.frequency, sample_rate);
  group.drain_ = built->drain->fir;
  group.polarised_ = polarised;
  group.polarisation_strike_share_ =
      finite_clamp(after.polarisation_strike_share, 0.0f, 1.0f, kDefaultPolarisationStrikeShare);
  for (std::size_t i = 0; i < group.count_; ++i) {
    // Each string is a copy of the one designed string, retuned to its own built detune.
    PluckedString& string = group.strings_[i].emplace(built->string);
    string.set_frequency(unison::detune(config.frequency, built_cents[i]));
    group.bridge_loads_[i] = loads[i];
  }

  // The leak is designed over the drain's mode frequencies.
  auto leak = leak_for(group, config, built->drain->omegas, sample_rate, weighing_skip);
  if (!leak) return std::unexpected(leak.error());
  group.leak_ = std::move(*leak);
  return group;
}

std::expected<std::optional<AftersoundLeak>, ParamError> UnisonGroup::leak_for(const UnisonGroup& group,
                                                                               const StringConfig& config,
                                                                               std::span<const double> omegas,
                                                                               SampleRate sample_rate,
                                                                               std::size_t weighing_skip) {
  // The period in samples is fs / f.
  const float period = sample_rate / config.frequency.get();
  const leak::Weighing weighing = leak::Weighing::of(period, weighing_skip);

  float share = 1.0f;
  // The strike share is only measured when both polarisations exist; otherwise it stays 1.
  if (group.polarised_ && group.strings_[0] && group.strings_[1]) {
    share = leak::struck_share(*group.strings_[0], *group.strings_[1], weighing, group.polarisation_strike_share_);
  }
  const leak::Strings strings{group.count_, group.bridge_loads_, {1.0f, share, 1.0f}};
  auto built = leak::build(config.aftersound.drops_db, strings, leak::Modes{omegas, period});
  if (!built) return std::unexpected(ParamError{ParamError::LossDesign{config.frequency.get(), built.error()}});
  return std::move(*built);
}

void UnisonGroup::set_unison_spread(float spread_cents) {
  // Polarised keys keep their fixed detune, and a group with no strings has nothing to retune.
  if (polarised_) return;
  if (std::none_of(strings_.begin(), strings_.end(), [](const auto& s) { return s.has_value(); })) return;
  const float spread = std::min(spread_cents, unison::kMaxSpreadCents);
  // For example, three strings at spread s sit at -0.6s, 0.25s and 0.4s cents from the base
  // frequency.
  for (std::size_t i = 0; i < count_; ++i) set_string_detune(i, unison::detune_cents(count_, i) * spread);
}

// ---- Striking and dampers --------------------------------------------------------------

void UnisonGroup::pluck(float velocity) {
  for_each_string([&](PluckedString& s) { s.pluck(velocity); });
}

void UnisonGroup::pluck_una_corda(float velocity) {
  const auto present = std::count_if(strings_.begin(), strings_.end(), [](const auto& s) { return s.has_value(); });
  // With a single string present, una corda is an ordinary pluck.
  if (present == 1) {
    pluck(velocity);
    return;
  }
  bool first = true;
  for (auto& s : strings_) {
    if (!s) continue;
    s->set_damper_pressure(0.0f);
    // Every present string gets zero damper pressure, but the first present string is not struck.
    if (!first) s->pluck(velocity);
    first = false;
  }
}

void UnisonGroup::pluck_polarised(float velocity) {
  std::size_t struck = 0;
  for (auto& s : strings_) {
    if (!s) continue;
    // The first present string gets the full velocity and the second gets velocity times the
    // strike share. At most two strings are struck.
    s->pluck(struck == 0 ? velocity : velocity * polarisation_strike_share_);
    if (++struck == 2) break;
  }
}

void UnisonGroup::set_damper_pressure(float pressure) {
  for_each_string([&](PluckedString& s) { s.set_damper_pressure(pressure); });
}

void UnisonGroup::set_damper_strength(float strength) {
  for_each_string([&](PluckedString& s) { s.set_damper_strength(strength); });
}

void UnisonGroup::silence() {
  for_each_string([&](PluckedString& s) { s.silence(); });
  // The shared drain, the leak and the board hold states of their own, so they are reset along
  // with the strings.
  if (drain_) drain_->reset();
  if (leak_) leak_->reset();
  board_.reset();
}

// ---- Queries ---------------------------------------------------------------------------

float UnisonGroup::envelope() const {
  float largest = 0.0f;
  for (const auto& s : strings_) {
    if (s) largest = std::max(largest, s->envelope());
  }
  return largest;
}

bool UnisonGroup::is_silent(float threshold) const {
  // Absent strings count as silent, so a group with no strings is silent.
  return std::all_of(strings_.begin(), strings_.end(),
                     [threshold](const auto& s) { return !s || s->envelope() < threshold; });
}

bool UnisonGroup::is_receptive() const {
  // The group is receptive while any present string has its damper disengaged.
  return std::any_of(strings_.begin(), strings_.end(), [](const auto& s) { return s && !s->damper_engaged(); });
}

// ---- One sample ------------------------------------------------------------------------

void UnisonGroup::read_strings(std::array<StringSample, kMaxStringsPerKey>& samples, BridgeSum& sum) {
  // Stage by stage over the strings: each string's arithmetic is unchanged, and the
  // strings' independent filter chains can overlap.
  std::array<float, kMaxStringsPerKey> filtered{};
  for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
    auto& s = strings_[i];
    if (!s) continue;
    samples[i].tap = s->read_bridge_tap();
  }
  for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
    auto& s = strings_[i];
    if (!s) continue;
    filtered[i] = s->filter_tap(samples[i].tap);
  }
  for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
    auto& s = strings_[i];
    if (!s) continue;
    samples[i].dispersed = s->shape_and_disperse(filtered[i], 0.0f);
    samples[i].load = bridge_loads_[i];
    samples[i].receptive = !s->damper_engaged();
    // Only strings whose dampers are off add to the bridge sum.
    if (samples[i].receptive) sum.add(samples[i]);
  }
}

void UnisonGroup::read_drained(std::array<StringSample, kMaxStringsPerKey>& samples, BridgeSum& sum) {
  // The common motion of the receptive strings along their loads goes through the
  // drain once and is handed back to each string in proportion to its load.
  std::array<float, kMaxStringsPerKey> filtered{};
  float along = 0.0f;
  float load_energy = 0.0f;
  for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
    auto& s = strings_[i];
    if (!s) continue;
    samples[i].tap = s->read_bridge_tap();
  }
  for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
    auto& s = strings_[i];
    if (!s) continue;
    filtered[i] = s->filter_tap(samples[i].tap);
    const float load = bridge_loads_[i];
    samples[i].load = load;
    samples[i].receptive = !s->damper_engaged();
    if (samples[i].receptive) {
      // along and load_energy build the projection of the receptive filtered taps onto the load
      // vector. For example, loads 1.2 and 0.8 with taps 1 and 1 give x = 2 / 2.08, about 0.96.
      along += filtered[i] * load;
      load_energy += load * load;
    }
  }
  // With no receptive string the drain still runs, but on a zero input.
  const float x = load_energy <= 0.0f ? 0.0f : along / load_energy;
  const float d = drain_->process(x);
  for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
    auto& s = strings_[i];
    if (!s) continue;
    StringSample& sample = samples[i];
    // Each receptive string takes back load times the drain output; damped strings get nothing.
    sample.dispersed = s->shape_and_disperse(filtered[i], sample.receptive ? sample.load * d : 0.0f);
    if (sample.receptive) sum.add(sample);
  }
}

float UnisonGroup::process_with_tap(BridgeTap& tap, std::size_t sample) {
  std::array<StringSample, kMaxStringsPerKey> samples{};
  BridgeSum sum;
  if (drain_) {
    read_drained(samples, sum);
  } else {
    read_strings(samples, sum);
  }

  const float m = sum.mean();
  float board = 0.0f;
  // The board runs only while its load gain is positive, on the bridge mean bounded to plus or
  // minus kBridgeLimit.
  if (board_load_gain_ > 0.0f) board = board_.process(clamp_or_low(m, -unison::kBridgeLimit, unison::kBridgeLimit));

  float drive = 0.0f;
  // The exchange with other keys happens only while some string here is receptive, so damped keys
  // neither send nor receive.
  if (sum.receptive_count > 0) {
    const BridgeReadback others = tap.exchange(sample, m);
    drive = unison::junction_gain(global_coupling_gain_, others.contributors) * others.others;
  }
  // The board pushes back against the bridge's motion.
  drive -= board * board_load_gain_;

  std::array<float, kMaxStringsPerKey> outs{};
  float y = 0.0f;
  if (drain_) {
    for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
      auto& s = strings_[i];
      if (!s) continue;
      const StringSample& in = samples[i];
      // Damped strings get no external drive.
      outs[i] = s->write_mixed_feedback(in.tap, in.dispersed, in.receptive ? drive : 0.0f).output;
      y += outs[i];
    }
  } else {
    // Spare the slow modes: what a string carries across the common motion is given
    // back part of the broadband loss, so motion across the loads decays more slowly.
    const float p = sum.prompt_motion();
    // The gain is clamped again here, so c stays below 1 whatever the stored gain holds.
    const float c = clamp_or_low(local_coupling_gain_, 0.0f, kMaxLocalCoupling);
    for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) {
      auto& s = strings_[i];
      if (!s) continue;
      const StringSample& in = samples[i];
      float mixed = in.dispersed;
      const float sustain = s->sustain();
      if (in.receptive && sustain > 0.0f) {
        // The spared part is the string's motion across the common motion, scaled by (1 - sustain)
        // c / sustain. For example, sustain 0.99 with c = 0.5 gives about 0.00505. A sustain of
        // zero or below skips this step and so avoids dividing by it.
        mixed = in.dispersed + (in.dispersed - in.load * p) * ((1.0f - sustain) * c / sustain);
      }
      outs[i] = s->write_mixed_feedback(in.tap, mixed, in.receptive ? drive : 0.0f).output;
      y += outs[i];
    }
  }
  // The leak hears every string's output, not only the receptive ones.
  if (leak_) y += leak_->process(outs);
  return y;
}

// ---- Setters ---------------------------------------------------------------------------

void UnisonGroup::set_local_coupling_gain(float gain) {
  // Values outside the range are clamped to it.
  local_coupling_gain_ = clamp_or_low(gain, 0.0f, kMaxLocalCoupling);
}

void UnisonGroup::set_global_coupling_gain(float gain) {
  global_coupling_gain_ = clamp_or_low(gain, 0.0f, kMaxGlobalCoupling);
}

void UnisonGroup::set_board_load_gain(float gain) { board_load_gain_ = clamp_or_low(gain, 0.0f, kMaxBoardLoadGain); }

void UnisonGroup::set_damping(float pole) {
  for_each_string([&](PluckedString& s) { s.set_damping(pole); });
}

void UnisonGroup::set_sustain(float sustain) {
  for_each_string([&](PluckedString& s) { s.set_sustain(sustain); });
}

const PluckedString* UnisonGroup::string(std::size_t index) const {
  // Returns null for an index out of range or a slot with no string.
  if (index >= kMaxStringsPerKey || !strings_[index]) return nullptr;
  return &*strings_[index];
}

PluckedString* UnisonGroup::string(std::size_t index) {
  if (index >= kMaxStringsPerKey || !strings_[index]) return nullptr;
  return &*strings_[index];
}

void UnisonGroup::set_string_damping(std::size_t index, float pole) {
  if (auto* s = string(index)) s->set_damping(pole);
}

void UnisonGroup::set_string_sustain(std::size_t index, float sustain) {
  if (auto* s = string(index)) s->set_sustain(sustain);
}

void UnisonGroup::set_string_detune(std::size_t index, float cents) {
  // Detune is measured from the key's base frequency, not from the string's current one, so
  // repeated calls do not accumulate.
  if (auto* s = string(index)) s->set_frequency(unison::detune(base_frequency_, cents));
}

void UnisonGroup::set_string_hammer(std::size_t index, const HammerConfig& config) {
  if (auto* s = string(index)) s->set_hammer(config);
}

void UnisonGroup::set_string_inharmonicity(std::size_t index, float inharmonicity) {
  if (auto* s = string(index)) s->set_inharmonicity(inharmonicity);
}

void UnisonGroup::set_string_loop_zero_mix(std::size_t index, float zero_mix) {
  if (auto* s = string(index)) s->set_loop_zero_mix(zero_mix);
}

void UnisonGroup::set_string_strike_position(std::size_t index, float position) {
  if (auto* s = string(index)) s->set_strike_position(position);
}

std::expected<UnisonGroup, ParamError> tuned_unison(std::size_t count, const StringConfig& config,
                                                    SampleRate sample_rate, std::size_t key_index,
                                                    float spread_cents, std::optional<std::size_t> weighing_skip) {
  auto group = UnisonGroup::create(count, config, sample_rate, key_index, weighing_skip, spread_cents);
  // The group is built with its strings at the built detune, and is then moved to the full unison
  // shape times the spread; polarised keys ignore this step.
  if (group) group->set_unison_spread(spread_cents);
  return group;
}

}  // namespace velmora::core
