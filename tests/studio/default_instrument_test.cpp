#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "core/limits.hpp"
#include "studio/decay.hpp"
#include "studio/default_instrument.hpp"
#include "studio/format.hpp"
#include "studio/live.hpp"

namespace velmora::studio {
namespace {

TEST(DefaultInstrument, WritesBackByteForByte) {
  const PianoFile file = default_instrument();
  EXPECT_EQ(write_piano_file(file), default_instrument_text());
}

TEST(DefaultInstrument, HasTheShapeOfAWrittenLiveState) {
  const PianoFile file = default_instrument();
  EXPECT_FALSE(file.name.has_value());
  EXPECT_TRUE(file.groups.empty());
  ASSERT_EQ(file.strings.size(), kStringCount);
  std::set<std::pair<int, int>> seen;
  for (const StringOverride& s : file.strings) {
    seen.insert({s.midi, s.string_index});
    EXPECT_TRUE(s.overrides.damping && s.overrides.sustain && s.overrides.inharmonicity && s.overrides.detune_cents &&
                s.overrides.loop_zero_mix && s.overrides.strike_position)
        << int(s.midi);
    EXPECT_TRUE(s.overrides.hammer.contact_exponent && s.overrides.hammer.stiffness && s.overrides.hammer.mass &&
                s.overrides.hammer.string_impedance && s.overrides.hammer.hysteresis_seconds);
  }
  EXPECT_EQ(seen.size(), kStringCount);
  EXPECT_EQ(file.instrument.soundboard_modes.size(), 28u);
  ASSERT_TRUE(file.instrument.tone_correction_db.has_value());
  EXPECT_FLOAT_EQ((*file.instrument.tone_correction_db)[2], -16.427f);

  const auto& gains = file.instrument.bridge.key_local_coupling_gains;
  EXPECT_EQ(gains.size(), 82u);
  for (const KeyCouplingGain& g : gains) {
    EXPECT_GE(g.midi, 23);
    EXPECT_LE(g.midi, 105);
    EXPECT_GT(g.gain, 0.0f);
    EXPECT_LE(g.gain, 0.95f);
  }
}

TEST(DefaultInstrument, DecayBlocksDescribeAPlausibleGrand) {
  // The blocks follow a measured grand, whose partial 1 does not decay faster on every
  // higher key (tools/default_instrument/README.md): rates rise with partial number
  // and from the bass to the treble, and change by little from one key to the next.
  // The grand's partial 1 falls from 1.9 dB/s at F#4 to 0.8 at A4 and is back at 1.6
  // at C5, and its drop reaches 48 dB at A4: blocks that keep those keys within the
  // tolerances step by up to a third from key to key there and name drops down to
  // about -60 dB (the unison's detune keeps the heard drop above that).
  const PianoFile file = default_instrument();
  ASSERT_EQ(file.decay.size(), 88u);
  const KeyDecayBlock* previous = nullptr;
  float slowest_treble = std::numeric_limits<float>::infinity();
  float fastest_bass = 0.0f;
  int expected_midi = kLowestMidi;
  for (const KeyDecayBlock& block : file.decay) {
    EXPECT_EQ(block.midi, expected_midi++) << "one block per key, in key order";
    EXPECT_EQ(block.harmonics.size(), block.midi < 96 ? 8u : 7u) << int(block.midi);
    EXPECT_FALSE(block.load_spread || block.polarisation_load || block.polarisation_strike_share);
    ASSERT_EQ(block.drop_db.size(), block.harmonics.size()) << "a drop for every partial, key " << int(block.midi);
    for (std::size_t i = 0; i < block.harmonics.size(); ++i) {
      EXPECT_GT(block.slow_db_s[i], 0.0f);
      EXPECT_GT(block.prompt_db_s[i], block.slow_db_s[i]) << "prompt above slow, key " << int(block.midi);
      EXPECT_GT(block.drop_db[i], -65.0f) << int(block.midi);
      EXPECT_LT(block.drop_db[i], 20.0f) << int(block.midi);
      if (i > 0) {
        EXPECT_GT(block.slow_db_s[i], block.slow_db_s[i - 1]) << "rising with partial number";
        EXPECT_GE(block.prompt_db_s[i], block.prompt_db_s[i - 1]);
      }
      if (previous != nullptr && i < previous->harmonics.size()) {
        const float step = block.slow_db_s[i] / previous->slow_db_s[i];
        EXPECT_TRUE(step > 1.0f / 1.35f && step < 1.35f) << "smooth from key to key, key " << int(block.midi);
      }
    }
    if (block.midi <= 47) fastest_bass = std::max(fastest_bass, block.slow_db_s[0]);
    if (block.midi >= 96) slowest_treble = std::min(slowest_treble, block.slow_db_s[0]);
    previous = &block;
  }
  EXPECT_GT(slowest_treble, 3.0f * fastest_bass) << "the treble decays faster than the bass";
  // Every block is in force: the designed table covers every key.
  const auto table = decay_table(file);
  int designed = 0;
  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi) designed += overrides_designed_loss(table, midi) ? 1 : 0;
  EXPECT_EQ(designed, 88);
}

TEST(DefaultInstrument, ResolvesToItsOwnStrings) {
  // Loading the built-in instrument and writing its live state gives the same file.
  const PianoFile file = default_instrument();
  const auto live = LiveState::from_file(file, std::nullopt, params::Tuning{}, 48000.0f);
  EXPECT_EQ(write_piano_file(live.to_piano_file()), default_instrument_text());
}

}  // namespace
}  // namespace velmora::studio
