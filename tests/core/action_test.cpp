/*
 * Checks how ActionNoise turns each schedule call into a slot holding a delay, a length and an
 * amplitude, and how next_sample plays a slot as a half-sine once its delay has passed and then
 * frees it. A key thump peaks at 0.36 at velocity 1 and at 0 at velocity 0; a damper thump starts
 * at once with 0.05 of that peak.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/action.hpp"

namespace velmora::core {
namespace {

TEST(ActionNoise, KeyThumpIsADelayedHalfSine) {
  ActionNoise noise(48000.0f);
  noise.schedule_key_thump(1.0f);
  const Thump t = noise.thumps()[0];
  EXPECT_EQ(t.delay, 144u);   // 3 ms
  EXPECT_EQ(t.length, 72u);   // (4 - 2.5) ms
  EXPECT_FLOAT_EQ(t.amplitude, 0.36f);
  for (int i = 0; i < 144; ++i) ASSERT_EQ(noise.next_sample(), 0.0f) << i;
  float peak = 0.0f;
  for (int i = 0; i < 72; ++i) {
    const float y = noise.next_sample();
    EXPECT_NEAR(y, std::sin(i * std::numbers::pi_v<float> / 72.0f) * 0.36f, 1e-6f);
    peak = std::max(peak, y);
  }
  EXPECT_NEAR(peak, 0.36f, 1e-3f);
  EXPECT_EQ(noise.thumps()[0].length, 0u);  // the slot is free again
  EXPECT_EQ(noise.next_sample(), 0.0f);
}

TEST(ActionNoise, SilentStrikeHasZeroAmplitudeAndDamperThumpIsImmediate) {
  ActionNoise noise(44100.0f);
  noise.schedule_key_thump(0.0f);
  EXPECT_EQ(noise.thumps()[0].amplitude, 0.0f);
  EXPECT_EQ(noise.thumps()[0].length, 176u);  // round(0.004 * 44100)
  noise.schedule_damper_thump();
  const Thump d = noise.thumps()[1];
  EXPECT_EQ(d.delay, 0u);
  EXPECT_EQ(d.length, 265u);  // round(0.006 * 44100)
  EXPECT_FLOAT_EQ(d.amplitude, 0.05f * 0.36f);
}

TEST(ActionNoise, RingKeepsTheLastSixteen) {
  ActionNoise noise(48000.0f);
  for (int i = 0; i < 17; ++i) noise.schedule_damper_thump();
  // Seventeen thumps go into sixteen slots: the last one wraps round to slot 0, so slot 1 is the
  // next to be filled.
  EXPECT_EQ(noise.next_slot(), 1u);
  noise.set_gain(100.0f);
  // The gain is clamped to at most 8, and NaN becomes 0.
  EXPECT_EQ(noise.gain(), 8.0f);
  noise.set_gain(std::nanf(""));
  EXPECT_EQ(noise.gain(), 0.0f);
}

}  // namespace
}  // namespace velmora::core
