// A Standard MIDI File played through the engine: tiny files written byte by byte give
// the commands of the live mapping at their frames; the same sound, sample for sample,
// as their events sent to the engine by hand; the sustain pedal holds notes past their
// release and lets them fall when it comes up.
#include "live/midi_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "audio/command_printing.hpp"
#include "audio/engine_support.hpp"
#include "audio/performance.hpp"
#include "midi/smf.hpp"
#include "midi/timeline.hpp"
#include "support/smf_bytes.hpp"

namespace velmora::live {
namespace {

using audio::Command;
using audio::TimedCommand;
using midi::read_smf;
using midi::Timeline;
using midi::timeline_of;

using audio::testing::plain_engine;
using audio::testing::rms;
using audio::testing::Stereo;
using namespace test_support;

constexpr std::uint32_t kRate = 48000;

Command on(std::uint8_t midi, std::uint8_t velocity) {
  return Command{Command::NoteOn{midi, static_cast<float>(velocity) / 127.0f}};
}
Command off(std::uint8_t midi) { return Command{Command::NoteOff{midi}}; }

// ---- Well-formed files: what plays when -------------------------------------------------

struct PlayCase {
  const char* name;
  Bytes file;
  std::vector<TimedCommand> expected;
  std::uint64_t end_frame;
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

class PlayTest : public ::testing::TestWithParam<PlayCase> {};

TEST_P(PlayTest, CommandsLandAtTheirFrames) {
  const PlayCase& c = GetParam();
  auto file = read_smf(c.file);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  const Timeline timeline = timeline_of(*file, kRate);
  EXPECT_EQ(performance_of(timeline), c.expected);
  EXPECT_EQ(timeline.end_frame, c.end_frame);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlayTest,
    ::testing::Values(
        // 480 ticks of a quarter note at 500000 µs: half a second.
        PlayCase{"TwoNotesHalfASecondApart",
                 smf_file(0, 480,
                          {track({delta(0), tempo(500000), delta(0), note_on(60, 100), delta(480), note_on(64, 90),
                                  delta(480), end_of_track()})}),
                 {{0, on(60, 100)}, {24000, on(64, 90)}},
                 48000},
        // Without any Set Tempo the tempo is 120 quarter notes a minute.
        PlayCase{"DefaultTempo",
                 smf_file(0, 96, {track({delta(96), note_on(60, 100), delta(0), end_of_track()})}),
                 {{24000, on(60, 100)}},
                 24000},
        // Twice the tempo from tick 480 (a quarter second per quarter note), then half of it
        // from tick 1200.
        PlayCase{"TempoChangeMovesLaterOnsets",
                 smf_file(0, 480,
                          {track({delta(0), note_on(60, 100), delta(480), tempo(250000), delta(0), note_on(62, 100),
                                  delta(480), note_on(64, 100), delta(240), tempo(1000000), delta(240),
                                  note_on(65, 100), delta(0), end_of_track()})}),
                 {{0, on(60, 100)}, {24000, on(62, 100)}, {36000, on(64, 100)}, {66000, on(65, 100)}},
                 66000},
        // Running status: data bytes repeat the last status, a meta event leaves it in
        // force; velocity 0 is a note off.
        PlayCase{"RunningStatusAndVelocityZero",
                 smf_file(0, 480,
                          {track({delta(0),
                                  note_on(60, 100),
                                  delta(10),
                                  {62, 80},
                                  delta(10),
                                  {60, 0},
                                  delta(0),
                                  meta(0x01, {'h', 'i'}),
                                  delta(10),
                                  {62, 0},
                                  delta(0),
                                  control(64, 127),
                                  delta(5),
                                  {64, 0},
                                  delta(0),
                                  end_of_track()})}),
                 {{0, on(60, 100)},
                  {500, on(62, 80)},
                  {1000, off(60)},
                  {1500, off(62)},
                  {1500, Command{Command::SustainPedalPosition{1.0f}}},
                  {1750, Command{Command::SustainPedalPosition{0.0f}}}},
                 1750},
        // Format 1: the tempo map in track 0 governs the notes of track 1.
        PlayCase{"TempoInTrackZeroNotesInTrackOne",
                 smf_file(1, 480,
                          {track({delta(0), tempo(250000), delta(0), end_of_track()}),
                           track({delta(0), note_on(60, 100), delta(480), note_off(60), delta(480), note_on(72, 127, 9),
                                  delta(0), end_of_track()})}),
                 {{0, on(60, 100)}, {12000, off(60)}, {24000, on(72, 127)}},
                 24000},
        // At the same tick, messages keep the file's order: track 1 before track 2.
        PlayCase{"SameTickKeepsTrackOrder",
                 smf_file(1, 480,
                          {track({delta(480), note_off(60), delta(0), end_of_track()}),
                           track({delta(480), note_on(60, 50), delta(960), end_of_track()})}),
                 {{24000, off(60)}, {24000, on(60, 50)}},
                 72000},
        // 25 frames of 40 ticks: 1000 ticks a second, whatever the tempo says.
        PlayCase{
            "SmpteDivision",
            smf_file(0, smpte_division(25, 40),
                     {track({delta(0), tempo(250000), delta(500), note_on(60, 100), delta(1500), end_of_track()})}),
            {{24000, on(60, 100)}},
            96000},
        // Drop-frame rate: 30 frames of 80 ticks last 1001/1000 s.
        PlayCase{
            "SmpteDropFrame",
            smf_file(0, smpte_division(29, 80), {track({delta(2400), note_on(60, 100), delta(0), end_of_track()})}),
            {{48048, on(60, 100)}},
            48048},
        // Pedals: sustain continuous, sostenuto and soft down from 64; other
        // controllers, programs, pitch bends, system exclusive and unknown chunks are
        // passed over.
        PlayCase{"PedalsAndIgnoredEvents",
                 cat({header(0, 1, 480), chunk("XFIH", {1, 2, 3}),
                      track({delta(0), control(64, 63), delta(0), control(66, 64),
                             delta(0), control(67, 63), delta(0), control(1, 127),
                             delta(0), control(74, 0),  delta(0), {0xC0, 5},
                             delta(0), {0xE0, 0, 64},   delta(0), sysex({0x90, 0x40, 0x7F, 0xF7}),
                             delta(0), {0xD0, 3},       delta(0), {0xA0, 60, 3},
                             delta(0), end_of_track()})}),
                 {{0, Command{Command::SustainPedalPosition{63.0f / 127.0f}}},
                  {0, Command{Command::SostenutoPedal{true}}},
                  {0, Command{Command::SoftPedal{false}}}},
                 0},
        // Whatever follows End of Track inside its chunk is not part of the track, and a
        // track may end without one.
        PlayCase{"TrackEnds",
                 smf_file(1, 480,
                          {track({delta(240), end_of_track(), delta(0), note_on(60, 100)}),
                           track({delta(480), note_on(61, 100)})}),
                 {{24000, on(61, 100)}},
                 24000}),
    [](const auto& info) { return std::string(info.param.name); });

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
}  // namespace velmora::live
