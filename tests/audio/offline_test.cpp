/*
 * Checks the offline wrapper around the engine. It covers how a time in seconds becomes a frame
 * count and that successive renders continue each other exactly. It also checks that rendering
 * into a caller's buffer matches piecewise engine calls, that a copy forks a performance
 * mid-flight, and that the wrapper's setters reach the engine with the engine's clamping. Each
 * test builds an OfflineEngine with an empty decay table, at 48 kHz or at 2 kHz where a long
 * render would be slow.
 */
#include "audio/offline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio/engine_support.hpp"

namespace velmora::audio {
namespace {

using testing::kRate;

// Same rate and default tuning as the engine tests, with no designed decays.
OfflineEngine offline(float rate = kRate) {
  return OfflineEngine::with_decays(rate, params::Tuning{}, params::DecayTable{});
}

TEST(OfflineRender, NoTimeGivesNoSamples) {
  OfflineEngine engine = offline();
  // Zero, negative, NaN and both infinite lengths all render nothing; even positive infinity is
  // not clamped to the 120-second maximum.
  for (float seconds : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()}) {
    EXPECT_TRUE(engine.render(seconds).empty()) << seconds;
  }
}

TEST(OfflineRender, LengthIsTheTruncatedFrameCountAndAtMost120Seconds) {
  OfflineEngine engine = offline();
  // 500 seconds is clamped to 120, and 120 × 48000 = 5,760,000 frames; 0.5 s gives 24,000.
  EXPECT_EQ(engine.frames_for(500.0f), 5'760'000u);
  EXPECT_EQ(engine.frames_for(120.0f), 5'760'000u);
  EXPECT_EQ(engine.frames_for(0.5f), 24'000u);
  EXPECT_EQ(engine.frames_for(1e-5f), 0u);  // 0.48 frames
  EXPECT_EQ(engine.render(0.01f).size(), 480u);
  // A whole clamped render, at a rate low enough to keep the test short.
  OfflineEngine slow = offline(2000.0f);
  // 120 × 2000 = 240,000 frames.
  EXPECT_EQ(slow.render(500.0f).size(), 240'000u);
}

TEST(OfflineRender, WithoutANoteEverySampleIsZero) {
  OfflineEngine engine = offline();
  // Shorter under the sanitizers: 0.1 s is 4,800 frames, and 0.5 s is 24,000.
  const std::vector<float> samples = engine.render(testing::sanitized() ? 0.1f : 0.5f);
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0.0f) << i;
}

// A note keeps sounding across renders: two renders continue each other exactly as
// one longer render would.
TEST(OfflineRender, ASecondRenderContinuesTheFirst) {
  // 0.128 s is 6,144 frames at 48 kHz and 1 s is 48,000; the second render is half as long as the
  // first.
  const float first = testing::sanitized() ? 0.128f : 1.0f;
  const float second = first / 2.0f;
  OfflineEngine split = offline();
  OfflineEngine whole = offline();
  for (OfflineEngine* e : {&split, &whole}) e->note_on(57, 0.8f);
  const std::vector<float> a = split.render(first);
  ASSERT_EQ(a.size() % kBlockFrames, 0u);  // the split falls between two blocks
  const std::vector<float> b = split.render(second);
  const std::vector<float> both = whole.render(first + second);
  ASSERT_EQ(a.size() + b.size(), both.size());
  // Exact equality, sample by sample, on both halves.
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], both[i]) << i;
  for (std::size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], both[a.size() + i]) << i;
  // The second render carries on the decay instead of striking again.
  EXPECT_GT(testing::rms(b), 0.0);
  // A lower RMS in the second render shows the note still decaying.
  EXPECT_LT(testing::rms(b), testing::rms(a));
}

TEST(OfflineRender, IntoABufferOfAnyLength) {
  OfflineEngine engine = offline();
  OfflineEngine reference = offline();
  engine.note_on(60, 0.7f);
  reference.note_on(60, 0.7f);
  std::vector<float> buffer(3000, 4.0f);  // pieces of 1024, 1024 and 952
  engine.render_into(buffer);
  std::vector<float> expected(3000);
  // The reference renders the same three pieces with direct engine calls. The buffer was prefilled
  // with 4.0, so any frame render_into left unwritten would differ.
  reference.engine().process_block(std::span(expected).first(1024));
  reference.engine().process_block(std::span(expected).subspan(1024, 1024));
  reference.engine().process_block(std::span(expected).subspan(2048));
  EXPECT_EQ(buffer, expected);
}

// A copy taken in the middle of a chord with pedals, settings and the room ringing
// goes on exactly as the original does, and rendering it leaves the original alone.
TEST(OfflineCopy, RendersExactlyWhatTheOriginalWouldAndLeavesItAlone) {
  // 0.064 s is 3,072 frames; 0.5 s is 24,000.
  const float seconds = testing::sanitized() ? 0.064f : 0.5f;
  OfflineEngine original = offline();
  original.set_room_mix(0.4f);
  original.set_string_detune(60, 1, 2.0f);
  original.set_sustain_pedal(true);
  original.note_on(48, 0.9f);
  original.note_on(60, 0.7f);
  original.note_on(64, 0.5f);
  original.render(seconds);
  // The note off comes between renders, so the copy must carry the released key's state as well as
  // the ringing strings and room.
  original.note_off(60);

  OfflineEngine copy = original.copy();
  EXPECT_TRUE(copy.engine().pool().is_serial());
  const std::vector<float> from_copy = copy.render(seconds);
  const std::vector<float> again = copy.render(seconds);
  // The original renders only after the copy has rendered twice, so a match shows the copy's
  // renders moved none of the original's state.
  const std::vector<float> from_original = original.render(seconds);
  EXPECT_GT(testing::rms(from_original), 0.0);
  EXPECT_EQ(from_copy, from_original);
  // The copy's second render matches the original's second, so the two stay in step.
  EXPECT_EQ(again, original.render(seconds));
}

TEST(OfflineSettings, PlayingAndSettingsReachTheEngine) {
  OfflineEngine engine = offline();
  engine.set_sustain_pedal(true);
  EXPECT_FLOAT_EQ(engine.engine().pedals().sustain_position, 1.0f);
  engine.set_sostenuto_pedal(true);
  engine.set_soft_pedal(true);
  EXPECT_TRUE(engine.engine().pedals().sostenuto_down);
  EXPECT_TRUE(engine.engine().pedals().soft_down);
  engine.set_master_gain(10.0f);
  // Master gain is clamped to 4.
  EXPECT_FLOAT_EQ(engine.engine().master_gain(), 4.0f);
  engine.set_room_mix(0.3f);
  EXPECT_FLOAT_EQ(engine.engine().room().mix(), 0.3f);
  engine.set_tone_band(2, 30.0f);
  // A band gain of 30 dB is clamped to 24 dB.
  EXPECT_FLOAT_EQ(engine.engine().tone().gains_db()[2], 24.0f);
  engine.set_string_detune(60, 1, 3.0f);
  const core::UnisonGroup& group = *engine.engine().unison_for_midi(60);
  // A detune of 3 cents sets string 1 to the base frequency times 2^(3/1200), about 1.0017.
  EXPECT_NEAR(group.string(1)->frequency(), group.base_frequency().get() * std::exp2(3.0f / 1200.0f), 1e-3f);
  EXPECT_EQ(engine.engine().schedule().quality(), Quality::Full);
  EXPECT_TRUE(engine.engine().pool().is_serial());
  EXPECT_EQ(engine.sample_rate(), kRate);

  engine.note_on(60, 0.8f);
  EXPECT_TRUE(engine.engine().voice_for_midi(60)->held);
  engine.render(0.05f);
  engine.all_notes_off();
  EXPECT_FALSE(engine.engine().voice_for_midi(60)->held);
  // group is a reference into the engine taken earlier, so it shows the envelope after
  // all_notes_off.
  EXPECT_EQ(group.envelope(), 0.0f);
  engine.note_on(60, 0.8f);
  engine.note_off(60);
  EXPECT_FALSE(engine.engine().voice_for_midi(60)->held);
}

}  // namespace
}  // namespace velmora::audio
