/*
 * Tests UnisonGroup and the unison:: helpers behind it. The helper tables for string counts,
 * detuning, loads and junction gains are checked first. Then the modal mixing math is checked
 * against an RK4 integration of the modal equation, and the slow-rate design that
 * unmixed_slow_rates derives from it. Later tests build groups whose string count depends on the
 * key index. They strike, damp, retune and copy the groups, and measure their output, either alone
 * through an unopened BridgeTap or together on a BridgeBus. A shared bus needs, for every block:
 * begin_block, then open_tap for every key, then processing, then close_tap for every key.
 */
#include "core/unison.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <new>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/math.hpp"
#include "core/unison_configs.hpp"
#include "support/allocation_probe.hpp"


namespace velmora::core {
namespace {

constexpr float kRate = 48000.0f;

// Any value of VELMORA_SANITIZED counts, even an empty one. Only the variable's presence is
// tested.
bool sanitized() { return std::getenv("VELMORA_SANITIZED") != nullptr; }
// Samples of a render of `seconds`, a quarter of it in the instrumented build.
std::size_t samples_for(double seconds) {
  // For example, 3 s gives 144000 samples, or 36000 when the sanitized build is detected.
  return static_cast<std::size_t>((sanitized() ? seconds / 4.0 : seconds) * kRate);
}

using test_configs::drained_config;
using test_configs::key_frequency;
using test_configs::plain_config;

UnisonGroup build(std::size_t key_index, const StringConfig& config) {
  // The string count comes from the key index, not from the caller. A failed build throws, so the
  // test fails at once instead of using an empty group.
  auto group = UnisonGroup::create(unison_count_for_key_index(key_index), config, kRate, key_index);
  if (!group) throw std::runtime_error("the unison group could not be built");
  return std::move(*group);
}

// Runs a group alone (nobody else on the bridge) for n samples.
std::vector<float> render(UnisonGroup& group, std::size_t n) {
  // The tap is never opened on a bus, so no other key's motion reaches the group. i % kBlockFrames
  // supplies the in-block sample index that process_with_tap expects.
  BridgeTap tap;
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = group.process_with_tap(tap, i % kBlockFrames);
  return out;
}

// Level in dB of consecutive windows of `window` samples.
std::vector<double> window_db(const std::vector<float>& x, std::size_t window) {
  std::vector<double> db;
  // Trailing samples that do not fill a whole window are dropped.
  for (std::size_t start = 0; start + window <= x.size(); start += window) {
    double energy = 0.0;
    for (std::size_t i = 0; i < window; ++i) energy += static_cast<double>(x[start + i]) * x[start + i];
    // The 1e-30 floor keeps log10 finite on silence: an all-zero window reads as -300 dB.
    db.push_back(10.0 * std::log10(energy / static_cast<double>(window) + 1e-30));
  }
  return db;
}

// Least-squares slope (dB per window) and RMS residual of a stretch of levels.
struct Line {
  double slope = 0.0;
  double residual = 0.0;
};
Line fit_line(const std::vector<double>& y, std::size_t from, std::size_t to) {
  // This is an ordinary least-squares fit with the window index as x, so the slope is in dB per
  // window. It needs at least two windows, or the denominator below is zero.
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double n = static_cast<double>(to - from);
  for (std::size_t i = from; i < to; ++i) {
    const double x = static_cast<double>(i);
    sx += x;
    sy += y[i];
    sxx += x * x;
    sxy += x * y[i];
  }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double intercept = (sy - slope * sx) / n;
  double r = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    const double e = y[i] - (intercept + slope * static_cast<double>(i));
    r += e * e;
  }
  // The residual is the RMS distance of the levels from the fitted line, in dB. A smooth
  // exponential decay gives nearly 0, while beating raises it.
  return {slope, std::sqrt(r / n)};
}

// Energy of x at `hz` (a single-bin DFT, normalised by the length).
double energy_at(const std::vector<float>& x, double hz) {
  std::complex<double> acc{};
  const double w = 2.0 * std::numbers::pi * hz / kRate;
  // The sum is a DFT evaluated at one frequency, which need not fall on a bin.
  for (std::size_t n = 0; n < x.size(); ++n) acc += static_cast<double>(x[n]) * std::polar(1.0, -w * n);
  // Dividing the squared magnitude by N² means a sinusoid of amplitude A at exactly hz gives about
  // A²/4. For example, A = 1 gives about 0.25.
  return std::norm(acc) / static_cast<double>(x.size() * x.size());
}

// 1200 cents per octave: for example, 880 against 440 gives 1200 and 440 against 440 gives 0.
double cents_between(float a, float b) { return 1200.0 * std::log2(static_cast<double>(a) / b); }

// ---- Tables and small pieces ---------------------------------------------------------

TEST(UnisonTables, StringCountsShapesAndLoads) {
  struct Case {
    std::size_t key;
    std::size_t count;
  };
  // Key indices 0–11 get one string, 12–29 get two, and 30–87 get three.
  for (const Case c : {Case{0, 1}, Case{11, 1}, Case{12, 2}, Case{29, 2}, Case{30, 3}, Case{87, 3}}) {
    EXPECT_EQ(unison_count_for_key_index(c.key), c.count) << "key index " << c.key;
  }
  // An index at or past the string count gives 0 cents and load 1. The loads sum to the string
  // count: 1.2 + 0.8 = 2 and 1.35 + 0.9 + 0.75 = 3.
  EXPECT_FLOAT_EQ(unison::detune_cents(2, 0), -0.5f);
  EXPECT_FLOAT_EQ(unison::detune_cents(2, 1), 0.5f);
  EXPECT_FLOAT_EQ(unison::detune_cents(2, 2), 0.0f);
  EXPECT_FLOAT_EQ(unison::detune_cents(3, 0), -0.6f);
  EXPECT_FLOAT_EQ(unison::detune_cents(3, 1), 0.25f);
  EXPECT_FLOAT_EQ(unison::detune_cents(3, 2), 0.4f);
  EXPECT_FLOAT_EQ(unison::detune_cents(1, 0), 0.0f);
  EXPECT_FLOAT_EQ(unison::bridge_load_for(2, 0), 1.2f);
  EXPECT_FLOAT_EQ(unison::bridge_load_for(2, 1), 0.8f);
  EXPECT_FLOAT_EQ(unison::bridge_load_for(2, 2), 1.0f);
  EXPECT_FLOAT_EQ(unison::bridge_load_for(3, 0), 1.35f);
  EXPECT_FLOAT_EQ(unison::bridge_load_for(3, 1), 0.9f);
  EXPECT_FLOAT_EQ(unison::bridge_load_for(3, 2), 0.75f);
  EXPECT_FLOAT_EQ(unison::bridge_load_for(1, 0), 1.0f);
}

TEST(UnisonTables, JunctionGainSharesTheCouplingAmongListeners) {
  // With no listeners the gain comes back unchanged, and a zero gain stays zero whatever the
  // listener count.
  EXPECT_FLOAT_EQ(unison::junction_gain(0.3f, 0), 0.3f);
  EXPECT_FLOAT_EQ(unison::junction_gain(0.3f, 1), 0.27f / 1.2f);
  EXPECT_FLOAT_EQ(unison::junction_gain(1.0f, 9), 0.9f / 9.9f);
  EXPECT_FLOAT_EQ(unison::junction_gain(0.0f, 5), 0.0f);
}

TEST(UnisonTables, BridgeSumMeanAndPromptMotion) {
  BridgeSum empty;
  // An empty sum gives 0 for both values, without dividing by a zero count or weight.
  EXPECT_EQ(empty.mean(), 0.0f);
  EXPECT_EQ(empty.prompt_motion(), 0.0f);
  BridgeSum sum;
  sum.add(StringSample{0.0f, 1.0f, 2.0f, true});
  sum.add(StringSample{0.0f, 3.0f, 1.0f, true});
  EXPECT_FLOAT_EQ(sum.mean(), 2.0f);
  EXPECT_FLOAT_EQ(sum.prompt_motion(), (2.0f + 3.0f) / 5.0f);
  BridgeSum unloaded;
  unloaded.add(StringSample{0.0f, 1.0f, 0.0f, true});
  // When the third field is 0 the prompt motion is 0, even though the mean still counts the
  // sample.
  EXPECT_EQ(unloaded.prompt_motion(), 0.0f);
  EXPECT_FLOAT_EQ(unloaded.mean(), 1.0f);
}

TEST(UnisonTables, DetuneFallsBackToTheBase) {
  const Hz base = *Hz::create(440.0f);
  // +1200 cents doubles 440 Hz to 880 Hz. A NaN or a shift huge enough to leave the valid range
  // returns the base frequency instead.
  EXPECT_NEAR(unison::detune(base, 1200.0f).get(), 880.0f, 1e-3f);
  EXPECT_EQ(unison::detune(base, std::nanf("")).get(), 440.0f);
  EXPECT_EQ(unison::detune(base, 1e9f).get(), 440.0f);
}

// ---- Detuned unisons ------------------------------------------------------------------

// The strings' summed output of da/dt = (j diag(d) - drain u u^T) a after an equal
// strike a(0) = (1, ..., 1), at the given times, integrated step by step (RK4).
std::vector<std::complex<double>> integrated_output(const std::vector<double>& along, const std::vector<double>& detune,
                                                    double drain, const std::vector<double>& times) {
  using C = std::complex<double>;
  const std::size_t n = along.size();
  // The derivative is i·detune·a minus drain·along·(along·a). Only the component of a along the
  // unit load vector is drained; detuning only turns each string's phase.
  const auto slope = [&](const std::vector<C>& a) {
    C projection = 0.0;
    for (std::size_t i = 0; i < n; ++i) projection += along[i] * a[i];
    std::vector<C> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = C(0.0, detune[i]) * a[i] - drain * along[i] * projection;
    return out;
  };
  // The equal strike starts every string at amplitude 1.
  std::vector<C> a(n, 1.0);
  const double dt = 1e-3;
  std::vector<C> outputs;
  double t = 0.0;
  // The times must be ascending, because t keeps going from the previous target. The bound until −
  // dt/2 stops accumulated rounding from adding an extra 1 ms step.
  for (double until : times) {
    for (; t < until - dt / 2; t += dt) {
      const auto k1 = slope(a);
      std::vector<C> x(n);
      for (std::size_t i = 0; i < n; ++i) x[i] = a[i] + 0.5 * dt * k1[i];
      const auto k2 = slope(x);
      for (std::size_t i = 0; i < n; ++i) x[i] = a[i] + 0.5 * dt * k2[i];
      const auto k3 = slope(x);
      for (std::size_t i = 0; i < n; ++i) x[i] = a[i] + dt * k3[i];
      const auto k4 = slope(x);
      for (std::size_t i = 0; i < n; ++i) a[i] += dt / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
    }
    // The heard output is the plain sum of the complex string amplitudes.
    C sum = 0.0;
    for (const C& v : a) sum += v;
    outputs.push_back(sum);
  }
  return outputs;
}

TEST(UnisonMixing, ModesRebuildTheStruckUnisonsOutput) {
  // The modes' heard amplitudes, each turning at its own rate, add up to what the
  // modal equation, integrated, gives the summed output after an equal strike.
  const double l = std::sqrt(1.35 * 1.35 + 0.9 * 0.9 + 0.75 * 0.75);
  // l normalises the three-string loads: 1.8225 + 0.81 + 0.5625 = 3.195, so l ≈ 1.7875 and along
  // becomes a unit vector.
  const std::vector<double> three{1.35 / l, 0.9 / l, 0.75 / l};
  // 2.08 = 1.2² + 0.8², so the two-string loads are normalised in the same way.
  const std::vector<double> two{1.2 / std::sqrt(2.08), 0.8 / std::sqrt(2.08)};
  const std::vector<double> times{0.5, 2.0, 7.0};
  struct Case {
    std::vector<double> along, detune;
    double drain;
  };
  for (const Case& c : {Case{three, {-0.78, 0.32, 0.52}, 2.0}, Case{three, {-2.3, 1.0, 1.6}, 2.0},
                        Case{two, {-0.4, 0.4}, 1.5}, Case{two, {-2.0, 2.0}, 1.0}}) {
    // modes_of must return one mode per string.
    const auto modes = unison::modes_of(c.along, c.detune, c.drain);
    ASSERT_EQ(modes.size(), c.along.size());
    const auto wanted = integrated_output(c.along, c.detune, c.drain, times);
    for (std::size_t i = 0; i < times.size(); ++i) {
      std::complex<double> sum = 0.0;
      for (const auto& mode : modes) {
        // Each mode contributes heard·exp((−excess_nepers + i·radians_s)·t). The sum of these must
        // match the integration within a relative 1e-6.
        sum += mode.heard * std::exp(std::complex<double>(-mode.excess_nepers, mode.radians_s) * times[i]);
      }
      EXPECT_NEAR(std::abs(sum - wanted[i]), 0.0, 1e-6 * std::max(1.0, std::abs(wanted[i])))
          << c.along.size() << " strings at " << times[i] << " s";
    }
  }
}

TEST(UnisonMixing, SlowestExcessOfADetunedUnison) {
  // Two strings, equal loads, detuned by +-d/2: the eigenvalues are
  // -D/2 +- sqrt(D^2 - d^2)/2, so the slow one decays D/2 - sqrt(D^2 - d^2)/2 faster
  // than the strings' own rate, and D/2 once the detuning mixes the stages fully.
  const std::vector<double> equal{std::sqrt(0.5), std::sqrt(0.5)};
  for (const auto& [d, drain] :
       {std::pair{0.0, 1.0}, std::pair{0.3, 1.0}, std::pair{0.9, 1.0}, std::pair{2.0, 1.0}, std::pair{1.0, 6.0}}) {
    const std::vector<double> detune{-d / 2.0, d / 2.0};
    // For example, d = 0.3 and D = 1 give (1 − √0.91)/2 ≈ 0.0230. For d ≥ D, as with d = 2, the
    // excess is D/2 = 0.5.
    const double wanted = d < drain ? drain / 2.0 - std::sqrt(drain * drain - d * d) / 2.0 : drain / 2.0;
    EXPECT_NEAR(unison::slowest_excess(equal, detune, drain), wanted, 1e-9) << d << " " << drain;
  }
  // Three strings: the slower of the two slow motions, even where the summed output
  // hears the other one louder after an equal strike (its rate is what lasts).
  const double l = std::sqrt(1.35 * 1.35 + 0.9 * 0.9 + 0.75 * 0.75);
  const std::vector<double> three{1.35 / l, 0.9 / l, 0.75 / l};
  const std::vector<double> detune{-0.78, 0.32, 0.52};
  auto modes = unison::modes_of(three, detune, 2.0);
  // Modes are sorted by excess, so modes[0] is the slowest decay added by the drain.
  std::sort(modes.begin(), modes.end(), [](auto& a, auto& b) { return a.excess_nepers < b.excess_nepers; });
  // The slowest excess is above −0.05, and it is more than 0.05 below the next one, so the two
  // slow motions are clearly apart.
  EXPECT_GT(modes[0].excess_nepers + 0.05, 0.0);
  EXPECT_LT(modes[0].excess_nepers + 0.05, modes[1].excess_nepers);
  EXPECT_NEAR(unison::slowest_excess(three, detune, 2.0), modes[0].excess_nepers, 1e-12);
  // Nothing to mix: one string, in-tune strings, no drain.
  EXPECT_EQ(unison::slowest_excess(std::vector<double>{1.0}, std::vector<double>{0.5}, 2.0), 0.0);
  EXPECT_NEAR(unison::slowest_excess(three, std::vector<double>{0.0, 0.0, 0.0}, 2.0), 0.0, 1e-9);
  EXPECT_EQ(unison::slowest_excess(three, detune, 0.0), 0.0);
}

TEST(UnisonMixing, UnmixedSlowRatesLeaveTheAftersoundAtTheWantedRate) {
  // Nepers convert to dB by the factor 20/ln 10.
  constexpr double kDbPerNeper = 8.685889638065037;
  PartialLoss slow;
  PartialLoss fast;
  for (std::size_t k = 0; k < kTrackedPartials; ++k) {
    slow.rates_db_s[k] = 1.0f + 0.2f * static_cast<float>(k);
    fast.rates_db_s[k] = 8.0f + static_cast<float>(k);
  }
  // With fast equal to slow there is no prompt stage to mix with, so this partial's designed rate
  // must stay exactly at the slow rate.
  fast.rates_db_s[2] = slow.rates_db_s[2];  // partial 3 has no faster stage
  const double hz = 110.0, b = 2e-4;
  struct Case {
    std::vector<float> loads, cents;
  };
  for (const Case& c : {Case{{1.2f, 0.8f}, {-0.1f, 0.1f}}, Case{{1.35f, 0.9f, 0.75f}, {-0.15f, 0.06f, 0.1f}}}) {
    // The design lowers each partial's slow rate s so that s plus the excess that mixing adds
    // comes back to the wanted slow rate.
    const PartialLoss designed = unison::unmixed_slow_rates(slow, fast, c.loads, c.cents, hz, b);
    double l = 0.0;
    for (float v : c.loads) l += v * v;
    std::vector<double> along;
    for (float v : c.loads) along.push_back(v / std::sqrt(l));
    for (std::size_t k = 1; k <= kTrackedPartials; ++k) {
      const double s = designed.rates_db_s[k - 1];
      if (k == 3) {
        EXPECT_EQ(designed.rates_db_s[k - 1], slow.rates_db_s[k - 1]);
        continue;
      }
      EXPECT_LT(s, slow.rates_db_s[k - 1]) << k;
      std::vector<double> detune;
      // Each string's offset for partial k comes from its cents detune, the fundamental and the
      // inharmonicity b.
      for (float cents : c.cents) detune.push_back(unison::retuned_partial_offset(hz, b, k, cents));
      const double excess =
          kDbPerNeper * unison::slowest_excess(along, detune, (fast.rates_db_s[k - 1] - s) / kDbPerNeper);
      // For example, partial 1 of the slow table wants 1 dB/s: the designed s plus the added
      // excess must come back to 1 within 1e-4 dB/s.
      EXPECT_NEAR(s + excess, slow.rates_db_s[k - 1], 1e-4) << c.loads.size() << " strings, partial " << k;
    }
  }
  // One string, or a detuning that mixes the stages completely: the rate goes no lower
  // than a quarter of itself.
  EXPECT_EQ(unison::unmixed_slow_rates(slow, fast, std::vector<float>{1.0f}, std::vector<float>{0.5f}, hz, b), slow);
  // ±30 cents mixes the stages fully, so the design hits its floor. For partial 8 (index 7) the
  // floor is 0.25 × 2.4 = 0.6 dB/s.
  const PartialLoss floored =
      unison::unmixed_slow_rates(slow, fast, std::vector<float>{1.0f, 1.0f}, std::vector<float>{-30.0f, 30.0f}, hz, b);
  EXPECT_FLOAT_EQ(floored.rates_db_s[7], 0.25f * slow.rates_db_s[7]);
}

TEST(UnisonMixing, NoMotionOfADesignedTrichordOutlastsItsSlowRate) {
  // A middle and a treble trichord on unequal loads, detuned by a unison spread and
  // with one string detuned further, with a prompt stage 1.5, 3 and 10 times faster:
  // designed for that detuning, every motion of every partial decays at least at the
  // wanted slow rate, and the slowest one at it (where the design is not floored).
  constexpr double kDbPerNeper = 8.685889638065037;
  const std::vector<float> loads{1.35f, 0.9f, 0.75f};
  double norm = 0.0;
  for (float v : loads) norm += v * v;
  std::vector<double> along;
  for (float v : loads) along.push_back(v / std::sqrt(norm));
  struct Case {
    double hz, b;
    std::vector<float> cents;
    float first_slow, slow_step;
  };
  for (const Case& c : {Case{261.6, 3.3e-4, {-0.145f, 0.06f, 0.097f}, 2.0f, 0.25f},
                        Case{261.6, 3.3e-4, {0.1f, 0.0f, 0.0f}, 2.0f, 0.25f},
                        Case{2105.5, 7.4e-3, {-0.102f, 0.042f, 0.068f}, 12.0f, 1.9f},
                        Case{2105.5, 7.4e-3, {-0.002f, 0.042f, 0.068f}, 12.0f, 1.9f},
                        Case{2105.5, 7.4e-3, {0.02f, 0.0f, 0.0f}, 12.0f, 1.9f}}) {
    // The prompt stage is 1.5, 3 or 10 times the slow rate.
    for (float ratio : {1.5f, 3.0f, 10.0f}) {
      PartialLoss slow;
      PartialLoss fast;
      for (std::size_t k = 0; k < kTrackedPartials; ++k) {
        slow.rates_db_s[k] = c.first_slow + c.slow_step * static_cast<float>(k);
        fast.rates_db_s[k] = ratio * slow.rates_db_s[k];
      }
      const PartialLoss designed = unison::unmixed_slow_rates(slow, fast, loads, c.cents, c.hz, c.b);
      for (std::size_t k = 1; k <= kTrackedPartials; ++k) {
        const double wanted = slow.rates_db_s[k - 1];
        const double s = designed.rates_db_s[k - 1];
        std::vector<double> detune;
        for (float cents : c.cents) detune.push_back(unison::retuned_partial_offset(c.hz, c.b, k, cents));
        double slowest = std::numeric_limits<double>::infinity();
        // This takes the slowest decay over every mode of this partial, with the drain set by the
        // designed slow rate.
        for (const auto& mode : unison::modes_of(along, detune, (fast.rates_db_s[k - 1] - s) / kDbPerNeper))
          slowest = std::min(slowest, s + kDbPerNeper * mode.excess_nepers);
        const std::string where = std::to_string(c.hz) + " Hz, prompt " + std::to_string(ratio) +
                                  "x, partial " + std::to_string(k) + " (" + std::to_string(s) + " dB/s designed)";
        // No mode may decay slower than the wanted rate, up to a relative 1e-4.
        EXPECT_GE(slowest, wanted * (1.0 - 1e-4)) << where;
        // Only where the design sits above its floor of a quarter of the wanted rate must the
        // slowest mode match the wanted rate, within 0.1%.
        if (s > 0.25 * wanted * (1.0 + 1e-6)) {
          EXPECT_NEAR(slowest, wanted, 1e-3 * wanted) << where;
        }
      }
    }
  }
}

// ---- Construction ----------------------------------------------------------------------

TEST(UnisonConstruction, ShellHasDefaultsAndNoStrings) {
  // A shell has a string count of 3 but builds no strings.
  UnisonGroup group = UnisonGroup::shell(3, *Hz::create(27.5f), kRate);
  EXPECT_EQ(group.count(), 3u);
  // The check runs up to index 3, one past the string count, which must also return null rather
  // than fail.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(group.string(i), nullptr);
  EXPECT_FALSE(group.has_drain());
  EXPECT_FALSE(group.has_leak());
  EXPECT_FLOAT_EQ(group.local_coupling_gain(), 0.87f);
  EXPECT_FLOAT_EQ(group.global_coupling_gain(), 0.3f);
  EXPECT_FLOAT_EQ(group.board_load_gain(), 1.0f);
  EXPECT_FLOAT_EQ(group.polarisation_strike_share(), 0.1f);
  EXPECT_FALSE(group.polarised());
  for (float load : group.bridge_loads()) EXPECT_EQ(load, 1.0f);
  // A 27.5 Hz key loads every board mode up to 930 Hz.
  EXPECT_EQ(group.board().active_count(), 18u);
  // Without strings: silent, envelope 0, not receptive, and setters do nothing.
  EXPECT_TRUE(group.is_silent(1e-4f));
  EXPECT_EQ(group.envelope(), 0.0f);
  EXPECT_FALSE(group.is_receptive());
  // On a shell the setters and the strike must be no-ops, and processing must return 0.
  group.set_unison_spread(10.0f);
  group.set_string_detune(0, 3.0f);
  group.pluck(1.0f);
  BridgeTap tap;
  EXPECT_EQ(group.process_with_tap(tap, 0), 0.0f);
}

TEST(UnisonConstruction, PlainStringsAreDetunedAndWeighted) {
  const float hz = 440.0f;
  UnisonGroup group = build(48, plain_config(hz));
  ASSERT_EQ(group.count(), 3u);
  EXPECT_FALSE(group.has_drain());
  EXPECT_FALSE(group.has_leak());
  // These cents are half of detune_cents for three strings, as for a spread of 0.5. For example,
  // −0.3 = 0.5 × −0.6.
  const float cents[] = {-0.3f, 0.125f, 0.2f};
  const float loads[] = {1.35f, 0.9f, 0.75f};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_NE(group.string(i), nullptr);
    EXPECT_NEAR(cents_between(group.string(i)->frequency(), hz), cents[i], 2e-3) << "string " << i;
    EXPECT_FLOAT_EQ(group.bridge_loads()[i], loads[i]);
  }
}

TEST(UnisonConstruction, KeysAroundTheRegisterBreaks) {
  // Key index 11 has one string; built with a drain it becomes two polarisations.
  UnisonGroup plain11 = build(11, plain_config(key_frequency(11)));
  EXPECT_EQ(plain11.count(), 1u);
  EXPECT_EQ(plain11.string(1), nullptr);
  EXPECT_FALSE(plain11.polarised());

  UnisonGroup drained11 = build(11, drained_config(key_frequency(11)));
  EXPECT_EQ(drained11.count(), 2u);
  EXPECT_TRUE(drained11.polarised());
  EXPECT_TRUE(drained11.has_drain());
  ASSERT_NE(drained11.string(1), nullptr);
  // The polarised pair gets loads 1.0 and 0.2, and its second string sits 0.2 cents above the
  // first.
  EXPECT_FLOAT_EQ(drained11.bridge_loads()[0], 1.0f);
  EXPECT_FLOAT_EQ(drained11.bridge_loads()[1], 0.2f);
  EXPECT_NEAR(cents_between(drained11.string(0)->frequency(), key_frequency(11)), 0.0, 2e-3);
  EXPECT_NEAR(cents_between(drained11.string(1)->frequency(), key_frequency(11)), 0.2, 2e-3);

  UnisonGroup drained12 = build(12, drained_config(key_frequency(12)));
  EXPECT_EQ(drained12.count(), 2u);
  EXPECT_FALSE(drained12.polarised());
  EXPECT_FLOAT_EQ(drained12.bridge_loads()[0], 1.2f);
  EXPECT_FLOAT_EQ(drained12.bridge_loads()[1], 0.8f);
  // The two-string key gets ±0.25 cents, which is 0.5 × detune_cents(2, ·).
  EXPECT_NEAR(cents_between(drained12.string(0)->frequency(), key_frequency(12)), -0.25, 2e-3);
  EXPECT_NEAR(cents_between(drained12.string(1)->frequency(), key_frequency(12)), 0.25, 2e-3);

  UnisonGroup drained30 = build(30, drained_config(key_frequency(30)));
  EXPECT_EQ(drained30.count(), 3u);
  EXPECT_TRUE(drained30.has_leak());
  EXPECT_FLOAT_EQ(drained30.bridge_loads()[0], 1.35f);
  EXPECT_FLOAT_EQ(drained30.bridge_loads()[2], 0.75f);
}

TEST(UnisonConstruction, DrainedLoadsFollowTheAftersoundSettings) {
  struct Case {
    float load_spread;
    float polarisation_load;
    float strike_share;
    std::size_t key;
    std::array<float, 3> loads;
    float share;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {0.0f, 0.2f, 0.1f, 40, {1.0f, 1.0f, 1.0f}, 0.1f},
      {2.0f, 0.2f, 0.1f, 40, {1.7f, 0.8f, 0.5f}, 0.1f},
      {9.0f, 0.2f, 0.1f, 40, {2.05f, 0.7f, 0.25f}, 0.1f},  // spread limited to 3
      {nan, 0.2f, 0.1f, 40, {1.35f, 0.9f, 0.75f}, 0.1f},   // NaN spread acts as 1
      {-1.0f, 0.2f, 0.1f, 40, {1.0f, 1.0f, 1.0f}, 0.1f},
      {1.0f, 5.0f, 2.0f, 5, {1.0f, 1.0f, 1.0f}, 1.0f},     // polarised, both limited to 1
      {1.0f, 1e-5f, -1.0f, 5, {1.0f, 0.01f, 1.0f}, 0.0f},
      {1.0f, nan, nan, 5, {1.0f, 0.2f, 1.0f}, 0.1f},
  };
  for (const Case& c : cases) {
    StringConfig config = drained_config(key_frequency(c.key), c.load_spread);
    config.aftersound.polarisation_load = c.polarisation_load;
    config.aftersound.polarisation_strike_share = c.strike_share;
    UnisonGroup group = build(c.key, config);
    for (std::size_t i = 0; i < group.count(); ++i) {
      EXPECT_NEAR(group.bridge_loads()[i], c.loads[i], 1e-6f) << "spread " << c.load_spread << " string " << i;
    }
    EXPECT_FLOAT_EQ(group.polarisation_strike_share(), c.share);
  }
}

TEST(UnisonConstruction, BadFrequencyIsRefused) {
  // 20000 Hz is refused with FrequencyOutOfRange, both on the plain path and on the drained path.
  auto group = UnisonGroup::create(3, plain_config(20000.0f), kRate, 87);
  ASSERT_FALSE(group.has_value());
  EXPECT_TRUE(group.error().is<ParamError::FrequencyOutOfRange>());
  auto drained = UnisonGroup::create(3, drained_config(20000.0f), kRate, 87);
  ASSERT_FALSE(drained.has_value());
  EXPECT_TRUE(drained.error().is<ParamError::FrequencyOutOfRange>());
}

TEST(UnisonConstruction, SpreadDetunesByTheShape) {
  const float hz = 440.0f;
  UnisonGroup group = build(48, plain_config(hz));
  // The spread is capped at 50, which gives 50 × (−0.6, 0.25, 0.4) cents.
  group.set_unison_spread(80.0f);  // limited to 50 cents
  const double cents[] = {-30.0, 12.5, 20.0};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(cents_between(group.string(i)->frequency(), hz), cents[i], 2e-3) << "string " << i;
  }

  UnisonGroup polarised = build(3, drained_config(key_frequency(3)));
  ASSERT_TRUE(polarised.polarised());
  const float before0 = polarised.string(0)->frequency();
  const float before1 = polarised.string(1)->frequency();
  // A polarised pair ignores the unison spread, so both frequencies stay bit-identical.
  polarised.set_unison_spread(80.0f);
  EXPECT_EQ(polarised.string(0)->frequency(), before0);
  EXPECT_EQ(polarised.string(1)->frequency(), before1);
}

TEST(UnisonConstruction, TunedUnisonAppliesTheSpread) {
  auto group = tuned_unison(3, plain_config(440.0f), kRate, 48, 1.0f);
  ASSERT_TRUE(group.has_value());
  // A spread of 1 gives string 0 the full detune_cents(3, 0) = −0.6 cents.
  EXPECT_NEAR(cents_between(group->string(0)->frequency(), 440.0f), -0.6, 2e-3);
}

// ---- Striking and dampers --------------------------------------------------------------

TEST(UnisonStrike, SoftPedalLiftsEveryDamperAndSparesTheFirstString) {
  UnisonGroup group = build(48, plain_config(440.0f));
  // Una corda spares string 0 of a multi-string key but lifts every damper. A single-string key
  // below still has its only string struck.
  group.pluck_una_corda(0.8f);
  EXPECT_FALSE(group.string(0)->junction().is_striking());
  EXPECT_TRUE(group.string(1)->junction().is_striking());
  EXPECT_TRUE(group.string(2)->junction().is_striking());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(group.string(i)->damper_pressure(), 0.0f);
    EXPECT_EQ(group.string(i)->damper_gain(), 1.0f);
  }

  UnisonGroup single = build(5, plain_config(key_frequency(5)));
  single.pluck_una_corda(0.8f);
  EXPECT_TRUE(single.string(0)->junction().is_striking());
}

TEST(UnisonStrike, PolarisedStrikeGivesTheSecondItsShare) {
  UnisonGroup group = build(5, drained_config(key_frequency(5)));
  ASSERT_TRUE(group.polarised());
  group.pluck_polarised(0.8f);
  EXPECT_FLOAT_EQ(group.string(0)->junction().velocity, strike_mps_for(0.8f));
  // The second polarisation is struck at the velocity times the strike share: 0.8 × 0.1 = 0.08.
  EXPECT_FLOAT_EQ(group.string(1)->junction().velocity, strike_mps_for(0.8f * 0.1f));

  UnisonGroup three = build(48, plain_config(440.0f));
  // On an unpolarised trichord, pluck_polarised strikes string 1 and leaves string 2 alone.
  three.pluck_polarised(0.5f);
  EXPECT_TRUE(three.string(1)->junction().is_striking());
  EXPECT_FALSE(three.string(2)->junction().is_striking());
}

TEST(UnisonStrike, DampersEnvelopeAndReceptivity) {
  UnisonGroup group = build(48, plain_config(440.0f));
  EXPECT_FALSE(group.is_receptive());
  EXPECT_TRUE(group.is_silent(1e-4f));
  group.pluck(0.7f);
  EXPECT_TRUE(group.is_receptive());
  EXPECT_FALSE(group.is_silent(1e-4f));
  // Right after the strike, the envelope is the strike speed times string 0's bridge gain.
  EXPECT_FLOAT_EQ(group.envelope(), strike_mps_for(0.7f) * group.string(0)->contact().bridge_gain);
  group.set_damper_pressure(1.0f);
  EXPECT_FALSE(group.is_receptive());
  group.set_damper_strength(0.5f);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(group.string(i)->damper_gain(), 0.5f);
}

TEST(UnisonStrike, SilenceClearsSignalsButKeepsTuningAndDampers) {
  UnisonGroup group = build(36, drained_config(key_frequency(36)));
  ASSERT_TRUE(group.has_leak());
  group.pluck(0.9f);
  render(group, 3000);
  const float loop_delay = group.string(1)->loop_delay();
  // silence clears the strings' signals and the board resonator states. It keeps loop delays and
  // damper pressures, and the render below must then be exact zeros.
  group.silence();
  EXPECT_EQ(group.envelope(), 0.0f);
  EXPECT_EQ(group.string(1)->loop_delay(), loop_delay);
  EXPECT_EQ(group.string(1)->damper_pressure(), 0.0f);
  for (const LoadMode& mode : group.board().loads()) {
    EXPECT_EQ(mode.resonator.state1, 0.0f);
    EXPECT_EQ(mode.resonator.state2, 0.0f);
  }
  for (float y : render(group, 2000)) ASSERT_EQ(y, 0.0f);
}

// ---- Setters ---------------------------------------------------------------------------

TEST(UnisonSetters, StringSettersReachOneStringAndIgnoreBadIndices) {
  UnisonGroup group = build(48, plain_config(440.0f));
  group.set_string_detune(1, 12.0f);
  EXPECT_NEAR(cents_between(group.string(1)->frequency(), 440.0f), 12.0, 2e-3);
  EXPECT_NEAR(cents_between(group.string(0)->frequency(), 440.0f), -0.3, 2e-3);
  group.set_string_detune(3, 50.0f);  // no fourth string
  group.set_string_damping(2, 5.0f);
  // The damping pole is capped at 0.9999. String 1 keeps the configured 0.02.
  EXPECT_FLOAT_EQ(group.string(2)->loop_filter().pole, 0.9999f);
  EXPECT_FLOAT_EQ(group.string(1)->loop_filter().pole, 0.02f);
  group.set_string_loop_zero_mix(0, std::nanf(""));
  // A NaN zero mix becomes 0, a strike position of 0.9 is capped at 0.5, and a sustain of 2 is
  // capped at 1.
  EXPECT_EQ(group.string(0)->loop_filter().zero_mix, 0.0f);
  group.set_string_strike_position(0, 0.9f);
  EXPECT_FLOAT_EQ(group.string(0)->strike_position(), 0.5f);
  group.set_string_inharmonicity(1, 1e-3f);
  EXPECT_GT(group.string(1)->dispersion_design().sections, 0u);
  HammerConfig heavy;
  heavy.mass = 0.02f;
  group.set_string_hammer(2, heavy);
  EXPECT_NE(group.string(2)->contact().speed_per_newton, group.string(1)->contact().speed_per_newton);
  group.set_string_sustain(1, 2.0f);
  EXPECT_EQ(group.string(1)->sustain(), 1.0f);

  // The group-wide setters reach every string: damping −1 gives pole 0.
  group.set_damping(-1.0f);
  group.set_sustain(0.5f);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(group.string(i)->loop_filter().pole, 0.0f);
    EXPECT_EQ(group.string(i)->sustain(), 0.5f);
  }

  UnisonGroup single = build(5, plain_config(key_frequency(5)));
  // Indices past a single-string group are ignored, and no string is created.
  single.set_string_detune(1, 10.0f);  // absent string
  single.set_string_damping(2, 0.5f);
  EXPECT_EQ(single.string(1), nullptr);
}

TEST(UnisonSetters, LocalCouplingIsLimitedAndNaNActsAsZero) {
  auto run = [](float coupling) {
    UnisonGroup group = build(48, plain_config(440.0f));
    group.set_unison_spread(1.0f);
    group.set_local_coupling_gain(coupling);
    group.pluck(0.8f);
    return render(group, 4000);
  };
  // Coupling is capped at 0.95, so 2 must render bit-identically to 0.95. NaN must render like 0.
  EXPECT_EQ(run(2.0f), run(0.95f));
  EXPECT_EQ(run(std::nanf("")), run(0.0f));
  EXPECT_NE(run(0.5f), run(0.0f));
}

TEST(UnisonSetters, CouplingAndLoadGainsAreLimited) {
  UnisonGroup group = UnisonGroup::shell(2, *Hz::create(100.0f), kRate);
  const float nan = std::nanf("");
  struct Case {
    float given;
    float local;
    float global;
    float board;
  };
  // Local coupling is limited to [0, 0.95], global coupling to [0, 1] and board load gain to [0,
  // 4]. Negative values and NaN become 0.
  for (const Case c : {Case{2.0f, 0.95f, 1.0f, 2.0f}, Case{9.0f, 0.95f, 1.0f, 4.0f}, Case{-1.0f, 0.0f, 0.0f, 0.0f},
                       Case{nan, 0.0f, 0.0f, 0.0f}, Case{0.5f, 0.5f, 0.5f, 0.5f}}) {
    group.set_local_coupling_gain(c.given);
    group.set_global_coupling_gain(c.given);
    group.set_board_load_gain(c.given);
    EXPECT_EQ(group.local_coupling_gain(), c.local) << c.given;
    EXPECT_EQ(group.global_coupling_gain(), c.global) << c.given;
    EXPECT_EQ(group.board_load_gain(), c.board) << c.given;
  }
}

TEST(UnisonSetters, ZeroBoardLoadGainLeavesTheBoardAtRest) {
  for (float gain : {0.0f, 1.0f}) {
    UnisonGroup group = build(36, plain_config(220.0f));
    ASSERT_GT(group.board().active_count(), 0u);
    group.set_board_load_gain(gain);
    group.pluck(0.8f);
    render(group, 2000);
    bool moved = false;
    // With gain 0, every board resonator's state1 must still be exactly zero after a struck
    // render.
    for (const LoadMode& mode : group.board().loads()) moved = moved || mode.resonator.state1 != 0.0f;
    EXPECT_EQ(moved, gain > 0.0f) << "board load gain " << gain;
  }
}

// ---- Sound -----------------------------------------------------------------------------

TEST(UnisonSound, DetunedUnisonBeatsWhereOneStringDecaysSmoothly) {
  const float hz = 440.0f;
  // A single plain string is the reference, because it decays smoothly.
  auto single = UnisonGroup::plain(1, plain_config(hz), kRate);
  ASSERT_TRUE(single.has_value());
  UnisonGroup unison = build(48, plain_config(hz));
  unison.set_unison_spread(10.0f);
  single->pluck(0.7f);
  unison.pluck(0.7f);
  const std::size_t n = samples_for(3.0);
  // 480 samples is 10 ms at 48 kHz.
  const std::size_t window = 480;  // 10 ms
  const auto one = window_db(render(*single, n), window);
  const auto many = window_db(render(unison, n), window);
  // The first 10 windows (100 ms) of attack are skipped before fitting.
  const Line smooth = fit_line(one, 10, one.size());
  const Line beating = fit_line(many, 10, many.size());
  EXPECT_LT(smooth.residual, 0.5);
  EXPECT_GT(beating.residual, 2.0);
  // The beats swing the level up and down, not only down.
  int rises = 0;
  // This counts windows at least 0.5 dB louder than the one before.
  for (std::size_t i = 11; i < many.size(); ++i) rises += many[i] > many[i - 1] + 0.5 ? 1 : 0;
  EXPECT_GT(rises, 5);
}

TEST(UnisonSound, LocalCouplingSparesTheMotionAcrossTheLoads) {
  // Without a drain, what the strings carry across their common motion is given back
  // part of the broadband loss: the tail of a detuned unison lasts longer.
  auto late_slope = [](float coupling) {
    UnisonGroup group = build(48, plain_config(440.0f));
    group.set_unison_spread(2.0f);
    group.set_sustain(0.998f);
    group.set_local_coupling_gain(coupling);
    group.pluck(0.8f);
    const auto db = window_db(render(group, samples_for(4.0)), 2400);
    // Only the late half of the render is fitted.
    return fit_line(db, db.size() / 2, db.size()).slope;
  };
  const double spared = late_slope(0.95f);
  const double plain = late_slope(0.0f);
  EXPECT_LT(plain, 0.0);
  // Both slopes are negative. A spared slope above 0.8 × plain means the coupled tail decays at
  // most 80% as steeply.
  EXPECT_GT(spared, 0.8 * plain);
}

TEST(UnisonSound, DrainGivesAPromptThenASlowDecay) {
  UnisonGroup group = build(36, drained_config(220.0f));
  ASSERT_TRUE(group.has_drain());
  ASSERT_TRUE(group.has_leak());
  group.pluck(0.7f);
  // The slow stage needs seconds to show, in every build.
  const std::size_t n = static_cast<std::size_t>(6.0f * kRate);
  const std::size_t window = 2400;  // 50 ms
  const auto db = window_db(render(group, n), window);
  // 48000 / 2400 gives 20 windows per second.
  const std::size_t per_second = static_cast<std::size_t>(kRate) / window;
  const std::size_t last = db.size();
  // The early fit covers windows 2 to 12 (0.1–0.6 s). The late fit covers the last third.
  const Line early = fit_line(db, per_second / 10, per_second * 6 / 10);
  const Line late = fit_line(db, last - last / 3, last);
  // Both decay; the early slope is well over twice the late one.
  EXPECT_LT(late.slope, 0.0);
  // Both slopes are negative, so this requires the early decay to be more than twice as steep as
  // the late one.
  EXPECT_LT(early.slope, 2.0 * late.slope);
}

TEST(UnisonSound, StrikesAlongUnitLoadsBuildNoLeakAndSumTheStrings) {
  // Load spread 0: every load is 1 and the strike pattern lies along the loads.
  UnisonGroup group = build(36, drained_config(220.0f, 0.0f));
  ASSERT_TRUE(group.has_drain());
  EXPECT_FALSE(group.has_leak());
  // No drops at all: no leak either.
  StringConfig silent_after = drained_config(220.0f);
  silent_after.aftersound.drops_db = {};
  UnisonGroup undropped = build(36, silent_after);
  EXPECT_FALSE(undropped.has_leak());

  for (UnisonGroup* g : {&group, &undropped}) {
    g->pluck(0.8f);
    BridgeTap tap;
    for (std::size_t i = 0; i < 3000; ++i) {
      const float y = g->process_with_tap(tap, i % kBlockFrames);
      float sum = 0.0f;
      // Without a leak, the output must equal, bit for bit, the sum of each string's DC blocker
      // output.
      for (std::size_t s = 0; s < g->count(); ++s) sum += g->string(s)->dc_blocker().last_output;
      ASSERT_EQ(y, sum) << "sample " << i;
    }
  }

  // With a leak the output differs from the plain sum.
  UnisonGroup leaky = build(36, drained_config(220.0f));
  ASSERT_TRUE(leaky.has_leak());
  leaky.pluck(0.8f);
  BridgeTap tap;
  double difference = 0.0;
  for (std::size_t i = 0; i < 3000; ++i) {
    const float y = leaky.process_with_tap(tap, i % kBlockFrames);
    float sum = 0.0f;
    for (std::size_t s = 0; s < 3; ++s) sum += leaky.string(s)->dc_blocker().last_output;
    difference += std::fabs(y - sum);
  }
  // The leak must move the output away from the plain sum by a total of more than 1e-3 over 3000
  // samples.
  EXPECT_GT(difference, 1e-3);
}

TEST(UnisonSound, SamplesStrikesAndSettersAllocateNothing) {
  UnisonGroup group = build(36, drained_config(220.0f));
  ASSERT_TRUE(group.has_leak());
  BridgeBus bus = BridgeBus::with_capacity();
  BridgeTap tap;
  // The probe counts allocations from here until stop(). The strikes, block processing on the bus,
  // every setter, set_mode and silence must all allocate nothing.
  test_support::AllocationProbe counter;
  group.pluck(0.9f);
  group.pluck_una_corda(0.5f);
  for (int b = 0; b < 20; ++b) {
    bus.begin_block();
    bus.open_tap(tap, 36);
    for (std::size_t s = 0; s < kBlockFrames; ++s) group.process_with_tap(tap, s);
    bus.close_tap(tap, 36);
  }
  group.set_damping(0.1f);
  group.set_sustain(0.99f);
  group.set_string_detune(1, 3.0f);
  group.set_string_inharmonicity(2, 1e-3f);
  group.set_string_loop_zero_mix(0, 0.2f);
  group.set_string_strike_position(0, 0.2f);
  group.set_string_hammer(1, HammerConfig{});
  group.set_damper_pressure(1.0f);
  group.set_damper_strength(0.3f);
  group.board().set_mode(3, SoundboardMode{120.0f, 0.1f, 1.0f, 0.5f});
  group.silence();
  EXPECT_EQ(counter.stop().total(), 0u);
}

TEST(UnisonSound, CopiesAreIndependent) {
  UnisonGroup group = build(36, drained_config(220.0f));
  group.pluck(0.8f);
  render(group, 1000);
  // The copy must render the same samples as the original and share no state with it: silencing
  // the copy leaves the original's envelope alone.
  UnisonGroup copy = group;
  EXPECT_EQ(render(copy, 2000), render(group, 2000));
  copy.silence();
  EXPECT_GT(group.envelope(), 0.0f);
  EXPECT_EQ(copy.envelope(), 0.0f);
}

// ---- Keys on one bridge ----------------------------------------------------------------

// Drives groups together through a bridge bus, block after block; returns each key's
// output.
std::vector<std::vector<float>> play_together(std::vector<UnisonGroup*> groups, std::vector<std::size_t> keys,
                                              std::size_t blocks) {
  BridgeBus bus = BridgeBus::with_capacity();
  std::vector<BridgeTap> taps(groups.size());
  std::vector<std::vector<float>> out(groups.size());
  for (std::size_t b = 0; b < blocks; ++b) {
    // Every tap is opened before any key processes and closed after all have, so each key hears
    // the others' motion within the block.
    bus.begin_block();
    for (std::size_t g = 0; g < groups.size(); ++g) bus.open_tap(taps[g], keys[g]);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      for (std::size_t s = 0; s < kBlockFrames; ++s) out[g].push_back(groups[g]->process_with_tap(taps[g], s));
    }
    for (std::size_t g = 0; g < groups.size(); ++g) bus.close_tap(taps[g], keys[g]);
  }
  return out;
}

TEST(UnisonBridge, OctaveAboveRingsInSympathy) {
  const std::size_t blocks = samples_for(1.5) / kBlockFrames;
  for (bool lifted : {true, false}) {
    UnisonGroup low = build(36, plain_config(220.0f));
    UnisonGroup high = build(48, plain_config(440.0f));
    low.pluck(0.9f);
    // The high key is struck never. It either has its damper lifted or seated.
    high.set_damper_pressure(lifted ? 0.0f : 1.0f);
    const auto out = play_together({&low, &high}, {36, 48}, blocks);
    // Only the second half of the high key's output is examined, after the build-up.
    const std::vector<float> tail(out[1].begin() + static_cast<std::ptrdiff_t>(out[1].size() / 2), out[1].end());
    if (lifted) {
      EXPECT_GT(high.envelope(), 0.0f);
      // Its own fundamental (the low key's second partial) dominates the low key's
      // fundamental, which it only follows.
      EXPECT_GT(energy_at(tail, 440.0), 30.0 * energy_at(tail, 220.0));
      // 466.16 Hz is one equal-tempered semitone above 440 Hz (440 × 2^(1/12)), a nearby frequency
      // that is not a partial of the low key.
      EXPECT_GT(energy_at(tail, 440.0), 30.0 * energy_at(tail, 466.16));
    } else {
      for (float y : out[1]) ASSERT_EQ(y, 0.0f);
      EXPECT_EQ(high.envelope(), 0.0f);
    }
  }
}

TEST(UnisonBridge, DampedKeyNeitherWritesNorHears) {
  UnisonGroup low = build(36, plain_config(220.0f));
  low.pluck(0.9f);
  // The group is built without lifting its damper, and the tests expect such a group to be neither
  // receptive nor sounding.
  UnisonGroup damped = build(48, plain_config(440.0f));
  BridgeBus bus = BridgeBus::with_capacity();
  BridgeTap low_tap;
  BridgeTap tap;
  for (int b = 0; b < 4; ++b) {
    bus.begin_block();
    bus.open_tap(low_tap, 36);
    bus.open_tap(tap, 48);
    for (std::size_t s = 0; s < kBlockFrames; ++s) low.process_with_tap(low_tap, s);
    for (std::size_t s = 0; s < kBlockFrames; ++s) ASSERT_EQ(damped.process_with_tap(tap, s), 0.0f);
    // A damped key must write nothing to its tap in any sample.
    for (std::size_t s = 0; s < kBlockFrames; ++s) EXPECT_FALSE(tap.wrote(s));
    bus.close_tap(low_tap, 36);
    bus.close_tap(tap, 48);
  }
  // A nonzero others() shows that the low key's motion did reach the damped key's tap.
  EXPECT_NE(tap.others(5), 0.0f);  // there was motion to hear
}

TEST(UnisonBridge, LoneKeyNeverDrivesItself) {
  UnisonGroup on_bus = build(36, drained_config(220.0f));
  UnisonGroup alone = on_bus;
  on_bus.set_global_coupling_gain(1.0f);
  alone.set_global_coupling_gain(1.0f);
  on_bus.pluck(0.9f);
  alone.pluck(0.9f);
  const std::size_t blocks = samples_for(0.5) / kBlockFrames;
  const auto out = play_together({&on_bus}, {36}, blocks);
  // A key alone on an opened bus must sound exactly as if it were on no bus, so its own bridge
  // writes never come back to it.
  EXPECT_EQ(out[0], render(alone, blocks * kBlockFrames));
}

TEST(UnisonBridge, BoundedWithFullCoupling) {
  UnisonGroup struck = build(36, drained_config(220.0f));
  UnisonGroup octave = build(48, drained_config(440.0f));
  UnisonGroup fifth = build(43, plain_config(329.63f));
  for (UnisonGroup* g : {&struck, &octave, &fifth}) {
    // Every key is set to the highest coupling and load gains the setters allow, with dampers
    // lifted.
    g->set_local_coupling_gain(0.95f);
    g->set_global_coupling_gain(1.0f);
    g->set_board_load_gain(4.0f);
    g->set_damper_pressure(0.0f);
  }
  struck.pluck(1.0f);
  fifth.pluck(1.0f);
  // 48000 is rounded down to whole blocks, giving one second of samples.
  const std::size_t second = static_cast<std::size_t>(kRate) / kBlockFrames * kBlockFrames;
  // The run lasts at least two seconds, so the first and last seconds do not overlap.
  const std::size_t blocks = std::max(samples_for(8.0), 2 * second) / kBlockFrames;
  const auto out = play_together({&struck, &octave, &fifth}, {36, 48, 43}, blocks);
  for (const auto& key : out) {
    float first_peak = 0.0f;
    float last_peak = 0.0f;
    for (std::size_t i = 0; i < key.size(); ++i) {
      ASSERT_TRUE(std::isfinite(key[i])) << "sample " << i;
      if (i < second) first_peak = std::max(first_peak, std::fabs(key[i]));
      if (i >= key.size() - second) last_peak = std::max(last_peak, std::fabs(key[i]));
    }
    EXPECT_LT(first_peak, 10.0f);
    // Every key must stay finite and below 10 in its first second, and its last second may not
    // peak higher than its first.
    EXPECT_LE(last_peak, first_peak);
  }
}

}  // namespace
}  // namespace velmora::core
