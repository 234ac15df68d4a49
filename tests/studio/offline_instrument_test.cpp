/*
 * Checks that an offline engine built from a piano file matches one set up by replaying the live
 * state's commands. It also checks that the file's room mix is used when given and the engine's
 * own mix otherwise, and that commands applied offline act as they do live, except that quality
 * stays Full. Helpers build a file that differs from the defaults, strike two keys and render
 * briefly. Results are judged by any nonzero sample in the output or in the room's pre-delay line.
 */
#include "studio/offline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "studio/decay.hpp"
#include "studio/live.hpp"

namespace velmora::studio {
namespace {

using C = live::StudioCommand;

// Both engines in a comparison use this rate, and render lengths follow from it: 0.12 s gives 5760
// samples.
constexpr core::SampleRate kRate = 48000.0f;

// Short renders (longer than the room's pre-delay and first line), shorter still in
// sanitised builds.
float render_seconds() { return std::getenv("VELMORA_SANITIZED") != nullptr ? 0.08f : 0.12f; }

// Three harmonics whose prompt and slow decay rates rise with the harmonic number. Keys 60 and 64
// are exactly the keys that play strikes.
KeyDecayBlock decay_block(std::uint8_t midi) {
  KeyDecayBlock block;
  block.midi = midi;
  block.harmonics = {1, 2, 3};
  block.prompt_db_s = {9, 12, 15};
  block.slow_db_s = {1.5f, 2.5f, 3.5f};
  return block;
}

// An instrument that differs from the built-in one in many places, without a room mix.
PianoFile test_file() {
  PianoFile file;
  file.decay = {decay_block(60), decay_block(64)};
  file.instrument.master_gain = 0.3f;
  file.instrument.limiter_threshold = 0.8f;
  file.instrument.velocity_curve_exponent = 1.5f;
  file.instrument.soundboard_mix_gain = 0.7f;
  file.instrument.room_size = 1.5f;
  file.instrument.room_predelay_milliseconds = 20.0f;
  file.instrument.soundboard_modes = {{60.0f, 0.2f, 0.5f, 0.9f}};
  std::array<float, 10> bands{};
  bands[5] = 3.0f;
  file.instrument.tone_correction_db = bands;
  file.instrument.bridge.key_local_coupling_gains = {{60, 0.5f}};
  StringOverride s;
  s.midi = 60;
  s.string_index = 1;
  s.overrides.detune_cents = 2.0f;
  s.overrides.strike_position = 0.2f;
  file.strings = {s};
  return file;
}

// Takes the file by value and returns a copy. test_file leaves room_mix unset, so a test can
// compare a file without it against one that names a value.
PianoFile with_room_mix(PianoFile file, float mix) {
  file.instrument.room_mix = mix;
  return file;
}

// Strikes the two keys covered by the file's decay blocks, then renders. Compared engines must
// both be fresh, so that their output depends only on how they were built.
std::vector<float> play(audio::OfflineEngine& engine) {
  engine.note_on(60, 0.8f);
  engine.note_on(64, 0.6f);
  return engine.render(render_seconds());
}

bool any_sound(const std::vector<float>& samples) {
  return std::any_of(samples.begin(), samples.end(), [](float x) { return x != 0.0f; });
}

// A nonzero sample in the pre-delay line means signal entered the room. The 20 ms pre-delay is 960
// samples at 48 kHz, well inside the render.
bool room_touched(const audio::OfflineEngine& engine) {
  const auto samples = engine.engine().room().predelay().samples();
  return std::any_of(samples.begin(), samples.end(), [](float x) { return x != 0.0f; });
}

TEST(OfflineInstrument, BuiltLikeTheLiveEngineFromTheLiveStateCommands) {
  const PianoFile file = with_room_mix(test_file(), 0.4f);
  audio::OfflineEngine built = offline_engine(file, params::Tuning{}, kRate);

  // The same instrument set up through the engine's own command handling.
  audio::OfflineEngine reference = audio::OfflineEngine::with_decays(kRate, params::Tuning{}, table_of(file.decay));
  // The reference gets its decay table at construction. Each live command is then converted and
  // applied in the order the live state lists it.
  for (const C& command : LiveState::from_file(file, std::nullopt, params::Tuning{}, kRate).commands()) {
    reference.engine().apply(live::to_engine_command(command));
  }

  const audio::Engine& e = built.engine();
  EXPECT_EQ(e.master_gain(), 0.3f);
  EXPECT_EQ(e.limiter_threshold(), 0.8f);
  EXPECT_EQ(e.velocity_curve_exponent(), 1.5f);
  EXPECT_EQ(e.soundboard_mix_gain(), 0.7f);
  EXPECT_EQ(e.room().mix(), 0.4f);
  EXPECT_EQ(e.room().shape().size, 1.5f);
  EXPECT_EQ(e.room().shape().reverb_seconds, reference.engine().room().shape().reverb_seconds);
  EXPECT_EQ(e.room().predelay_samples(), reference.engine().room().predelay_samples());
  EXPECT_EQ(e.schedule().quality(), audio::Quality::Full);

  const std::vector<float> a = play(built);
  const std::vector<float> b = play(reference);
  // The length is rate times seconds, truncated: 48000 × 0.12 gives 5760, or 3840 in sanitised
  // builds.
  ASSERT_EQ(a.size(), static_cast<std::size_t>(kRate * render_seconds()));
  EXPECT_TRUE(any_sound(a));
  EXPECT_EQ(a, b);
}

TEST(OfflineInstrument, RoomMixFromTheFileOrTheOfflineDefault) {
  // Read from an otherwise untouched engine, so this is the mix an engine has before any file sets
  // one.
  const float own_mix =
      audio::OfflineEngine::with_decays(kRate, params::Tuning{}, params::DecayTable{}, 1).engine().room().mix();

  // No "room_mix": the engine keeps its own mix, and sounds like a file that gives it.
  audio::OfflineEngine without = offline_engine(test_file(), params::Tuning{}, kRate);
  audio::OfflineEngine own = offline_engine(with_room_mix(test_file(), own_mix), params::Tuning{}, kRate);
  EXPECT_EQ(without.engine().room().mix(), own_mix);
  EXPECT_EQ(play(without), play(own));

  // "room_mix" 0: the room does no work at all; a wet room is heard.
  audio::OfflineEngine dry = offline_engine(with_room_mix(test_file(), 0.0f), params::Tuning{}, kRate);
  audio::OfflineEngine wet = offline_engine(with_room_mix(test_file(), 0.8f), params::Tuning{}, kRate);
  EXPECT_EQ(dry.engine().room().mix(), 0.0f);
  EXPECT_EQ(wet.engine().room().mix(), 0.8f);
  const std::vector<float> dry_sound = play(dry);
  const std::vector<float> wet_sound = play(wet);
  EXPECT_TRUE(any_sound(dry_sound));
  // With mix 0 the pre-delay line stays all zeros, so the room receives no input at all, not just
  // a silenced output.
  EXPECT_FALSE(room_touched(dry));
  EXPECT_TRUE(room_touched(wet));
  EXPECT_NE(dry_sound, wet_sound);
}

TEST(OfflineInstrument, CommandsHaveTheirLiveEffectAndQualityIsIgnored) {
  audio::OfflineEngine engine = audio::OfflineEngine::with_decays(kRate, params::Tuning{}, params::DecayTable{}, 1);
  // Every quality other than Full is tried, and each request leaves the schedule at Full.
  for (audio::Quality q : {audio::Quality::Light, audio::Quality::Balanced, audio::Quality::Automatic}) {
    apply_offline(engine, C::SetQuality{q});
    EXPECT_EQ(engine.engine().schedule().quality(), audio::Quality::Full);
  }

  apply_offline(engine, C::SetMasterGain{0.7f});
  apply_offline(engine, C::SetRoomMix{0.5f});
  apply_offline(engine, C::SetVelocityCurve{2.0f});
  apply_offline(engine, C::SustainPedal{true});
  EXPECT_EQ(engine.engine().master_gain(), 0.7f);
  EXPECT_EQ(engine.engine().room().mix(), 0.5f);
  EXPECT_EQ(engine.engine().velocity_curve_exponent(), 2.0f);
  // A sustain pedal press is expected to set the sustain position to exactly 1.0.
  EXPECT_EQ(engine.engine().pedals().sustain_position, 1.0f);

  apply_offline(engine, C::NoteOn{69, 0.9f});
  EXPECT_TRUE(any_sound(engine.render(0.02f)));
  apply_offline(engine, C::AllNotesOff{});
}

}  // namespace
}  // namespace velmora::studio
