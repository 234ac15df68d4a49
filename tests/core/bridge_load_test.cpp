/*
 * Tests BridgeLoad, which for one key's fundamental picks the default soundboard modes lying
 * between 0.8 f0 and 1 kHz. Each chosen mode becomes a unit-gain Resonator, weighted by its
 * clamped bridge coupling times the resonator's bandpass normaliser. process sums the weighted
 * band-pass outputs for each sample. set_mode edits one board mode: it removes that mode's entry,
 * moves the last entry into the freed slot, and appends the rebuilt entry if it is still in range.
 * ReferenceLoad restates these rules with a std::vector, and the randomised test keeps both in
 * step through processing and edits.
 */
#include "core/bridge_load.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "core/board_measure.hpp"

namespace velmora::core {
namespace {

constexpr float kRate = 48000.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Lists the board index of each active entry in slot order, so tests can check both which modes
// are loaded and the order left by swap-with-last removal.
std::vector<std::size_t> board_indices(const BridgeLoad& load) {
  std::vector<std::size_t> out;
  for (const LoadMode& m : load.loads()) out.push_back(m.board_index);
  return out;
}

// The range includes both ends: range(3, 5) is {3, 4, 5}.
std::vector<std::size_t> range(std::size_t first, std::size_t last) {
  std::vector<std::size_t> out;
  for (std::size_t i = first; i <= last; ++i) out.push_back(i);
  return out;
}

TEST(SoundboardModes, DefaultTableRows) {
  const auto& modes = default_soundboard_modes();
  struct Row {
    std::size_t index;
    float hz, q, gain, coupling;
  };
  for (const Row& row :
       {Row{0, 52, 20, 0.34f, 0.95f}, Row{8, 214, 17, 1.0f, 0.67f}, Row{14, 548, 19, 0.68f, 0.40f},
        Row{17, 930, 25, 0.42f, 0.28f}, Row{25, 4020, 28, 0.24f, 0.083f}, Row{27, 6280, 30, 0.18f, 0.05f}}) {
    SCOPED_TRACE(row.index);
    const SoundboardMode& m = modes[row.index];
    EXPECT_EQ(m.frequency_hz, row.hz);
    // Each row gives a Q, and the stored decay is Q / (pi * hz). For row 0 that is 20 / (pi * 52),
    // about 0.1224 s.
    EXPECT_FLOAT_EQ(m.decay_seconds, static_cast<float>(row.q / (std::numbers::pi * row.hz)));
    EXPECT_EQ(m.gain, row.gain);
    EXPECT_EQ(m.bridge_coupling, row.coupling);
  }
  // Frequencies must rise strictly, which the range cases below rely on to select contiguous runs
  // of indices.
  for (std::size_t i = 1; i < modes.size(); ++i) EXPECT_LT(modes[i - 1].frequency_hz, modes[i].frequency_hz);
}

TEST(BridgeLoad, KeyLoadsModesFromEightyPercentOfItsFundamentalToOneKilohertz) {
  struct Case {
    float fundamental;
    std::vector<std::size_t> expected;
  };
  // The lower bounds are 22 Hz for 27.5 Hz (below mode 0 at 52 Hz), 80 Hz for 100 Hz and 352 Hz
  // for 440 Hz. At 1250 Hz the bound is 1000 Hz, which leaves no table mode because mode 18
  // already lies above 1 kHz.
  const Case cases[] = {
      {27.5f, range(0, 17)},   // the bass: every mode up to 930 Hz
      {100.0f, range(3, 17)},  // from 80 Hz
      {440.0f, range(12, 17)}, {1250.0f, {}}, {4186.0f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fundamental);
    BridgeLoad load = BridgeLoad::create(c.fundamental, kRate);
    EXPECT_EQ(board_indices(load), c.expected);
    EXPECT_EQ(load.active_count(), c.expected.size());
    if (c.expected.empty()) {
      // An empty load answers 0 for any input, NaN included.
      for (float x : {1.0f, -3.0f, 1e6f, kNaN}) EXPECT_EQ(load.process(x), 0.0f);
    }
  }
}

TEST(BridgeLoad, EntriesAreUnitGainResonatorsWeightedByCoupling) {
  const BridgeLoad load = BridgeLoad::create(27.5f, kRate);
  const auto& modes = default_soundboard_modes();
  for (const LoadMode& m : load.loads()) {
    SCOPED_TRACE(m.board_index);
    const SoundboardMode& mode = modes[m.board_index];
    const Resonator expected = Resonator::create(mode.frequency_hz, mode.decay_seconds, 1.0f, kRate);
    EXPECT_EQ(m.resonator.two_r_cos_theta, expected.two_r_cos_theta);
    EXPECT_EQ(m.resonator.neg_r_squared, expected.neg_r_squared);
    EXPECT_EQ(m.resonator.input_gain, expected.input_gain);
    // The stored weight folds the coupling and the bandpass normaliser into a single factor.
    EXPECT_EQ(m.weight, mode.bridge_coupling * expected.bandpass_normaliser());
  }
}

TEST(BridgeLoad, CouplingIsClampedIntoTheWeight) {
  // Coupling is clamped to [0, 2] and NaN counts as 0; factor holds the expected clamped value.
  const struct { float coupling, factor; } cases[] = {{0.5f, 0.5f}, {3.0f, 2.0f}, {-1.0f, 0.0f}, {kNaN, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coupling);
    BridgeLoad load = BridgeLoad::create(27.5f, kRate);
    SoundboardMode mode = default_soundboard_modes()[5];
    mode.bridge_coupling = c.coupling;
    // The bass key holds modes 0 to 17. Editing mode 5 therefore swaps entry 17 into slot 5 and
    // appends the rebuilt mode 5 as the new last entry, keeping 18 entries.
    load.set_mode(5, mode);
    const LoadList loads = load.loads();
    ASSERT_EQ(loads.size(), 18u);
    EXPECT_EQ(loads[17].board_index, 5u);  // re-added at the end
    EXPECT_EQ(loads[17].weight, c.factor * loads[17].resonator.bandpass_normaliser());
  }
}

TEST(BridgeLoad, SetModeRemovesReplacesAndIgnores) {
  // A mode moved to 1200 Hz leaves every key's load.
  for (float f0 : {27.5f, 100.0f, 440.0f}) {
    BridgeLoad load = BridgeLoad::create(f0, kRate);
    const std::size_t before = load.active_count();
    SoundboardMode mode = default_soundboard_modes()[13];
    mode.frequency_hz = 1200.0f;
    load.set_mode(13, mode);
    // Mode 13 lies within the range of every one of these keys, so moving it past 1 kHz removes
    // exactly one entry.
    EXPECT_EQ(load.active_count(), before - 1) << f0;
    const auto indices = board_indices(load);
    EXPECT_EQ(std::count(indices.begin(), indices.end(), 13u), 0) << f0;
  }

  // Replacing a mode: the last entry takes its slot, the new one is appended, and the
  // other resonators keep ringing.
  BridgeLoad load = BridgeLoad::create(27.5f, kRate);
  // Ringing the resonators first gives them nonzero states, so the test can see which state
  // travels with which entry.
  for (int i = 0; i < 100; ++i) load.process(i == 0 ? 1.0f : 0.0f);
  const LoadList rung = load.loads();
  SoundboardMode mode = default_soundboard_modes()[3];
  mode.frequency_hz = 120.0f;
  load.set_mode(3, mode);
  const LoadList after = load.loads();
  ASSERT_EQ(after.size(), 18u);
  // Board mode 17, formerly last, now sits in slot 3 with its ringing state intact, while the new
  // 120 Hz entry starts from zero state.
  EXPECT_EQ(after[3].board_index, 17u);
  EXPECT_EQ(after[3].resonator.state1, rung[17].resonator.state1);
  EXPECT_EQ(after[0].resonator.state1, rung[0].resonator.state1);
  EXPECT_EQ(after[17].board_index, 3u);
  EXPECT_EQ(after[17].resonator.state1, 0.0f);
  EXPECT_EQ(after[17].resonator.two_r_cos_theta,
            Resonator::create(120.0f, mode.decay_seconds, 1.0f, kRate).two_r_cos_theta);

  // Indices above 27 are ignored; a frequency below 0.8 f0, above 1 kHz or NaN only removes.
  load.set_mode(28, mode);
  load.set_mode(std::numeric_limits<std::size_t>::max(), mode);
  EXPECT_EQ(load.active_count(), 18u);
  // 20 Hz is below 0.8 * 27.5 = 22 Hz, 1000.5 Hz is above the cap, and NaN fails both comparisons.
  // Each of these removes mode 3, and setting 120 Hz again adds it back.
  for (float f : {20.0f, 1000.5f, kNaN}) {
    mode.frequency_hz = f;
    load.set_mode(3, mode);
    EXPECT_EQ(load.active_count(), 17u) << f;
    mode.frequency_hz = 120.0f;
    load.set_mode(3, mode);
    EXPECT_EQ(load.active_count(), 18u);
  }
  // Exactly 1 kHz still loads.
  mode.frequency_hz = 1000.0f;
  // Mode 25 was not loaded before, so admitting it at exactly 1000 Hz raises the count from 18 to
  // 19.
  load.set_mode(25, mode);
  EXPECT_EQ(load.active_count(), 19u);
}

TEST(BridgeLoad, InputIsClampedAndNanActsAsTheLowEnd) {
  BridgeLoad a = BridgeLoad::create(27.5f, kRate);
  BridgeLoad b = a;
  BridgeLoad c = a;
  BridgeLoad d = a;
  for (int i = 0; i < 2000; ++i) {
    const bool on = i % 7 == 0;
    // Across four copies of the same load, NaN input must act like -1e6, the low end of the clamp,
    // and 5e9 like +1e6, sample for sample.
    ASSERT_EQ(a.process(on ? kNaN : 0.0f), b.process(on ? -1e6f : 0.0f)) << i;
    ASSERT_EQ(c.process(on ? 5e9f : 0.0f), d.process(on ? 1e6f : 0.0f)) << i;
  }
  const float out = a.process(0.0f);
  EXPECT_TRUE(std::isfinite(out));
  // The pulses of -1e6 leave the resonators ringing, so the next output is finite and nonzero,
  // which shows NaN was not treated as silence.
  EXPECT_NE(out, 0.0f);
}

TEST(BridgeLoad, ResetSilencesEveryResonator) {
  BridgeLoad load = BridgeLoad::create(27.5f, kRate);
  BridgeLoad fresh = load;
  for (int i = 0; i < 500; ++i) load.process(i == 0 ? 1.0f : 0.3f);
  load.reset();
  for (const LoadMode& m : load.loads()) {
    EXPECT_EQ(m.resonator.state1, 0.0f);
    EXPECT_EQ(m.resonator.state2, 0.0f);
  }
  // After reset the load must follow the same impulse response as an untouched copy made at
  // construction.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(load.process(i == 0 ? 1.0f : 0.0f), fresh.process(i == 0 ? 1.0f : 0.0f));
}

// A plain array-of-structures load, written straight from the definition, with the
// sum taken in slot order.
class ReferenceLoad {
 public:
  // Builds the initial list by offering every default mode in turn through set_mode, so it uses
  // the same admission rule as later edits.
  ReferenceLoad(float f0, float rate) : f0_(f0), rate_(rate) {
    for (std::size_t i = 0; i < kSoundboardModeCount; ++i) set_mode(i, default_soundboard_modes()[i]);
  }
  void set_mode(std::size_t index, const SoundboardMode& mode) {
    // Board indices run from 0 to 27; a larger index is ignored without removing any entry.
    if (index > 27) return;
    for (std::size_t s = 0; s < modes_.size(); ++s) {
      if (modes_[s].board_index == index) {
        // Removal moves the last entry into the freed slot, so slot order depends on the history
        // of edits; the comparison test checks it slot by slot.
        modes_[s] = modes_.back();
        modes_.pop_back();
        break;
      }
    }
    // Admission needs 0.8 f0 <= frequency <= 1000 Hz. NaN fails both comparisons, so it is never
    // added.
    if (0.8f * f0_ <= mode.frequency_hz && mode.frequency_hz <= 1000.0f && modes_.size() < 28) {
      const Resonator r = Resonator::create(mode.frequency_hz, mode.decay_seconds, 1.0f, rate_);
      const float coupling = std::isnan(mode.bridge_coupling) ? 0.0f : std::clamp(mode.bridge_coupling, 0.0f, 2.0f);
      modes_.push_back(LoadMode{index, r, coupling * r.bandpass_normaliser()});
    }
  }
  // Returns the output and, in magnitude, the sum of the magnitudes of its terms.
  std::pair<float, float> process(float x) {
    // NaN maps to -1e6, and other inputs are clamped to ±1e6 before they reach the resonators.
    const float in = std::isnan(x) ? -1e6f : std::clamp(x, -1e6f, 1e6f);
    float sum = 0.0f, scale = 0.0f;
    for (LoadMode& m : modes_) {
      const float term = m.weight * m.resonator.process_bandpass(in);
      sum += term;
      // The summed magnitudes give the comparison test a tolerance scaled to the terms, so a small
      // rounding difference is not judged against a sum in which large terms cancel.
      scale += std::fabs(term);
    }
    return {sum, scale};
  }
  const std::vector<LoadMode>& modes() const { return modes_; }

 private:
  float f0_, rate_;
  std::vector<LoadMode> modes_;
};

TEST(BridgeLoad, MatchesAStraightforwardScalarLoad) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, 27);
  // Random frequencies from 10 to 1400 Hz and couplings from -0.5 to 2.5 reach past the admission
  // bounds and the coupling clamp on both sides.
  std::uniform_real_distribution<float> hz(10.0f, 1400.0f), decay(0.005f, 2.0f), coupling(-0.5f, 2.5f);
  for (float f0 : {27.5f, 55.0f, 261.6f, 880.0f}) {
    SCOPED_TRACE(f0);
    BridgeLoad load = BridgeLoad::create(f0, kRate);
    ReferenceLoad reference(f0, kRate);
    testing::WhiteNoise noise(static_cast<unsigned>(f0));
    for (int round = 0; round < 20; ++round) {
      for (int i = 0; i < 400; ++i) {
        const float x = noise();
        const float got = load.process(x);
        const auto [want, scale] = reference.process(x);
        // Allows a relative error of 1e-6 of the summed term magnitudes, plus a tiny floor for
        // when every term is zero.
        ASSERT_NEAR(got, want, 1e-6f * scale + 1e-30f) << round << " " << i;
      }
      // Move a few modes about, as edits do between blocks.
      for (int k = 0; k < 3; ++k) {
        const std::size_t index = pick(rng);
        SoundboardMode mode{hz(rng), decay(rng), 1.0f, coupling(rng)};
        load.set_mode(index, mode);
        reference.set_mode(index, mode);
      }
      const LoadList loads = load.loads();
      ASSERT_EQ(loads.size(), reference.modes().size());
      for (std::size_t s = 0; s < loads.size(); ++s) {
        // Order and weights must match exactly after every round of edits, so the swap-with-last
        // removal and the append are reproduced.
        EXPECT_EQ(loads[s].board_index, reference.modes()[s].board_index);
        EXPECT_EQ(loads[s].weight, reference.modes()[s].weight);
      }
    }
  }
}

TEST(BridgeLoad, IsolatedModeDecaysAtItsT60) {
  const auto& modes = default_soundboard_modes();
  for (std::size_t keep : {0u, 6u, 12u, 17u}) {
    SCOPED_TRACE(keep);
    BridgeLoad load = BridgeLoad::create(27.5f, kRate);
    for (std::size_t i = 0; i < kSoundboardModeCount; ++i) {
      if (i == keep) continue;
      SoundboardMode away = modes[i];
      // Moving every other mode to 1200 Hz, above the cap, removes it and leaves only the kept
      // mode.
      away.frequency_hz = 1200.0f;
      load.set_mode(i, away);
    }
    ASSERT_EQ(load.active_count(), 1u);
    // A fall of 60 dB is an amplitude factor of 1000, so the expected T60 is decay_seconds * ln
    // 1000, about 6.91 times the decay. For mode 0 that is about 0.846 s.
    const double expected = modes[keep].decay_seconds * std::log(1000.0);
    std::vector<float> ir(static_cast<std::size_t>(2.0 * expected * kRate));
    for (std::size_t i = 0; i < ir.size(); ++i) ir[i] = load.process(i == 0 ? 1.0f : 0.0f);
    EXPECT_NEAR(testing::t60_of(ir, kRate), expected, 0.1 * expected);
  }
}

TEST(BridgeLoad, FullLoadDecaysLikeItsSlowestMode) {
  // The bass key's whole load: its energy decay follows the longest-ringing modes.
  BridgeLoad load = BridgeLoad::create(27.5f, kRate);
  std::vector<float> ir(static_cast<std::size_t>(2.0 * kRate));
  for (std::size_t i = 0; i < ir.size(); ++i) ir[i] = load.process(i == 0 ? 1.0f : 0.0f);
  double longest = 0.0;
  for (const LoadMode& m : load.loads()) {
    longest = std::max(longest, static_cast<double>(default_soundboard_modes()[m.board_index].decay_seconds));
  }
  const double t60 = testing::t60_of(ir, kRate);
  EXPECT_GT(t60, 0.0);
  // The summed load may not ring longer than 1.1 times the T60 of its slowest included mode.
  EXPECT_LT(t60, 1.1 * longest * std::log(1000.0));
}

TEST(BridgeLoad, StaysBoundedUnderNoiseAndHugeInputs) {
  BridgeLoad load = BridgeLoad::create(27.5f, kRate);
  testing::WhiteNoise noise;
  std::vector<float> out(static_cast<std::size_t>(testing::endurance_seconds(10.0) * kRate));
  for (float& y : out) y = load.process(noise());
  ASSERT_TRUE(testing::all_finite(out));
  // Despite its name, this is half a second. The final half second's RMS must stay under twice the
  // RMS from 0.1 s to 0.5 s.
  const std::size_t second = static_cast<std::size_t>(kRate) / 2;
  EXPECT_LT(testing::rms(out, out.size() - second, out.size()), 2.0 * testing::rms(out, second / 5, second));
  EXPECT_LT(testing::peak(out), 100.0f);

  for (float level : {1e6f, -1e6f, kNaN}) {
    BridgeLoad big = BridgeLoad::create(27.5f, kRate);
    std::vector<float> hit(96000);
    // For the first second the odd samples carry level and the even ones -1e6; for the second
    // second the input stays at -1e6.
    for (std::size_t i = 0; i < hit.size(); ++i) hit[i] = big.process(i < 48000 && (i & 1) ? level : -1e6f);
    EXPECT_TRUE(testing::all_finite(hit));
    EXPECT_LT(testing::peak(hit), 1e6f * 100.0f);
    // Once the input stops, the load rings down instead of growing.
    std::vector<float> tail(96000);
    for (float& y : tail) y = big.process(0.0f);
    const std::vector<float> late(tail.end() - 12000, tail.end());
    // The last 12000 samples, a quarter second, must be more than 60 dB below the hit's peak.
    EXPECT_LT(testing::peak(late), 1e-3f * testing::peak(hit));
  }
}

}  // namespace
}  // namespace velmora::core
