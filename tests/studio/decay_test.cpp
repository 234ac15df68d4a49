/*
 * Checks how table_of turns per-key KeyDecayBlocks into a params::DecayTable, whose entry for a
 * MIDI key holds slow and prompt rates for eight partials plus aftersound settings. Measured
 * harmonics are sorted, unusable blocks are dropped, and rates past the last point are held at its
 * value. decay_table(file) is the table of file.decay, and overrides_designed_loss reports whether
 * a key on the keyboard has an entry. is_loss_parameter and is_loss_command pick out damping,
 * sustain and loop-zero mix from the other string settings and commands.
 */
#include "studio/decay.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace velmora::studio {
namespace {

using live::StudioCommand;

KeyDecayBlock block(std::uint8_t midi, std::vector<float> harmonics, std::vector<float> slow,
                    std::vector<float> prompt = {}) {
  KeyDecayBlock b;
  b.midi = midi;
  b.harmonics = std::move(harmonics);
  b.slow_db_s = std::move(slow);
  // Without explicit prompt rates, each harmonic gets 1 dB/s.
  b.prompt_db_s = prompt.empty() ? std::vector<float>(b.harmonics.size(), 1.0f) : std::move(prompt);
  return b;
}

void expect_rates(const core::PartialLoss& loss, const std::array<float, 8>& expected) {
  for (std::size_t n = 0; n < expected.size(); ++n) {
    // The tolerance scales with the expected rate (1e-5 of it).
    EXPECT_NEAR(loss.rates_db_s[n], expected[n], 1e-5f * expected[n]) << "partial " << n + 1;
  }
}

TEST(DecayTable, SlowRatesAtNamedHarmonicsAreHeldBeyondTheLastPoint) {
  const std::vector<KeyDecayBlock> blocks = {block(30, {1, 2, 3}, {2, 4, 8}, {20, 40, 80})};
  const params::DecayTable table = table_of(blocks);
  const auto entry = table.for_midi(30);
  ASSERT_TRUE(entry.has_value());
  // Harmonics 1 to 3 give partials 1 to 3; partials 4 to 8 keep harmonic 3's rate of 8.
  expect_rates(entry->slow, {2, 4, 8, 8, 8, 8, 8, 8});
  expect_rates(entry->prompt, {20, 40, 80, 80, 80, 80, 80, 80});
}

TEST(DecayTable, RatesBetweenPointsFollowAPowerLawInTheHarmonic) {
  // Points at harmonics 1 and 4 with rates 1 and 16: a straight line in (ln h, ln r)
  // is r = h^2, so partial 2 decays at 4 dB/s.
  const std::vector<KeyDecayBlock> blocks = {block(40, {1, 4}, {1, 16})};
  const auto entry = table_of(blocks).for_midi(40);
  ASSERT_TRUE(entry.has_value());
  // Partial 3 gives 3^2 = 9; partials 5 to 8 are held at harmonic 4's 16.
  expect_rates(entry->slow, {1, 4, 9, 16, 16, 16, 16, 16});
}

TEST(DecayTable, HarmonicsOutOfOrderAreSortedFirst) {
  const std::vector<KeyDecayBlock> in_order = {block(50, {1, 2, 3}, {2, 4, 8})};
  // Harmonics and rates are shuffled in the same order, so each rate stays with its harmonic.
  const std::vector<KeyDecayBlock> shuffled = {block(50, {3, 1, 2}, {8, 2, 4})};
  const auto a = table_of(in_order).for_midi(50);
  const auto b = table_of(shuffled).for_midi(50);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->slow, b->slow);
  expect_rates(b->slow, {2, 4, 8, 8, 8, 8, 8, 8});
}

TEST(DecayTable, BlocksWithoutUsableSlowRatesAddNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<KeyDecayBlock> blocks = {
      block(30, {1, 2, 3}, {0, -1, -4}),    // none positive
      block(31, {1, 2}, {nan, inf}),        // none finite
      block(32, {1, 2, 3}, {2, 4}),         // lengths differ
      block(33, {0, -1}, {2, 4}),           // no usable harmonic
      block(34, {}, {}),                    // nothing measured
  };
  const params::DecayTable table = table_of(blocks);
  // Equal to a default-constructed table: none of the five blocks left an entry.
  EXPECT_EQ(table, params::DecayTable{});
  for (int midi = 30; midi <= 34; ++midi) EXPECT_FALSE(overrides_designed_loss(table, midi)) << midi;
}

TEST(DecayTable, AftersoundDefaultsAndGivenValues) {
  KeyDecayBlock plain = block(60, {1, 2}, {1, 2});
  KeyDecayBlock given = block(61, {1, 2}, {1, 2});
  given.load_spread = 0.7f;
  given.polarisation_load = 0.4f;
  given.polarisation_strike_share = 0.3f;
  const std::vector<KeyDecayBlock> blocks = {plain, given};
  const params::DecayTable table = table_of(blocks);

  const core::Aftersound a = table.for_midi(60)->aftersound;
  // With no aftersound values given, the defaults are 1.0, 0.2 and 0.1, and there are no drops.
  EXPECT_EQ(a.load_spread, 1.0f);
  EXPECT_EQ(a.polarisation_load, 0.2f);
  EXPECT_EQ(a.polarisation_strike_share, 0.1f);
  for (const auto& drop : a.drops_db) EXPECT_FALSE(drop.has_value());

  const core::Aftersound b = table.for_midi(61)->aftersound;
  EXPECT_EQ(b.load_spread, 0.7f);
  EXPECT_EQ(b.polarisation_load, 0.4f);
  EXPECT_EQ(b.polarisation_strike_share, 0.3f);
}

TEST(DecayTable, DropsCountOnlyWhenEveryHarmonicHasOne) {
  KeyDecayBlock full = block(70, {1, 2, 4}, {1, 2, 3});
  full.drop_db = {-10, -20, -30};
  KeyDecayBlock short_by_one = block(71, {1, 2, 4}, {1, 2, 3});
  // Two drops for three harmonics, so key 71 gets no drops at all, although its slow rates still
  // count.
  short_by_one.drop_db = {-10, -20};
  const std::vector<KeyDecayBlock> blocks = {full, short_by_one};
  const params::DecayTable table = table_of(blocks);

  const auto full_entry = table.for_midi(70);
  ASSERT_TRUE(full_entry.has_value());
  const auto& drops = full_entry->aftersound.drops_db;
  // The -25 for partial 3 is replaced below: interpolating linearly in ln h between -20 at h=2 and
  // -30 at h=4 gives -20 - 10·ln1.5/ln2 ≈ -25.85. Partials past harmonic 4 keep -30.
  const std::array<float, 8> expected = {-10, -20, -25, -30, -30, -30, -30, -30};
  for (std::size_t n = 0; n < 8; ++n) {
    ASSERT_TRUE(drops[n].has_value()) << "partial " << n + 1;
    // Partial 3 lies between harmonics 2 and 4, interpolated in ln h.
    const float want = n == 2 ? static_cast<float>(-20.0 - 10.0 * std::log(1.5) / std::log(2.0)) : expected[n];
    EXPECT_NEAR(*drops[n], want, 1e-4f) << "partial " << n + 1;
  }

  const auto short_entry = table.for_midi(71);
  ASSERT_TRUE(short_entry.has_value());
  for (const auto& drop : short_entry->aftersound.drops_db) EXPECT_FALSE(drop.has_value());
}

TEST(DecayTable, LaterBlockForAKeyWinsAndKeysOffTheKeyboardAreIgnored) {
  const std::vector<KeyDecayBlock> blocks = {
      block(100, {1}, {3}),
      block(100, {1}, {5}),
      block(110, {1}, {7}),
      block(20, {1}, {7}),
  };
  const params::DecayTable table = table_of(blocks);
  ASSERT_TRUE(table.for_midi(100).has_value());
  // The second block for key 100 replaces the first, so the rate is 5, not 3.
  EXPECT_FLOAT_EQ(table.for_midi(100)->slow.rates_db_s[0], 5.0f);

  const std::vector<KeyDecayBlock> only_100 = {block(100, {1}, {5})};
  // Keys 110 and 20 lie off the keyboard and leave nothing, so the table equals one built from key
  // 100 alone.
  EXPECT_EQ(table, table_of(only_100));
}

TEST(DecayTable, SkippedLaterBlockKeepsTheEarlierEntry) {
  // The later block's zero rate makes it unusable, so it is skipped instead of erasing the earlier
  // entry.
  const std::vector<KeyDecayBlock> blocks = {block(90, {1}, {3}), block(90, {1}, {0})};
  const auto entry = table_of(blocks).for_midi(90);
  ASSERT_TRUE(entry.has_value());
  EXPECT_FLOAT_EQ(entry->slow.rates_db_s[0], 3.0f);
}

TEST(DecayTable, FileTableIsTheTableOfItsDecayList) {
  PianoFile file;
  file.decay = {block(21, {1, 2}, {4, 6}), block(108, {1}, {9})};
  EXPECT_EQ(decay_table(file), table_of(file.decay));
  // Keys 21 and 108 are the two ends of the keyboard; key 22 has no block.
  EXPECT_TRUE(overrides_designed_loss(decay_table(file), 21));
  EXPECT_TRUE(overrides_designed_loss(decay_table(file), 108));
  EXPECT_FALSE(overrides_designed_loss(decay_table(file), 22));
}

TEST(DecayTable, OverridesDesignedLossOnlyForFilledSlotsOnTheKeyboard) {
  PianoFile file;
  // One block for each of the 88 keys, 21 through 108.
  for (int midi = 21; midi <= 108; ++midi) file.decay.push_back(block(static_cast<std::uint8_t>(midi), {1}, {2}));
  const params::DecayTable full = decay_table(file);
  // Keys off the keyboard, including -1 and 255, are reported as not overridden even when every
  // key has a block.
  for (int midi : {0, 20, 109, 255, -1}) EXPECT_FALSE(overrides_designed_loss(full, midi)) << midi;
  for (int midi : {21, 60, 108}) EXPECT_TRUE(overrides_designed_loss(full, midi)) << midi;
}

TEST(DecayTable, LossParametersAndCommands) {
  for (StringParameter p : kStringParameters) {
    // Damping, sustain and loop-zero mix are expected to be the only loss parameters among
    // kStringParameters.
    const bool loss = p == StringParameter::Damping || p == StringParameter::Sustain ||
                      p == StringParameter::LoopZeroMix;
    EXPECT_EQ(is_loss_parameter(p), loss) << name_of(p);
  }
  // The commands follow the same split: only the setters for the three loss parameters count.
  EXPECT_TRUE(is_loss_command(StudioCommand::SetStringDamping{60, 0, 0.1f}));
  EXPECT_TRUE(is_loss_command(StudioCommand::SetStringSustain{60, 0, 0.9f}));
  EXPECT_TRUE(is_loss_command(StudioCommand::SetStringLoopZeroMix{60, 0, 0.2f}));
  EXPECT_FALSE(is_loss_command(StudioCommand::SetStringInharmonicity{60, 0, 0.001f}));
  EXPECT_FALSE(is_loss_command(StudioCommand::SetStringDetune{60, 0, 1.0f}));
  EXPECT_FALSE(is_loss_command(StudioCommand::SetStringStrikePosition{60, 0, 0.1f}));
  EXPECT_FALSE(is_loss_command(StudioCommand::SetStringHammer{60, 0, {}}));
  EXPECT_FALSE(is_loss_command(StudioCommand::NoteOn{60, 0.5f}));
  EXPECT_FALSE(is_loss_command(StudioCommand::SetRoomMix{0.2f}));
}

}  // namespace
}  // namespace velmora::studio
