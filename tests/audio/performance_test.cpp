// Timed commands played through the engine: each lands at its exact frame, as if sent
// between blocks by hand, and the sound after the piece stops where the tail says.
#include "audio/performance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/engine_support.hpp"

namespace velmora::audio {
namespace {

using testing::kRate;
using testing::plain_engine;
using testing::Stereo;

// Collects what the performance hands out, and the size of each piece.
struct Recorder {
  Stereo sound;
  std::vector<std::size_t> pieces;
  StereoSink sink() {
    return [this](std::span<const float> left, std::span<const float> right) {
      sound.left.insert(sound.left.end(), left.begin(), left.end());
      sound.right.insert(sound.right.end(), right.begin(), right.end());
      pieces.push_back(left.size());
      return true;
    };
  }
};

TEST(Performance, EqualsTheEngineDrivenByHandBlockByBlock) {
  const std::vector<TimedCommand> commands{
      {0, Command{Command::SustainPedalPosition{1.0f}}},
      {0, Command{Command::NoteOn{60, 0.8f}}},
      {300, Command{Command::NoteOn{64, 0.6f}}},
      {301, Command{Command::NoteOff{60}}},
      {301, Command{Command::NoteOff{64}}},
      {1000, Command{Command::SustainPedalPosition{0.3f}}},
      {1024, Command{Command::SoftPedal{true}}},
      {1024, Command{Command::NoteOn{67, 1.0f}}},
  };
  Engine engine = plain_engine();
  Recorder recorder;
  const PerformanceResult result = perform(engine, commands, 1100, FixedTail{200}, recorder.sink());
  EXPECT_EQ(result.frames, 1300u);
  EXPECT_EQ(result.piece_frames, 1100u);
  EXPECT_FALSE(result.stopped);

  // By hand: blocks on the grid of 128, cut where a command falls inside one.
  Engine by_hand = plain_engine();
  Stereo expected{std::vector<float>(1300), std::vector<float>(1300)};
  std::size_t done = 0;
  auto block = [&](std::size_t frames) {
    by_hand.process_stereo_chunk(std::span(expected.left).subspan(done, frames),
                                 std::span(expected.right).subspan(done, frames));
    done += frames;
  };
  by_hand.set_sustain_pedal_position(1.0f);
  by_hand.note_on(60, 0.8f);
  block(128);
  block(128);
  block(44);
  by_hand.note_on(64, 0.6f);
  block(1);
  by_hand.note_off(60);
  by_hand.note_off(64);
  block(83);
  for (int i = 0; i < 4; ++i) block(128);
  block(104);
  by_hand.set_sustain_pedal_position(0.3f);
  block(24);
  by_hand.set_soft_pedal(true);
  by_hand.note_on(67, 1.0f);
  block(128);
  block(128);
  block(20);
  ASSERT_EQ(done, 1300u);

  EXPECT_TRUE(recorder.sound == expected);
  EXPECT_GT(testing::rms(expected.left), 0.0);
}

TEST(Performance, HandsOutPiecesOfAtMostItsPieceSize) {
  Engine engine = plain_engine();
  Recorder recorder;
  const std::vector<TimedCommand> commands{{5000, Command{Command::NoteOn{60, 0.5f}}}};
  const auto result = perform(engine, commands, 0, FixedTail{10000}, recorder.sink());
  EXPECT_EQ(result.piece_frames, 5000u);  // the last command's frame, past the given end
  EXPECT_EQ(result.frames, 15000u);
  ASSERT_EQ(recorder.sound.left.size(), 15000u);
  for (std::size_t size : recorder.pieces) EXPECT_LE(size, kPerformancePieceFrames);
  // Silence until the note's frame.
  for (std::size_t i = 0; i < 5000; ++i) ASSERT_EQ(recorder.sound.left[i], 0.0f) << i;
}

TEST(Performance, QuietTailEndsHalfASecondAfterTheSoundFallsBelowMinus90Decibels) {
  const QuietTail tail = automatic_tail(kRate);
  EXPECT_EQ(tail.quiet_frames, 24000u);
  EXPECT_EQ(tail.max_frames, 1440000u);
  EXPECT_FLOAT_EQ(tail.threshold, std::pow(10.0f, -4.5f));

  // Silence: exactly the quiet half second after the piece.
  {
    Engine engine = plain_engine();
    Recorder recorder;
    EXPECT_EQ(perform(engine, {}, 1000, tail, recorder.sink()).frames, 25000u);
  }
  // A damped note: the sound stops where the last loud frame is followed by exactly
  // half a second below the level.
  Engine engine = plain_engine();
  Recorder recorder;
  const std::vector<TimedCommand> commands{{0, Command{Command::NoteOn{72, 0.9f}}},
                                           {4800, Command{Command::NoteOff{72}}}};
  const auto result = perform(engine, commands, 4800, tail, recorder.sink());
  const Stereo& sound = recorder.sound;
  ASSERT_EQ(sound.left.size(), result.frames);
  ASSERT_GT(result.frames, 4800u + tail.quiet_frames);
  ASSERT_LT(result.frames, 4800u + tail.max_frames);
  auto loud = [&](std::size_t i) {
    return std::fabs(sound.left[i]) >= tail.threshold || std::fabs(sound.right[i]) >= tail.threshold;
  };
  const std::size_t quiet_from = result.frames - tail.quiet_frames;
  EXPECT_TRUE(loud(quiet_from - 1));
  for (std::size_t i = quiet_from; i < result.frames; ++i) ASSERT_FALSE(loud(i)) << i;
}

TEST(Performance, QuietTailNeverLongerThanItsLimit) {
  Engine engine = plain_engine();
  Recorder recorder;
  // Nothing is below a threshold of 0.
  const auto result = perform(engine, {}, 300, QuietTail{0.0f, 10, 500}, recorder.sink());
  EXPECT_EQ(result.frames, 800u);
  Engine other = plain_engine();
  EXPECT_EQ(perform(other, {}, 300, QuietTail{1.0f, 0, 500}, recorder.sink()).frames, 300u);
}

TEST(Performance, StopsWhenTheSinkSaysSo) {
  Engine engine = plain_engine();
  std::size_t calls = 0;
  const auto result = perform(engine, {}, 3 * kPerformancePieceFrames, FixedTail{0},
                              [&](std::span<const float>, std::span<const float>) { return ++calls < 2; });
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(calls, 2u);
  EXPECT_LT(result.frames, 3 * kPerformancePieceFrames);
}

}  // namespace
}  // namespace velmora::audio
