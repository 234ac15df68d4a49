/*
 * Tests the voice schedule. Each key's demand is scored into a rank band: held in [2,3), released
 * in [1,2), listener in [0,1) and idle at -1. Listener scores add the affinity by semitone
 * distance times the weight of each sounding key. `plan` runs the highest ranks up to the budget;
 * ties go to the lower key, running keys get a bonus, and a key that drops out is reported as
 * evicted for one plan. `report_load` moves the budget of adaptive qualities between a floor of 16
 * and a ceiling set by the quality.
 */
#include "audio/voice_schedule.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velmora::audio {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// One device buffer of 128 frames at 48 kHz.
constexpr float kBuffer = 128.0f / 48000.0f;

// Every key starts idle, so each test sets only the keys it needs.
VoiceDemands all_idle() {
  VoiceDemands demands;
  demands.fill(VoiceDemand::idle());
  return demands;
}

// Released keys 0..count-1 with envelopes that fall with the key.
VoiceDemands released_keys(std::size_t count) {
  VoiceDemands demands = all_idle();
  for (std::size_t key = 0; key < count; ++key) {
    // Key k gets level 1/(k+1), so ranks fall as keys rise and any cut drops the highest keys
    // first.
    demands[key] = VoiceDemand::sounding(1.0f / static_cast<float>(key + 1), false);
  }
  return demands;
}

std::vector<std::size_t> keys_of(const KeyFlags& flags) {
  std::vector<std::size_t> keys;
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    if (flags[key]) keys.push_back(key);
  }
  return keys;
}

// An Automatic schedule whose budget was just cut to its floor of 16 by an overrun
// with nothing running.
VoiceSchedule automatic_at_floor() {
  VoiceSchedule schedule(Quality::Automatic);
  // A load of 1.0 counts as an overrun; with nothing running, 70% of 0 is raised to the floor of
  // 16.
  schedule.report_load(1.0f, kBuffer);
  return schedule;
}

TEST(VoiceScheduleScoring, SquashAndSoundingWeight) {
  struct Case {
    float x;
    float squashed;
  };
  // The finite positive cases match x/(1+x): 1 gives 0.5 and 3 gives 0.75. Infinity gives 1, and
  // negative values and NaN give 0.
  for (const Case& c : {Case{kInf, 1.0f}, Case{1.0f, 0.5f}, Case{3.0f, 0.75f}, Case{0.0f, 0.0f},
                        Case{-2.0f, 0.0f}, Case{-kInf, 0.0f}, Case{kNaN, 0.0f}}) {
    EXPECT_FLOAT_EQ(squash(c.x), c.squashed) << c.x;
  }
  // A held key weighs 1 whatever its level, even NaN; a released key weighs 0.5; listening and
  // idle keys weigh 0.
  EXPECT_FLOAT_EQ(sounding_weight(VoiceDemand::sounding(0.0f, true)), 1.0f);
  EXPECT_FLOAT_EQ(sounding_weight(VoiceDemand::sounding(kNaN, true)), 1.0f);
  EXPECT_FLOAT_EQ(sounding_weight(VoiceDemand::sounding(1.0f, false)), 0.5f);
  EXPECT_FLOAT_EQ(sounding_weight(VoiceDemand::listening()), 0.0f);
  EXPECT_FLOAT_EQ(sounding_weight(VoiceDemand::idle()), 0.0f);
}

TEST(VoiceScheduleScoring, AffinityTableHoldsTheSimpleRatios) {
  const AffinityTable table = affinity_table();
  struct Entry {
    std::size_t semitones;
    float value;
  };
  const std::vector<Entry> expected{
      {3, 1.0f / 30}, {4, 1.0f / 20},  {5, 1.0f / 12},  {7, 1.0f / 6},   {9, 1.0f / 15},
      {10, 1.0f / 28}, {12, 1.0f / 2},  {14, 1.0f / 36}, {16, 1.0f / 10}, {17, 1.0f / 24},
      {19, 1.0f / 3},  {24, 1.0f / 4},  {26, 1.0f / 18}, {28, 1.0f / 5},  {31, 1.0f / 6},
      {36, 1.0f / 8},  {38, 1.0f / 9},  {40, 1.0f / 10}, {43, 1.0f / 12}, {48, 1.0f / 16}};
  AffinityTable want{};
  for (const Entry& e : expected) want[e.semitones] = e.value;
  // Distances not in the list must be exactly 0, over the whole keyboard width.
  for (std::size_t d = 0; d < kKeyCount; ++d) EXPECT_FLOAT_EQ(table[d], want[d]) << "distance " << d;

  // Symmetric in the two keys; nothing at or beyond the keyboard's width.
  EXPECT_FLOAT_EQ(affinity(table, 40, 52), 0.5f);
  EXPECT_FLOAT_EQ(affinity(table, 52, 40), 0.5f);
  EXPECT_FLOAT_EQ(affinity(table, 0, 87), 0.0f);
  EXPECT_FLOAT_EQ(affinity(table, 0, 88), 0.0f);
  EXPECT_FLOAT_EQ(affinity(table, 200, 0), 0.0f);
}

TEST(VoiceScheduleScoring, ListenerTwoOctavesAboveAHeldKey) {
  const AffinityTable table = affinity_table();
  VoiceDemands demands = all_idle();
  demands[20] = VoiceDemand::sounding(0.3f, true);
  demands[44] = VoiceDemand::listening();
  demands[45] = VoiceDemand::listening();  // 25 semitones: no simple ratio
  // Key 44 is 24 semitones above held key 20: affinity 1/4 times weight 1 gives 0.25.
  EXPECT_FLOAT_EQ(listener_score(44, demands, table), 0.25f);
  ASSERT_TRUE(rank(44, demands, table).has_value());
  // A listener's rank is squash of its score; key 45 scores 0 and gets no rank, nor does idle key
  // 0. Held key 20 ranks 2 + squash(level).
  EXPECT_FLOAT_EQ(*rank(44, demands, table), squash(0.25f));
  EXPECT_FALSE(rank(45, demands, table).has_value());
  EXPECT_FALSE(rank(0, demands, table).has_value());
  EXPECT_FLOAT_EQ(*rank(20, demands, table), 2.0f + squash(0.3f));

  // A released key sounds at half weight into its listeners; sums run over every key.
  demands[32] = VoiceDemand::sounding(1.0f, false);  // an octave below the listener
  // Key 32 is 12 below the listener: affinity 0.5 times released weight 0.5 adds 0.25.
  EXPECT_FLOAT_EQ(listener_score(44, demands, table), 0.25f + 0.5f * 0.5f);

  VoiceSchedule full(Quality::Full);
  full.plan(demands);
  // `asked` counts the keys with a rank (20, 32 and 44), and the Full budget of 88 runs them all.
  EXPECT_EQ(full.asked(), 3u);
  EXPECT_EQ(keys_of(full.running()), (std::vector<std::size_t>{20, 32, 44}));
}

TEST(VoiceScheduleScoring, AListenerComesAfterEverySoundingKeyAndBeforeIdleOnes) {
  VoiceDemands demands = all_idle();
  demands[20] = VoiceDemand::sounding(0.3f, true);
  demands[44] = VoiceDemand::listening();
  for (std::size_t key = 60; key < 75; ++key) demands[key] = VoiceDemand::sounding(0.01f, false);

  // Key 20 plus keys 60..74 make 16 sounding keys; listener 44 is the 17th asker and ranks below
  // all of them.
  VoiceSchedule crowded = automatic_at_floor();
  crowded.plan(demands);  // 16 sounding keys fill the budget of 16
  EXPECT_EQ(crowded.asked(), 17u);
  EXPECT_FALSE(crowded.is_running(44));
  EXPECT_TRUE(crowded.is_running(74));

  // With key 74 idle, 15 sounding keys plus the listener fit the budget of 16 exactly.
  demands[74] = VoiceDemand::idle();
  VoiceSchedule roomy = automatic_at_floor();
  roomy.plan(demands);
  EXPECT_TRUE(roomy.is_running(44));
  EXPECT_EQ(roomy.running_count(), 16u);
  EXPECT_FALSE(roomy.is_running(74));
}

TEST(VoiceScheduleScoring, RanksOrderHeldReleasedListenerAndFavourRunningKeys) {
  VoiceSchedule schedule(Quality::Full);
  VoiceDemands demands = all_idle();
  demands[10] = VoiceDemand::sounding(0.0f, true);
  demands[11] = VoiceDemand::sounding(1e6f, false);
  demands[23] = VoiceDemand::listening();  // octave above key 11
  // No key is running yet, so there is no bonus: key 10 ranks 2 + squash(0) = 2. Key 11 ranks just
  // under 2. Listener 23 scores 0.5 × 0.5 = 0.25, which squashes to 0.2.
  KeyScores scores = schedule.ranks(demands);
  EXPECT_EQ(schedule.asked(), 3u);
  EXPECT_FLOAT_EQ(scores[10], 2.0f);
  EXPECT_GT(scores[10], scores[11]);
  EXPECT_GT(scores[11], scores[23]);
  EXPECT_GT(scores[23], 0.0f);
  EXPECT_FLOAT_EQ(scores[12], -1.0f);

  // Once the keys are running, their ranks are multiplied by 1.25.
  schedule.plan(demands);  // all three now running
  scores = schedule.ranks(demands);
  EXPECT_FLOAT_EQ(scores[10], 2.0f * 1.25f);
  EXPECT_FLOAT_EQ(scores[11], (1.0f + squash(1e6f)) * 1.25f);
  EXPECT_FLOAT_EQ(scores[12], -1.0f);
}

TEST(VoiceSchedulePlan, TwentyAskingWithSixteenVoicesDropsTheFourLowest) {
  VoiceSchedule schedule = automatic_at_floor();
  ASSERT_EQ(schedule.budget(), 16u);
  schedule.plan(released_keys(20));
  EXPECT_EQ(schedule.asked(), 20u);
  EXPECT_EQ(schedule.running_count(), 16u);
  for (std::size_t key = 0; key < 20; ++key) EXPECT_EQ(schedule.is_running(key), key < 16) << key;
}

TEST(VoiceSchedulePlan, TieAtTheThresholdGoesToTheLowerKey) {
  VoiceSchedule schedule = automatic_at_floor();
  VoiceDemands demands = all_idle();
  // Fifteen loud keys high on the keyboard, two equal ones at the cut, three quiet.
  for (std::size_t key = 60; key < 75; ++key) demands[key] = VoiceDemand::sounding(5.0f, false);
  demands[50] = VoiceDemand::sounding(1.0f, false);
  demands[8] = VoiceDemand::sounding(1.0f, false);
  for (std::size_t key : {2, 30, 80}) demands[key] = VoiceDemand::sounding(0.1f, false);

  const KeyScores scores = schedule.ranks(demands);
  EXPECT_FLOAT_EQ(schedule.threshold(scores), 1.5f);
  schedule.plan(demands);
  EXPECT_EQ(schedule.running_count(), 16u);
  EXPECT_TRUE(schedule.is_running(8));
  EXPECT_FALSE(schedule.is_running(50));
  for (std::size_t key : {2, 30, 80}) EXPECT_FALSE(schedule.is_running(key));
}

TEST(VoiceSchedulePlan, EveryAskingKeyRunsWhileTheBudgetAllows) {
  VoiceSchedule schedule(Quality::Light);
  const VoiceDemands demands = released_keys(24);
  const KeyScores scores = schedule.ranks(demands);
  // With 24 askers and a budget of 24, nothing needs cutting, so the threshold is the idle rank of
  // -1; at 25 askers the lowest rank, key 24, is dropped.
  EXPECT_FLOAT_EQ(schedule.threshold(scores), -1.0f);
  EXPECT_EQ(keys_of(schedule.choose(scores)).size(), 24u);
  schedule.plan(released_keys(25));
  EXPECT_EQ(schedule.running_count(), 24u);
  EXPECT_FALSE(schedule.is_running(24));
}

TEST(VoiceSchedulePlan, AnEvictedKeyRunsOneMoreBlockThenRests) {
  VoiceSchedule schedule(Quality::Full);
  VoiceDemands demands = all_idle();
  demands[30] = VoiceDemand::sounding(0.5f, false);
  demands[31] = VoiceDemand::sounding(0.5f, true);
  schedule.plan(demands);
  EXPECT_TRUE(schedule.is_running(30));
  EXPECT_FALSE(schedule.was_evicted(30));

  // An evicted key is one that ran in the previous plan and not in this one; the mark lasts a
  // single plan.
  demands[30] = VoiceDemand::idle();  // fell silent
  schedule.plan(demands);
  EXPECT_FALSE(schedule.is_running(30));
  EXPECT_TRUE(schedule.was_evicted(30));
  EXPECT_TRUE(schedule.is_running(31));
  EXPECT_FALSE(schedule.was_evicted(31));

  schedule.plan(demands);
  EXPECT_FALSE(schedule.is_running(30));
  EXPECT_FALSE(schedule.was_evicted(30));
  EXPECT_FALSE(schedule.was_evicted(200));
}

TEST(VoiceSchedulePlan, ARunningKeyPushedOutByTheBudgetIsEvictedOnce) {
  VoiceSchedule schedule = automatic_at_floor();
  schedule.plan(released_keys(16));
  ASSERT_EQ(schedule.running_count(), 16u);
  // Two new held notes outrank the two quietest running keys, bonus and all.
  VoiceDemands demands = released_keys(16);
  demands[70] = VoiceDemand::sounding(0.2f, true);
  demands[71] = VoiceDemand::sounding(0.2f, true);
  schedule.plan(demands);
  EXPECT_EQ(schedule.running_count(), 16u);
  EXPECT_TRUE(schedule.is_running(70) && schedule.is_running(71));
  EXPECT_EQ(keys_of(schedule.evicted()), (std::vector<std::size_t>{14, 15}));
  schedule.plan(demands);
  EXPECT_TRUE(keys_of(schedule.evicted()).empty());
  EXPECT_FALSE(schedule.is_running(14) || schedule.is_running(15));
}

TEST(VoiceScheduleLoad, FullIgnoresTheLoad) {
  VoiceSchedule schedule(Quality::Full);
  schedule.plan(released_keys(40));
  // Under Full the budget stays at 88 and the smoothed load never moves, even for infinite or NaN
  // loads.
  for (float load : {0.0f, 0.95f, 4.0f, kInf, kNaN}) {
    schedule.report_load(load, kBuffer);
    EXPECT_EQ(schedule.budget(), 88u);
    EXPECT_FLOAT_EQ(schedule.smoothed_load(), 0.0f);
  }
}

TEST(VoiceScheduleLoad, AnOverrunCutsToSeventyPercentOfTheRunningVoices) {
  struct Case {
    std::size_t running;
    std::size_t budget;
  };
  // The budget drops to 70% of the running voices: 40 → 28 and 30 → 21, while 20 → 14 and 0 → 0
  // are raised to the floor of 16. Starting from 0, one report moves the smoothed load a tenth of
  // the way, so 0.95 gives 0.095.
  for (const Case& c : {Case{40, 28}, Case{30, 21}, Case{20, 16}, Case{0, 16}}) {
    VoiceSchedule schedule(Quality::Automatic);
    schedule.plan(released_keys(c.running));
    ASSERT_EQ(schedule.running_count(), c.running);
    schedule.report_load(0.95f, kBuffer);
    EXPECT_EQ(schedule.budget(), c.budget) << c.running << " running";
    EXPECT_NEAR(schedule.smoothed_load(), 0.095f, 1e-6f);
  }
  // A load that is not a number counts as the worst overrun.
  VoiceSchedule schedule(Quality::Automatic);
  schedule.plan(released_keys(40));
  schedule.report_load(kNaN, kBuffer);
  EXPECT_EQ(schedule.budget(), 28u);
  EXPECT_FLOAT_EQ(schedule.smoothed_load(), 0.4f);
}

TEST(VoiceScheduleLoad, SustainedHighLoadShrinksAndLowLoadGrowsBack) {
  VoiceSchedule schedule(Quality::Automatic);
  schedule.plan(released_keys(60));
  const float f = 0.01f;  // 10 ms buffers
  // A load of 0.85 never overruns; the smoothed load passes 0.6 after 12 reports.
  for (int i = 0; i < 11; ++i) schedule.report_load(0.85f, f);
  EXPECT_LT(schedule.smoothed_load(), 0.6f);
  EXPECT_FLOAT_EQ(schedule.budget_voices(), 72.0f);  // capped at 60 asking + 12
  // Above a smoothed load of 0.6, the budget shrinks by 400 voices per second: 72 - 400 × 0.01 =
  // 68.
  schedule.report_load(0.85f, f);
  EXPECT_GT(schedule.smoothed_load(), 0.6f);
  EXPECT_NEAR(schedule.budget_voices(), 68.0f, 1e-3f);  // 400 voices per second
  for (int i = 0; i < 100; ++i) schedule.report_load(0.85f, f);
  EXPECT_FLOAT_EQ(schedule.budget_voices(), 16.0f);

  // Let the smoothed load fall below 0.4, then count what one low report adds.
  while (schedule.smoothed_load() >= 0.4f) schedule.report_load(0.0f, 0.0f);
  EXPECT_FLOAT_EQ(schedule.budget_voices(), 16.0f);
  // Below 0.4 the budget grows by 6 voices per second: 0.1 s adds 0.6 to give 16.6, which `budget`
  // truncates to 16.
  schedule.report_load(0.0f, 0.1f);
  EXPECT_NEAR(schedule.budget_voices(), 16.6f, 1e-4f);
  EXPECT_EQ(schedule.budget(), 16u);  // truncated
  // Seconds that are not a number count as none; more than 1 s counts as 1 s.
  schedule.report_load(0.0f, kNaN);
  EXPECT_NEAR(schedule.budget_voices(), 16.6f, 1e-4f);
  // 50 s is clamped to 1 s, which adds 6 to give 22.6; further reports stop at the cap of 72.
  schedule.report_load(0.0f, 50.0f);
  EXPECT_NEAR(schedule.budget_voices(), 22.6f, 1e-4f);
  for (int i = 0; i < 100; ++i) schedule.report_load(0.0f, 1.0f);
  EXPECT_FLOAT_EQ(schedule.budget_voices(), 72.0f);
}

TEST(VoiceScheduleLoad, AnIdleKeyboardHoldsTheFloor) {
  VoiceSchedule schedule(Quality::Automatic);
  schedule.report_load(0.1f, kBuffer);
  // Nothing asks: the cap is max(min(88, 0 + 12), 16).
  EXPECT_EQ(schedule.budget(), 16u);
}

TEST(VoiceScheduleQuality, SwitchingQualitySetsTheCeiling) {
  VoiceSchedule light(Quality::Light);
  EXPECT_EQ(light.budget(), 24u);
  // Moving from one adaptive quality to another never raises the current budget of 24.
  light.set_quality(Quality::Balanced);
  EXPECT_EQ(light.quality(), Quality::Balanced);
  EXPECT_EQ(light.budget(), 24u);
  light.plan(released_keys(40));
  light.report_load(0.1f, 1.0f);
  // After 10 more seconds the budget would reach 90, but it stops at min(48, 40 + 12) = 48.
  EXPECT_FLOAT_EQ(light.budget_voices(), 30.0f);  // 6 voices per second of low load
  for (int i = 0; i < 10; ++i) light.report_load(0.1f, 1.0f);
  EXPECT_EQ(light.budget(), 48u);                  // Balanced ceiling

  VoiceSchedule schedule(Quality::Full);
  // Full→Light drops to 24, and Light→Automatic keeps 24. Full→Automatic keeps 88, and
  // Automatic→Balanced falls to the ceiling of 48.
  schedule.set_quality(Quality::Light);
  EXPECT_EQ(schedule.budget(), 24u);
  schedule.set_quality(Quality::Automatic);
  EXPECT_EQ(schedule.budget(), 24u);  // both adaptive: never above the current budget
  schedule.set_quality(Quality::Full);
  EXPECT_EQ(schedule.budget(), 88u);
  schedule.set_quality(Quality::Automatic);
  EXPECT_EQ(schedule.budget(), 88u);
  schedule.set_quality(Quality::Balanced);
  EXPECT_EQ(schedule.budget(), 48u);

  // The smoothed load survives a change of quality.
  VoiceSchedule automatic(Quality::Automatic);
  // An overrun of 2.0 with nothing running leaves the floor of 16 and a smoothed load of 0.2, and
  // both carry over to Light.
  automatic.report_load(2.0f, kBuffer);
  automatic.set_quality(Quality::Light);
  EXPECT_FLOAT_EQ(automatic.smoothed_load(), 0.2f);
  EXPECT_EQ(automatic.budget(), 16u);
}

TEST(VoiceScheduleQuality, Ceilings) {
  EXPECT_EQ(voice_ceiling(Quality::Full), 88u);
  EXPECT_EQ(voice_ceiling(Quality::Automatic), 88u);
  EXPECT_EQ(voice_ceiling(Quality::Balanced), 48u);
  EXPECT_EQ(voice_ceiling(Quality::Light), 24u);
  // Quality fits in one byte, and Light has the underlying value 3.
  EXPECT_EQ(sizeof(Quality), 1u);
  EXPECT_EQ(static_cast<int>(Quality::Light), 3);
}

}  // namespace
}  // namespace velmora::audio
