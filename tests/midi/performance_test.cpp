// A Standard MIDI File played through the engine: the same sound, sample for sample,
// as its events sent to the engine by hand at their frames; the sustain pedal holds
// notes past their release and lets them fall when it comes up.
#include "midi/performance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "audio/engine_support.hpp"
#include "audio/performance.hpp"
#include "midi/smf.hpp"
#include "midi/timeline.hpp"
#include "support/smf_bytes.hpp"

namespace velmora::midi {
namespace {

using audio::testing::plain_engine;
using audio::testing::rms;
using audio::testing::Stereo;
using namespace test_support;

constexpr std::uint32_t kRate = 48000;

Stereo play(const Bytes& bytes, std::uint64_t tail_frames) {
  auto file = read_smf(bytes);
  EXPECT_TRUE(file.has_value()) << file.error().message();
  if (!file) return {};
  const Timeline timeline = timeline_of(*file, kRate);
  audio::Engine engine = plain_engine(static_cast<float>(kRate));
  Stereo sound;
  audio::perform(engine, performance_of(timeline), timeline.end_frame, audio::FixedTail{tail_frames},
                 [&](std::span<const float> left, std::span<const float> right) {
                   sound.left.insert(sound.left.end(), left.begin(), left.end());
                   sound.right.insert(sound.right.end(), right.begin(), right.end());
                   return true;
                 });
  return sound;
}

TEST(FilePerformance, EqualsItsEventsSentToTheEngineByHand) {
  // 96 ticks per quarter note at the default tempo: a tick is 250 frames, and 125
  // frames after the tempo doubles at tick 4.
  const Bytes bytes =
      smf_file(1, 96, {track({delta(4), tempo(250000), delta(0), end_of_track()}), track({delta(0), control(64, 127),
                                                                                          delta(0), note_on(60, 100),
                                                                                          delta(1), {64, 90},
                                                                                          delta(2), {60, 0},
                                                                                          delta(1), control(64, 40, 3),
                                                                                          delta(1), control(67, 127),
                                                                                          delta(1), note_on(67, 110, 5),
                                                                                          delta(1), control(66, 100),
                                                                                          delta(1), note_off(67, 5),
                                                                                          delta(0), control(1, 127),
                                                                                          delta(0), control(74, 0),
                                                                                          delta(2), end_of_track()})});
  const Stereo played = play(bytes, 2000);

  audio::Engine engine = plain_engine(static_cast<float>(kRate));
  Stereo expected{std::vector<float>(3750), std::vector<float>(3750)};
  std::size_t done = 0;
  // Blocks on the grid of 128 frames, cut at `frame`.
  auto render_until = [&](std::size_t frame) {
    while (done < frame) {
      const std::size_t end = std::min(frame, (done / 128 + 1) * 128);
      engine.process_stereo_chunk(std::span(expected.left).subspan(done, end - done),
                                  std::span(expected.right).subspan(done, end - done));
      done = end;
    }
  };
  engine.set_sustain_pedal_position(1.0f);
  engine.note_on(60, 100.0f / 127.0f);
  render_until(250);
  engine.note_on(64, 90.0f / 127.0f);
  render_until(750);
  engine.note_off(60);
  render_until(1000);
  engine.set_sustain_pedal_position(40.0f / 127.0f);
  render_until(1125);
  engine.set_soft_pedal(true);
  render_until(1250);
  engine.note_on(67, 110.0f / 127.0f);
  render_until(1375);
  engine.set_sostenuto_pedal(true);
  render_until(1500);
  engine.note_off(67);
  render_until(3750);

  ASSERT_EQ(played.left.size(), 3750u);
  EXPECT_TRUE(played == expected);
  EXPECT_GT(rms(expected.left), 0.0);
}

// Sound between two times in seconds.
double level(const Stereo& sound, double from, double to) {
  const auto a = static_cast<std::ptrdiff_t>(from * kRate);
  const auto b = static_cast<std::ptrdiff_t>(to * kRate);
  return rms(std::vector<float>(sound.left.begin() + a, sound.left.begin() + b));
}

TEST(FilePerformance, SustainPedalHoldsNotesPastTheirReleaseUntilItComesUp) {
  // 96 ticks a half second: the note sounds for a quarter second; the pedal comes up
  // at half a second; the file ends at one second.
  const Bytes no_pedal =
      smf_file(0, 96, {track({delta(0), note_on(48, 110), delta(48), note_off(48), delta(144), end_of_track()})});
  const Bytes pedal_held = smf_file(0, 96,
                                    {track({delta(0), control(64, 127), delta(0), note_on(48, 110), delta(48),
                                            note_off(48), delta(144), end_of_track()})});
  const Bytes pedal_lifted = smf_file(0, 96,
                                      {track({delta(0), control(64, 127), delta(0), note_on(48, 110), delta(48),
                                              note_off(48), delta(48), control(64, 0), delta(96), end_of_track()})});
  const Stereo dry = play(no_pedal, 0);
  const Stereo held = play(pedal_held, 0);
  const Stereo lifted = play(pedal_lifted, 0);
  ASSERT_EQ(held.left.size(), 48000u);
  // The pedal keeps the note ringing after its release; without it the dampers fall.
  EXPECT_GT(level(held, 0.4, 0.5), 10.0 * level(dry, 0.4, 0.5));
  // Held and lifted are the same until the pedal comes up, then the lifted one dies.
  EXPECT_EQ(level(held, 0.3, 0.5), level(lifted, 0.3, 0.5));
  EXPECT_GT(level(held, 0.75, 1.0), 10.0 * level(lifted, 0.75, 1.0));
}

}  // namespace
}  // namespace velmora::midi
