/*
 * Tests for the render path: the soft limiter, how each voice's demand is derived, bringing a
 * voice to rest, panning by key, the shared radiation chain, cutting buffers into 128-frame
 * blocks, filling interleaved device buffers, and rendering in lanes or on worker threads. Most
 * tests set up two engines the same way and compare two paths bit for bit: frame against block
 * chain, whole against cut buffers, serial against pooled. The helpers struck_render,
 * render_in_blocks and Device all strike MIDI 48 and 55 at 0.8, so their outputs can be compared
 * with one another. perform feeds commands through the command ring between 256-frame callbacks,
 * as a device would.
 */
#include "audio/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "audio/command_ring.hpp"
#include "audio/engine.hpp"
#include "audio/engine_support.hpp"
#include "audio/interleave.hpp"
#include "audio/limiter.hpp"
#include "support/same_bits.hpp"

namespace velmora::audio {
namespace {

using testing::kRate;
using testing::plain_engine;
using testing::render_stereo;
using testing::Stereo;

// Non-finite inputs for the limiter cases, where soft_limit must map each of them to 0 and treat a
// NaN threshold as 0.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// -0.0f compares equal to 0.0f, so a span that holds only negative zeros still counts as silent
// here.
bool any_nonzero(std::span<const float> x) {
  return std::ranges::any_of(x, [](float v) { return v != 0.0f; });
}

// ---- Limiter -----------------------------------------------------------------------------------

TEST(SoftLimit, PassesBelowTheThresholdAndBendsAboveIt) {
  struct Case {
    float x, threshold, expected;
  };
  // Worked case: x = 3 at threshold 0.9 exceeds the threshold by 2.1. The headroom is 0.1, so the
  // ratio is 21, which gives 0.9 + 0.1·tanh(21). The 0.95 case gives 0.05/0.1 = 0.5 in the same
  // way.
  const float bent = 0.9f + 0.1f * std::tanh(21.0f);
  // Threshold 0 reduces the curve to plain tanh(x). A threshold of 2 is clamped to 0.999, so
  // 0.9995 bends with a headroom of only 0.001.
  for (const Case& c : {
           Case{3.0f, 0.9f, bent},
           Case{-3.0f, 0.9f, -bent},
           Case{0.9f, 0.9f, 0.9f},
           Case{-0.5f, 0.9f, -0.5f},
           Case{0.0f, 0.9f, 0.0f},
           Case{0.95f, 0.9f, 0.9f + 0.1f * std::tanh(0.5f)},
           Case{kNaN, 0.9f, 0.0f},
           Case{kInf, 0.9f, 0.0f},
           Case{-kInf, 0.9f, 0.0f},
           // Threshold bounds: negative and NaN act as 0, above 0.999 as 0.999.
           Case{0.5f, -1.0f, std::tanh(0.5f)},
           Case{0.5f, kNaN, std::tanh(0.5f)},
           Case{0.9995f, 2.0f, 0.999f + 0.001f * std::tanh(0.0005f / 0.001f)},
       }) {
    // EXPECT_FLOAT_EQ allows a few units in the last place, so these cases do not need to be
    // bit-exact, unlike the chain tests further down.
    EXPECT_FLOAT_EQ(soft_limit(c.x, c.threshold), c.expected) << c.x << " at " << c.threshold;
  }
  // Never beyond full scale (tanh(21) rounds to 1 in single precision).
  EXPECT_LE(soft_limit(3.0f, 0.9f), 1.0f);
  // Huge inputs saturate tanh, so the result is at most threshold plus headroom, which is 1.
  EXPECT_LE(soft_limit(1e30f, 0.99f), 1.0f);
  EXPECT_GE(soft_limit(-1e30f, 0.99f), -1.0f);
}

// ---- Demands, rest, pan -----------------------------------------------------------------------------

TEST(RenderDemand, FollowsStrikesHoldsEnvelopesAndDampers) {
  Engine engine = plain_engine();
  const Voice& voice = *engine.voice_for_midi(60);
  // With the second argument true, the same untouched voice is reported as sounding at envelope 0
  // with its flag set.
  EXPECT_EQ(demand_of(voice, false), VoiceDemand::idle());
  EXPECT_EQ(demand_of(voice, true), VoiceDemand::sounding(0.0f, true));

  // A silent key is listening while the sustain pedal lifts its dampers.
  engine.apply(Command::SustainPedal{true});
  EXPECT_EQ(demand_of(voice, false), VoiceDemand::listening());
  engine.apply(Command::SustainPedal{false});
  EXPECT_EQ(demand_of(voice, false), VoiceDemand::idle());

  engine.note_on(60, 0.8f);
  // The envelope is read right after note_on and before any rendering, and the demand must carry
  // exactly that value.
  const float envelope = voice.strings->envelope();
  ASSERT_GT(envelope, 1e-4f);
  EXPECT_EQ(demand_of(voice, false), VoiceDemand::sounding(envelope, true));
  engine.note_off(60);
  // After note_off the envelope is unchanged and only the second field of the demand flips to
  // false.
  EXPECT_EQ(demand_of(voice, false), VoiceDemand::sounding(envelope, false));

  // A voice built without strings reports idle even when held and asked with true, so it never
  // makes the schedule run it.
  Voice stringless{
      .strings = std::nullopt,
      .level = 1.0f,
      .phantom = core::PhantomPartials(0.1f, kRate),
      .duplex = core::DuplexResonance(core::DuplexTuning{}, 440.0f, 0.2f, kRate),
      .pan = 0.0f,
  };
  stringless.held = true;
  EXPECT_EQ(demand_of(stringless, true), VoiceDemand::idle());
}

TEST(RenderDemand, AKeyStruckAndReleasedWithinABlockStillRunsIt) {
  // Striking and releasing before any block must not lose the note: after one chunk the key is
  // scheduled and its voice is not at rest.
  Engine engine = plain_engine();
  engine.note_on(60, 0.8f);
  engine.note_off(60);
  std::array<float, kBlockFrames> left{};
  std::array<float, kBlockFrames> right{};
  engine.process_stereo_chunk(left, right);
  EXPECT_TRUE(engine.schedule().is_running(key_index_of(60)));
  EXPECT_FALSE(engine.voice_for_midi(60)->at_rest);
}

TEST(RenderRest, BringToRestSilencesTheVoice) {
  Engine engine = plain_engine();
  // The sustain pedal keeps the note undamped through the 512 frames, so there is some state for
  // bring_to_rest to clear.
  engine.apply(Command::SustainPedal{true});
  engine.note_on(40, 0.8f);
  render_stereo(engine, 512);
  Voice& voice = *engine.voice_for_midi(40);
  ASSERT_GT(voice.strings->envelope(), 0.0f);
  bring_to_rest(voice);
  EXPECT_TRUE(voice.at_rest);
  EXPECT_EQ(voice.strings->envelope(), 0.0f);
  EXPECT_EQ(voice.phantom.dc_blocker().last_output, 0.0f);
  // Resting clears the string envelope, the phantom DC blocker's last output and the duplex
  // resonator's state together.
  EXPECT_EQ(voice.duplex.resonator().state1, 0.0f);
}

TEST(RenderPan, RunsFromLeftInTheBassToRightInTheTreble) {
  // The pan runs linearly as 0.5 − k/87. Key 43 gives (43.5 − 43)/87 = 0.5/87, and every step down
  // the keyboard must lower it.
  EXPECT_FLOAT_EQ(pan_for_key(0), 0.5f);
  EXPECT_FLOAT_EQ(pan_for_key(87), -0.5f);
  EXPECT_NEAR(pan_for_key(43), 0.5f / 87.0f, 1e-7f);
  for (std::size_t k = 1; k < kKeyCount; ++k) EXPECT_LT(pan_for_key(k), pan_for_key(k - 1));
}

// The voice mix alone: a key's output goes (1 + pan) left and (1 - pan) right.
TEST(RenderMix, ALoneKeyIsPannedByItsPosition) {
  Engine engine = plain_engine();
  engine.note_on(21, 0.8f);
  std::vector<float> left(4096);
  std::vector<float> right(4096);
  // Stopping at the Bridge stage leaves the bare voice mix, before the board, room or limiter
  // could change the 3:1 ratio.
  engine.process_block_stereo_until(left, right, RenderStage::Bridge);
  ASSERT_TRUE(any_nonzero(left));
  for (std::size_t i = 0; i < left.size(); ++i) {
    EXPECT_FLOAT_EQ(left[i], 3.0f * right[i]) << i;  // pan +0.5: 1.5 against 0.5
  }
}

// Listeners the schedule leaves out still count on the bridge: with the dampers lifted
// and one key held, every silent key without a simple ratio to it listens without
// running, and the block records exactly those.
TEST(RenderDemand, SilentListenersThatDoNotRunAreCountedOnTheBridge) {
  // The count of unrelated keys is taken from the affinity table before rendering, so it predicts
  // both the running count and the bridge's silent-listener count.
  Engine engine = plain_engine();
  engine.apply(Command::SustainPedal{true});
  engine.note_on(60, 0.8f);
  const std::size_t held = key_index_of(60);
  std::uint32_t unrelated = 0;
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    if (key != held && affinity(engine.schedule().affinity(), key, held) == 0.0f) ++unrelated;
  }
  ASSERT_GT(unrelated, 0u);
  std::array<float, kBlockFrames> left{};
  std::array<float, kBlockFrames> right{};
  engine.process_stereo_chunk(left, right);
  // Every key except the unrelated ones runs: the held key and all keys with a nonzero affinity to
  // it.
  EXPECT_EQ(engine.schedule().running_count(), kKeyCount - unrelated);
  EXPECT_EQ(engine.bridge().current_silent_listeners(), unrelated);
  // A second chunk moves the count into the bridge's previous slot, which shows that the bridge
  // keeps one block of this history.
  engine.process_stereo_chunk(left, right);
  EXPECT_EQ(engine.bridge().previous_silent_listeners(), unrelated);
}

// ---- One chunk ------------------------------------------------------------------------------

TEST(RenderChunk, RendersAtMost128FramesAndZeroesTheWholeSlices) {
  Engine engine = plain_engine();
  engine.note_on(60, 0.9f);
  render_stereo(engine, 512);
  // The slices start at 7.0 so that any untouched sample would show. Only the first 128 frames
  // carry sound, and the rest of each slice (72 and 52 frames) must come back zero.
  std::vector<float> left(200, 7.0f);
  std::vector<float> right(180, 7.0f);
  engine.process_stereo_chunk(left, right);
  EXPECT_TRUE(any_nonzero(std::span(left).first(kBlockFrames)));
  EXPECT_TRUE(any_nonzero(std::span(right).first(kBlockFrames)));
  EXPECT_FALSE(any_nonzero(std::span(left).subspan(kBlockFrames)));
  EXPECT_FALSE(any_nonzero(std::span(right).subspan(kBlockFrames)));
}

TEST(RenderChunk, WithoutNotesEverySampleIsZero) {
  Engine engine = plain_engine();
  // With no notes the output must be exactly zero, not merely quiet. A key thump or denormal
  // residue would fail this test.
  const Stereo out = render_stereo(engine, 4096);
  EXPECT_FALSE(any_nonzero(out.left));
  EXPECT_FALSE(any_nonzero(out.right));
}

TEST(RenderChunk, OutputIsTheLimitedMasterOfTheRadiatedSignal) {
  for (float room_mix : {0.0f, 0.4f}) {
    Engine radiated = plain_engine();
    Engine output = plain_engine();
    for (Engine* e : {&radiated, &output}) {
      e->apply(Command::SetRoomMix{room_mix});
      e->apply(Command::SetMasterGain{3.0f});
      e->apply(Command::SetLimiterThreshold{0.5f});
      // A loud five-note chord with the pedal down and master gain 3 makes sure some samples pass
      // the 0.5 threshold.
      e->apply(Command::SustainPedal{true});
      for (int midi : {36, 48, 60, 64, 67}) e->note_on(midi, 1.0f);
    }
    std::vector<float> rl(2048), rr(2048), ol(2048), orr(2048);
    radiated.process_block_stereo_until(rl, rr, RenderStage::Radiated);
    output.process_block_stereo(ol, orr);
    bool limited = false;
    for (std::size_t i = 0; i < rl.size(); ++i) {
      // Exact equality with the Radiated stage times 3, limited at 0.5, shows that master gain and
      // the limiter are the only steps after radiation.
      ASSERT_EQ(ol[i], soft_limit(rl[i] * 3.0f, 0.5f)) << i;
      ASSERT_EQ(orr[i], soft_limit(rr[i] * 3.0f, 0.5f)) << i;
      ASSERT_LE(std::fabs(ol[i]), 1.0f);
      // This guards against a silent pass: at least one sample must have reached the bent part of
      // the curve.
      limited = limited || std::fabs(rl[i] * 3.0f) > 0.5f;
    }
    EXPECT_TRUE(limited);
  }
}

// The shared chain, frame by frame, against copies of its parts chained by hand: thumps
// plus the mid mix drive the board (bounded, a NaN drive counting as the low bound), the
// body takes each channel, 0.3 of the direct signal joins them, then radiation, tone,
// the room on the bounded mid (only while its mix is above 0), master gain and limiter.
TEST(RenderChunk, TheSharedChainComposesItsPartsInOrder) {
  struct Case {
    const char* label;
    float room_mix;
    std::vector<std::pair<float, float>> mix;  // voice mix (L, R) per frame
  };
  std::vector<std::pair<float, float>> wave;
  for (int i = 0; i < 400; ++i) wave.emplace_back(0.2f * std::sin(0.07f * i), 0.15f * std::cos(0.05f * i));
  std::vector<std::pair<float, float>> loud = wave;
  // These frames push the drive past the ±1e6 bound: (3e6 + 2e6)/2 = 2.5e6 clamps to 1e6, and
  // (−5e6 − 1e6)/2 = −3e6 clamps to −1e6.
  loud[10] = {3e6f, 2e6f};    // drive and room input beyond the bound
  loud[11] = {-5e6f, -1e6f};
  const std::vector<Case> cases = {
      {"no room", 0.0f, wave},
      {"room", 0.6f, wave},
      {"bounded drive and room input", 0.6f, loud},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Engine engine = plain_engine();
    engine.apply(Command::SetRoomMix{c.room_mix});
    engine.apply(Command::SetSoundboardMixGain{0.7f});
    engine.apply(Command::SetMasterGain{1.7f});
    engine.apply(Command::SetLimiterThreshold{0.6f});
    engine.note_on(30, 1.0f);  // a key thump, 3 ms from now
    // These are separate part objects taken before any frame is rendered, so the chain built by
    // hand starts from the engine's state, including the pending thump.
    core::ActionNoise action = engine.action();
    core::Soundboard board = engine.soundboard();
    core::BoardBody body = engine.body();
    core::Radiation radiation = engine.radiation();
    core::ToneCorrection tone = engine.tone();
    core::Room room = engine.room();
    for (std::size_t i = 0; i < c.mix.size(); ++i) {
      const auto [l, r] = c.mix[i];
      const float t = action.next_sample();
      // clamp_or_low sends a NaN drive to the low bound, −1e6, where std::clamp would pass it on.
      const float drive = core::clamp_or_low(t + (l + r) * 0.5f, -1e6f, 1e6f);
      const auto [board_l, board_r] = board.process_stereo(drive);
      const auto [body_l, body_r] = body.process(l, r);
      const float pre_l = 0.7f * board_l + 0.3f * l + body_l;
      const float pre_r = body_r + 0.3f * r + 0.7f * board_r;
      const auto [rad_l, rad_r] = radiation.process(pre_l, pre_r);
      const auto [tone_l, tone_r] = tone.process(rad_l, rad_r);
      float room_l = 0.0f;
      float room_r = 0.0f;
      // The room runs only while the mix is above 0, so with a mix of 0 its state stays untouched
      // and its output counts as 0.
      if (c.room_mix > 0.0f) std::tie(room_l, room_r) = room.process(std::clamp((tone_l + tone_r) * 0.5f, -1e6f, 1e6f));
      const float want_l = soft_limit((tone_l + room_l) * 1.7f, 0.6f);
      const float want_r = soft_limit((tone_r + room_r) * 1.7f, 0.6f);
      const auto [got_l, got_r] = engine.radiate(l, r);
      // Comparing the bits is stricter than ==: a sign of zero that differs, or a NaN, would fail
      // here.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got_l), std::bit_cast<std::uint32_t>(want_l)) << i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got_r), std::bit_cast<std::uint32_t>(want_r)) << i;
    }
    // A drive that is not a number reaches the board as the low bound.
    engine.radiate(kNaN, 0.0f);
    board.process_stereo(-1e6f);
    EXPECT_EQ(engine.soundboard().resonator(0).state1, board.resonator(0).state1);
    // A nonzero state shows that the step really moved the board, so the equality above is not
    // zero against zero.
    EXPECT_NE(board.resonator(0).state1, 0.0f);
  }
}

// The block chain runs stage by stage; it must give the frame-by-frame chain's samples
// bit for bit, with and without the room.
TEST(RenderChunk, RadiateFrameByFrameMatchesTheBlockChain) {
  for (float room_mix : {0.0f, 0.5f}) {
    Engine by_frame = plain_engine();
    Engine by_block = plain_engine();
    for (Engine* e : {&by_frame, &by_block}) {
      e->apply(Command::SetRoomMix{room_mix});
      // Both engines carry the same key thump, so the comparison also covers the thump entering
      // the chain.
      e->note_on(45, 0.9f);  // its key thump runs through the chain too
    }
    std::vector<float> left(700), right(700);
    for (std::size_t i = 0; i < left.size(); ++i) {
      left[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
      // The first 300 right samples are −0.0, so the bit comparison also checks that both chains
      // keep the sign of zero.
      right[i] = i < 300 ? -0.0f : 0.2f * std::cos(0.03f * static_cast<float>(i));
    }
    std::vector<float> block_left = left, block_right = right;
    by_block.radiate_and_limit(block_left, block_right);
    for (std::size_t i = 0; i < left.size(); ++i) {
      const auto [l, r] = by_frame.radiate(left[i], right[i]);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(l), std::bit_cast<std::uint32_t>(block_left[i])) << i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(r), std::bit_cast<std::uint32_t>(block_right[i])) << i;
    }
    EXPECT_TRUE(any_nonzero(block_left));
  }
}

// ---- Longer renders -------------------------------------------------------------------------------

// Renders `frames` on a fresh struck engine in the given block lengths.
Stereo render_in_blocks(const std::vector<std::size_t>& blocks) {
  Engine engine = plain_engine();
  // These are the same two notes as struck_render, so only the block lengths differ between the
  // two helpers.
  engine.note_on(48, 0.8f);
  engine.note_on(55, 0.8f);
  Stereo out;
  for (std::size_t length : blocks) {
    std::vector<float> l(length), r(length);
    engine.process_stereo_chunk(l, r);
    out.left.insert(out.left.end(), l.begin(), l.end());
    out.right.insert(out.right.end(), r.begin(), r.end());
  }
  return out;
}

Stereo struck_render(std::size_t frames) {
  Engine engine = plain_engine();
  engine.note_on(48, 0.8f);
  engine.note_on(55, 0.8f);
  return render_stereo(engine, frames);
}

TEST(RenderLonger, ABufferIsCutIntoBlocksOf128) {
  const Stereo whole = struck_render(1000);
  // 7 × 128 + 104 = 1000 reproduces the whole render. Eight blocks of 125 also total 1000 but cut
  // off the 128 grid.
  EXPECT_EQ(whole, render_in_blocks({128, 128, 128, 128, 128, 128, 128, 104}));
  // The cut matters: the bridge carries one block of history.
  EXPECT_NE(whole, render_in_blocks({125, 125, 125, 125, 125, 125, 125, 125}));
}

TEST(RenderLonger, MonoBlockIsTheMidSignalInDoublePrecision) {
  const Stereo stereo = struck_render(1000);
  Engine engine = plain_engine();
  engine.note_on(48, 0.8f);
  engine.note_on(55, 0.8f);
  // The mono buffer starts at 5.0 so that any frame left unwritten would fail the comparison.
  std::vector<float> mono(1000, 5.0f);
  engine.process_block(mono);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    // The mid is formed in double and rounded to float once. A float sum would round twice and
    // could differ in the last bit.
    const float mid = static_cast<float>((static_cast<double>(stereo.left[i]) + stereo.right[i]) * 0.5);
    ASSERT_EQ(mono[i], mid) << i;
  }
}

// ---- Interleaved device buffers -------------------------------------------------------------------

struct Device {
  // Each channel has a scratch of kScratchFrames, and the two notes match struck_render so that
  // its output is the reference.
  Engine engine = plain_engine();
  std::vector<float> left = std::vector<float>(kScratchFrames);
  std::vector<float> right = std::vector<float>(kScratchFrames);
  Device() {
    engine.note_on(48, 0.8f);
    engine.note_on(55, 0.8f);
  }
  StereoScratch scratch() { return StereoScratch{left, right}; }
};

TEST(RenderInterleaved, StereoAndFurtherChannelsCarryLeftRightAndMid) {
  const Stereo expected = struck_render(1000);
  for (std::size_t channels : {1u, 2u, 4u}) {
    Device device;
    std::vector<float> buffer(1000 * channels, 9.0f);
    render_interleaved(device.engine, device.scratch(), std::span<float>(buffer), channels);
    for (std::size_t f = 0; f < 1000; ++f) {
      // The interleaved mid is formed in float, unlike the double-precision mono block above, and
      // channel 1 must match it exactly.
      const float mid = (expected.left[f] + expected.right[f]) * 0.5f;
      const float* frame = buffer.data() + f * channels;
      if (channels == 1) {
        ASSERT_EQ(frame[0], mid) << f;
        continue;
      }
      ASSERT_EQ(frame[0], expected.left[f]) << f;
      ASSERT_EQ(frame[1], expected.right[f]) << f;
      // With four channels, channels 2 and 3 both repeat the mid.
      for (std::size_t c = 2; c < channels; ++c) ASSERT_EQ(frame[c], mid) << f << " channel " << c;
    }
  }
}

TEST(RenderInterleaved, AnIncompleteTrailingFrameIsLeftAsGiven) {
  Device device;
  // 32 samples in 3 channels hold 10 whole frames. The 2 samples left over must keep their 9.0.
  std::vector<float> buffer(3 * 10 + 2, 9.0f);
  render_interleaved(device.engine, device.scratch(), std::span<float>(buffer), 3);
  EXPECT_EQ(buffer[30], 9.0f);
  EXPECT_EQ(buffer[31], 9.0f);

  Device none;
  std::vector<float> short_buffer(3, 9.0f);
  // Three samples cannot hold one 4-channel frame, and 0 channels hold no frame either, so neither
  // call writes anything.
  render_interleaved(none.engine, none.scratch(), std::span<float>(short_buffer), 4);
  render_interleaved(none.engine, none.scratch(), std::span<float>(short_buffer), 0);
  EXPECT_EQ(short_buffer, std::vector<float>(3, 9.0f));
  EXPECT_FALSE(none.engine.schedule().is_running(key_index_of(48)));  // no block was rendered
}

TEST(RenderInterleaved, ChunksFollowTheScratchLength) {
  // A 300-frame scratch renders 700 frames as chunks of 300, 300 and 100, each in
  // blocks of 128.
  Device device;
  std::vector<float> left(300), right(300);
  std::vector<float> buffer(700 * 2);
  render_interleaved(device.engine, StereoScratch{left, right}, std::span<float>(buffer), 2);
  // Blocks of 128, 128 and 44 recur for each chunk. This shows that each chunk starts the 128 grid
  // anew instead of carrying it across the chunk boundary.
  const Stereo expected = render_in_blocks({128, 128, 44, 128, 128, 44, 100});
  for (std::size_t f = 0; f < 700; ++f) {
    ASSERT_EQ(buffer[2 * f], expected.left[f]) << f;
    ASSERT_EQ(buffer[2 * f + 1], expected.right[f]) << f;
  }
  // A 4096-frame scratch cuts a long buffer on block boundaries only.
  Device full;
  // 5000 frames with a 4096-frame scratch cut at 4096 = 32 × 128, which is a block boundary, so
  // the render matches one whole render.
  std::vector<float> long_buffer(5000 * 2);
  render_interleaved(full.engine, full.scratch(), std::span<float>(long_buffer), 2);
  const Stereo whole = struck_render(5000);
  for (std::size_t f = 0; f < 5000; ++f) ASSERT_EQ(long_buffer[2 * f], whole.left[f]) << f;
}

TEST(RenderInterleaved, SixteenBitConversionGoesThroughTheConverter) {
  Device device;
  std::vector<std::int16_t> buffer(256 * 2);
  // The converter scales by 32768, clamps to the int16 range and truncates toward zero. Only the
  // left channel is checked against the same formula.
  render_interleaved(device.engine, device.scratch(), std::span<std::int16_t>(buffer), 2, [](float x) {
    return static_cast<std::int16_t>(std::clamp(x * 32768.0f, -32768.0f, 32767.0f));
  });
  const Stereo expected = struck_render(256);
  for (std::size_t f = 0; f < 256; ++f) {
    ASSERT_EQ(buffer[2 * f], static_cast<std::int16_t>(std::clamp(expected.left[f] * 32768.0f, -32768.0f, 32767.0f)));
  }
}

// ---- Pooled rendering ------------------------------------------------------------------------------

// A performance played through the command ring as a device would: a callback of 256
// frames drains the commands, then renders its buffer. A serial engine runs its keys in
// lanes unless `lanes` is false.
std::vector<float> perform(std::size_t workers, bool lanes = true,
                           const params::DecayTable& decays = testing::decays_for({26, 52})) {
  // The decay table decides which keys are designed. By default only keys 26 and 52 get decays,
  // and the lane tests pass a table for every key.
  Engine engine = Engine::built(kRate, params::Tuning{}, std::nullopt, decays);
  engine.set_voice_lanes(lanes);
  if (workers > 0) engine.spread_over(workers, Pace::Offline);
  auto [producer, consumer] = make_command_ring();
  std::vector<float> left(kScratchFrames), right(kScratchFrames);
  // Fewer callbacks under the sanitizers. Each callback is 256 frames, that is, two 128-frame
  // blocks.
  const std::size_t callbacks = testing::sanitized() ? 24 : 60;
  std::vector<float> recording;
  std::vector<float> buffer(256 * 2);
  for (std::size_t callback = 0; callback < callbacks; ++callback) {
    // Commands arrive at callbacks 0, 8, 14 and 20, so pedal changes, retuning, releases and
    // coupling changes fall partway through the recording.
    switch (callback) {
      case 0:
        producer.push(Command::SetRoomMix{0.3f});
        producer.push(Command::SustainPedal{true});
        for (int midi : {26, 33, 40, 52, 57, 64, 69, 76, 88, 100}) producer.push(Command::NoteOn{static_cast<std::uint8_t>(midi), 0.75f});
        break;
      case 8:
        producer.push(Command::SetStringDetune{64, 1, 4.0f});
        producer.push(Command::SostenutoPedal{true});
        producer.push(Command::SustainPedal{false});
        producer.push(Command::NoteOff{40});
        break;
      case 14:
        producer.push(Command::SoftPedal{true});
        producer.push(Command::NoteOn{60, 0.5f});
        producer.push(Command::SetToneBand{6, 5.0f});
        producer.push(Command::SetSoundboardMode{8, core::SoundboardMode{230.0f, 0.05f, 0.8f, 0.6f}});
        break;
      case 20:
        producer.push(Command::SustainPedalPosition{0.5f});
        producer.push(Command::SetGlobalCouplingGain{0.6f});
        producer.push(Command::NoteOff{64});
        break;
      default:
        break;
    }
    engine.drain_commands(consumer);
    render_interleaved(engine, StereoScratch{left, right}, std::span<float>(buffer), 2);
    recording.insert(recording.end(), buffer.begin(), buffer.end());
  }
  // The late voice job count must stay 0, or worker output could differ from the serial reference.
  EXPECT_EQ(engine.late_voice_jobs(), 0u);
  return recording;
}

TEST(RenderLanes, KeysInLanesRenderBitForBitWhatTheyRenderOneByOne) {
  // Struck, held, released, sostenuto, soft pedal, retuned and recoupled keys: the
  // samples do not depend on whether the keys ran side by side, on one thread or
  // packed into the workers' jobs. Every key is designed, so every key can take a lane.
  const params::DecayTable decays = testing::decays_for_every_key();
  // The reference runs serially with lanes off, and every lane setup must match it down to the
  // first bit.
  const std::vector<float> one_by_one = perform(0, false, decays);
  EXPECT_GT(testing::rms(one_by_one), 1e-3);
  for (std::size_t workers : {0u, 2u, 7u}) {
    EXPECT_EQ(test_support::first_bit_difference(perform(workers, true, decays), one_by_one), std::nullopt)
        << workers << " workers";
  }
}

TEST(RenderLanes, PackingCarriesVoicesOfOneStringCountAndBringsThemHome) {
  Engine engine = Engine::built(kRate, params::Tuning{}, std::nullopt, testing::decays_for_every_key());
  VoiceSlots& voices = engine.voices();
  // Every job gets the same block length. Key 40 alone gets 64, so it cannot share a job with any
  // other voice.
  for (auto& job : voices.slots) job->frames = kBlockFrames;
  voices.slots[40]->frames = 64;  // a voice whose block differs starts a job of its own

  KeyFlags unpacked{};
  unpacked.fill(true);
  KeyFlags nothing = unpacked;
  // A limit of one voice per job leaves every flag set and returns no packed voices.
  EXPECT_EQ(pack_lanes(voices, nothing, 1), 0u) << "one voice per job packs nothing";

  KeyFlags run = unpacked;
  // A limit of 5 allows a leader plus at most 4 companions, which is what the assertion on each
  // leader checks.
  const std::size_t packed = pack_lanes(voices, run, 5);
  std::size_t leaders = 0;
  std::size_t carried = 0;
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    SCOPED_TRACE(::testing::Message() << "key " << key);
    // Carried voices leave their slots empty and lose their run flag. Only the leaders stay
    // flagged.
    EXPECT_EQ(run[key], voices.slots[key] != nullptr) << "flagged exactly when still in its slot";
    if (!voices.slots[key]) continue;
    const VoiceJob& leader = *voices.slots[key];
    ++leaders;
    ASSERT_LE(leader.companions.count, 4u);
    std::size_t previous = key;
    for (std::size_t i = 0; i < leader.companions.count; ++i) {
      const VoiceJob& companion = *leader.companions.jobs[i];
      EXPECT_GT(companion.key, previous) << "in key order";
      EXPECT_EQ(companion.voice.strings->count(), leader.voice.strings->count());
      EXPECT_EQ(companion.frames, leader.frames);
      previous = companion.key;
      ++carried;
    }
  }
  EXPECT_EQ(carried, packed);
  // Leaders plus carried voices count each of the 88 keys exactly once, and more than half of them
  // travel as companions.
  EXPECT_EQ(leaders + carried, kKeyCount);
  EXPECT_GT(packed, kKeyCount / 2);

  // Unpacking must put every voice back in its own slot, by key, with no companions left attached.
  unpack_lanes(voices);
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    ASSERT_NE(voices.slots[key], nullptr) << key;
    EXPECT_EQ(voices.slots[key]->key, key);
    EXPECT_EQ(voices.slots[key]->companions.count, 0u) << key;
  }
  // Home again, the engine can be copied.
  EXPECT_NO_THROW((void)engine.copy());
}

TEST(RenderPooled, WorkersRenderExactlyWhatTheSerialEngineRenders) {
  const std::vector<float> serial = perform(0);
  EXPECT_GT(testing::rms(serial), 1e-3);
  for (std::size_t workers : {2u, 7u}) {
    const std::vector<float> pooled = perform(workers);
    ASSERT_EQ(pooled.size(), serial.size());
    std::size_t first_difference = serial.size();
    // The loop stops at the first differing sample. A result equal to serial.size() means the
    // whole recording matched.
    for (std::size_t i = 0; i < serial.size() && first_difference == serial.size(); ++i) {
      if (pooled[i] != serial[i]) first_difference = i;
    }
    EXPECT_EQ(first_difference, serial.size()) << workers << " workers";
  }
}

}  // namespace
}  // namespace velmora::audio
