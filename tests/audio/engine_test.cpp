/*
 * Checks the engine through its public surface: the keys, pans and defaults of a freshly built
 * engine; how note on and off, the velocity curve and the three pedals move hammers, dampers and
 * action thumps; how queued commands are applied between blocks; and how the voice schedule picks
 * and evicts voices. Most tests build a plain engine with an empty decay table and act on it
 * directly or through a command ring. They read the state back through accessors such as
 * voice_for_midi, unison_for_midi, action and schedule. One test stops the live voice worker with
 * a signal to show that commands wait while a job is out.
 */
#include "audio/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "audio/command_ring.hpp"
#include "audio/velocity_curve.hpp"
#include "audio/engine_support.hpp"

namespace velmora::audio {
namespace {

using testing::kRate;
using testing::plain_engine;
using testing::render_stereo;
using testing::string_count;

// True when any action thump slot holds a scheduled sound; a slot with length 0 counts as empty,
// so a fresh engine gives false.
bool any_thump(const Engine& engine) {
  return std::ranges::any_of(engine.action().thumps(), [](const core::Thump& t) { return t.length != 0; });
}

// Counts the slots with a nonzero length, so a note off that schedules a damper thump raises the
// count by exactly one.
std::size_t thump_count(const Engine& engine) {
  return static_cast<std::size_t>(
      std::ranges::count_if(engine.action().thumps(), [](const core::Thump& t) { return t.length != 0; }));
}

// Every string of the key at this damper pressure.
void expect_dampers(const Engine& engine, int midi, float pressure) {
  // A failed ASSERT leaves only this helper, not the calling test; the message names the key and
  // the string whose pressure failed.
  const core::UnisonGroup* group = engine.unison_for_midi(midi);
  ASSERT_NE(group, nullptr);
  for (std::size_t i = 0; i < group->count(); ++i) {
    ASSERT_NE(group->string(i), nullptr);
    EXPECT_NEAR(group->string(i)->damper_pressure(), pressure, 1e-6f) << "midi " << midi << " string " << i;
  }
}

// ---- Building ------------------------------------------------------------------------------

TEST(EngineBuild, EveryKeyHasItsStringsPanAndTheDefaultSettings) {
  Engine engine = plain_engine();
  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi) {
    const Voice* voice = engine.voice_for_midi(midi);
    ASSERT_NE(voice, nullptr) << midi;
    ASSERT_TRUE(voice->strings.has_value()) << midi;
    EXPECT_EQ(string_count(*voice->strings), string_count_for_midi(midi)) << midi;
    EXPECT_FALSE(voice->held);
    EXPECT_FALSE(voice->sostenuto_latched);
    EXPECT_FALSE(voice->at_rest);
    EXPECT_EQ(engine.voices().slots[key_index_of(static_cast<std::uint8_t>(midi))]->key,
              key_index_of(static_cast<std::uint8_t>(midi)));
  }
  // Pan runs linearly from 0.5 at A0 (midi 21) to -0.5 at C8 (midi 108) over 87 key steps; midi 64
  // is step 43, giving 0.5 * (1 - 86/87), about 0.0057.
  EXPECT_FLOAT_EQ(engine.voice_for_midi(21)->pan, 0.5f);
  EXPECT_FLOAT_EQ(engine.voice_for_midi(108)->pan, -0.5f);
  EXPECT_NEAR(engine.voice_for_midi(64)->pan, 0.5f * (1.0f - 2.0f * 43.0f / 87.0f), 1e-7f);

  EXPECT_EQ(engine.sample_rate(), kRate);
  EXPECT_FLOAT_EQ(engine.soundboard_mix_gain(), 0.5f);
  EXPECT_FLOAT_EQ(engine.master_gain(), 0.25f);
  EXPECT_FLOAT_EQ(engine.limiter_threshold(), 0.9f);
  EXPECT_FLOAT_EQ(engine.velocity_curve_exponent(), 1.0f);
  EXPECT_FLOAT_EQ(engine.action().gain(), 0.36f);
  EXPECT_EQ(engine.pedals(), PedalState{});
  EXPECT_EQ(engine.schedule().quality(), Quality::Full);
  // A Full quality budget of 88 lets every key of the keyboard run at once.
  EXPECT_EQ(engine.schedule().budget(), 88u);
  EXPECT_FLOAT_EQ(engine.schedule().smoothed_load(), 0.0f);
  // A plain engine renders its voices on the calling thread at offline pace until spread_over
  // gives it workers.
  EXPECT_TRUE(engine.pool().is_serial());
  EXPECT_EQ(engine.pool().pace(), Pace::Offline);
  EXPECT_FALSE(std::ranges::any_of(engine.fresh_strikes(), [](bool b) { return b; }));
  EXPECT_FLOAT_EQ(engine.room().mix(), 0.0f);
  EXPECT_FALSE(any_thump(engine));
}

TEST(EngineBuild, LookupsOffTheKeyboardFindNothing) {
  Engine engine = plain_engine();
  // Negative numbers, the MIDI range below A0 and above C8, and a value past 127 all miss.
  for (int midi : {-1, 0, 20, 109, 127, 255}) {
    EXPECT_EQ(engine.voice_for_midi(midi), nullptr) << midi;
    EXPECT_EQ(engine.unison_for_midi(midi), nullptr) << midi;
    EXPECT_FALSE(engine.with_string(midi, 0, [](core::PluckedString&) {})) << midi;
  }
  EXPECT_FALSE(engine.with_string(21, 1, [](core::PluckedString&) {}));  // A0 has one string
  int visited = 0;
  // Middle C has three strings, so index 2 is found and the callback runs exactly once.
  EXPECT_TRUE(engine.with_string(60, 2, [&](core::PluckedString&) { ++visited; }));
  EXPECT_EQ(visited, 1);
}

TEST(EngineBuild, UnisonOverrideGivesEveryKeyTheSameCount) {
  // An override of 2 replaces the per-key counts from string_count_for_midi, even on keys such as
  // A0 that have one string.
  Engine engine = plain_engine(kRate, 2);
  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi) {
    ASSERT_NE(engine.unison_for_midi(midi), nullptr);
    EXPECT_EQ(string_count(*engine.unison_for_midi(midi)), 2u) << midi;
  }
}

// The voices are built on several threads; each depends only on its own key, so the
// instrument is the same whatever the thread count.
TEST(EngineBuild, ThreadCountDoesNotChangeTheInstrument) {
  // Only three keys get a designed decay; 60 is played with none, so keys with and without a table
  // entry both take part.
  const params::DecayTable decays = testing::decays_for({22, 45, 70});
  auto render_chord = [&](std::size_t threads) {
    // The fifth argument is the number of build threads, and build_threads reports it back.
    Engine engine = Engine::built(kRate, params::Tuning{}, std::nullopt, decays, threads);
    EXPECT_EQ(engine.build_threads(), threads);
    for (int midi : {22, 45, 60, 70}) engine.note_on(midi, 0.7f);
    return render_stereo(engine, 2048);
  };
  const testing::Stereo serial = render_chord(1);
  EXPECT_GT(testing::rms(serial.left), 0.0);
  // Stereo compares both channels with exact float equality, so the four-thread build must match
  // the serial one bit for bit.
  EXPECT_EQ(render_chord(4), serial);
}

// ---- Notes -----------------------------------------------------------------------------------

TEST(EngineNotes, VelocityCurve) {
  struct Case {
    float velocity, exponent, expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Velocity is clamped to [0, 1], with NaN taken as 0. The exponent is clamped to [0.25, 6], with
  // NaN taken as 0.25. So 0.5 with exponent 10 gives 0.5^6 = 0.015625, and with 0.1 or NaN it
  // gives 0.5^0.25, about 0.841.
  for (const Case& c : {Case{0.5f, 2.0f, 0.25f}, Case{0.5f, 1.0f, 0.5f}, Case{1.5f, 2.0f, 1.0f},
                        Case{-0.5f, 2.0f, 0.0f}, Case{nan, 1.0f, 0.0f}, Case{0.5f, nan, std::pow(0.5f, 0.25f)},
                        Case{0.5f, 0.1f, std::pow(0.5f, 0.25f)}, Case{0.5f, 10.0f, std::pow(0.5f, 6.0f)},
                        Case{0.0f, 2.0f, 0.0f}}) {
    EXPECT_FLOAT_EQ(warp_velocity(c.velocity, c.exponent), c.expected) << c.velocity << " ^ " << c.exponent;
  }
}

TEST(EngineNotes, NoteOnOffTheKeyboardOnlyWarpsTheVelocity) {
  Engine engine = plain_engine();
  // 20 and 109 sit one key past each end of the keyboard.
  for (int midi : {20, 109}) {
    engine.note_on(midi, 0.9f);
    engine.note_off(midi);
  }
  EXPECT_FALSE(any_thump(engine));
  EXPECT_FALSE(std::ranges::any_of(engine.fresh_strikes(), [](bool b) { return b; }));
  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi) {
    EXPECT_FALSE(engine.voice_for_midi(midi)->held) << midi;
    // No key was struck, so every envelope is still exactly zero.
    EXPECT_EQ(engine.unison_for_midi(midi)->envelope(), 0.0f) << midi;
  }
}

TEST(EngineNotes, NoteOnSchedulesTheKeyThumpHoldsAndStrikes) {
  Engine engine = plain_engine();
  engine.note_on(60, 0.8f);
  const core::Thump& thump = engine.action().thumps()[0];
  EXPECT_EQ(thump.delay, 144u);   // 3 ms
  EXPECT_EQ(thump.length, 96u);   // (4 - 2.5 * 0.8) ms
  EXPECT_EQ(thump.elapsed, 0u);
  // Amplitude is the warped velocity to the power 1.5 times the action gain of 0.36: 0.8^1.5 is
  // about 0.716, giving about 0.258.
  EXPECT_FLOAT_EQ(thump.amplitude, std::pow(0.8f, 1.5f) * 0.36f);
  // fresh_strikes is indexed by key index, not by MIDI number.
  EXPECT_TRUE(engine.fresh_strikes()[key_index_of(60)]);
  EXPECT_TRUE(engine.voice_for_midi(60)->held);
  const core::UnisonGroup& group = *engine.unison_for_midi(60);
  // All three strings of middle C are struck and their dampers lifted to pressure 0.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(group.string(i)->junction().is_striking()) << i;
    EXPECT_FLOAT_EQ(group.string(i)->damper_pressure(), 0.0f) << i;
  }
}

TEST(EngineNotes, ZeroVelocityAfterASquareCurveStrikesNothing) {
  Engine engine = plain_engine();
  // With exponent 2, a velocity of 0 still warps to 0, so the key goes down without a hammer blow.
  engine.apply(Command::SetVelocityCurve{2.0f});
  engine.note_on(60, 0.0f);
  EXPECT_EQ(engine.action().thumps()[0].amplitude, 0.0f);
  // The key thump still gets a length, so its slot is taken even though its amplitude is zero.
  EXPECT_NE(engine.action().thumps()[0].length, 0u);
  EXPECT_TRUE(engine.voice_for_midi(60)->held);
  const core::UnisonGroup& group = *engine.unison_for_midi(60);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(group.string(i)->junction().is_striking()) << i;
  render_stereo(engine, 512);
  // With no string struck, 512 frames of rendering leave the envelope at exactly zero.
  EXPECT_EQ(engine.unison_for_midi(60)->envelope(), 0.0f);
}

TEST(EngineNotes, SoftPedalBetweenTwoStrikesMakesTheSecondUnaCorda) {
  Engine engine = plain_engine();
  engine.note_on(60, 0.7f);
  const core::UnisonGroup& group = *engine.unison_for_midi(60);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(group.string(i)->junction().is_striking()) << i;
  render_stereo(engine, 48000 / 10);  // the hammer leaves the strings
  for (std::size_t i = 0; i < 3; ++i) ASSERT_FALSE(group.string(i)->junction().is_striking()) << i;

  engine.apply(Command::SoftPedal{true});
  EXPECT_TRUE(engine.pedals().soft_down);
  engine.note_on(60, 0.7f);
  // Under the soft pedal, the first string of the unison is skipped and only the other two are
  // struck.
  EXPECT_FALSE(group.string(0)->junction().is_striking());
  EXPECT_TRUE(group.string(1)->junction().is_striking());
  EXPECT_TRUE(group.string(2)->junction().is_striking());
  expect_dampers(engine, 60, 0.0f);  // every damper of the key is lifted
}

TEST(EngineNotes, NoteOffDropsTheDampersWithAThumpWhileTheStringsSound) {
  Engine engine = plain_engine();
  engine.note_on(60, 0.8f);
  render_stereo(engine, 256);
  const std::size_t before = thump_count(engine);
  engine.note_off(60);
  EXPECT_FALSE(engine.voice_for_midi(60)->held);
  expect_dampers(engine, 60, 1.0f);
  EXPECT_EQ(thump_count(engine), before + 1);
  // The note on's key thump took slot 0, so the damper thump lands in slot 1.
  const core::Thump& damper = engine.action().thumps()[1];
  EXPECT_EQ(damper.delay, 0u);
  EXPECT_EQ(damper.length, 288u);  // 6 ms
  // 0.05 times the action gain of 0.36 gives 0.018.
  EXPECT_FLOAT_EQ(damper.amplitude, 0.05f * 0.36f);

  // A silent key lands its dampers without a sound.
  engine.note_on(70, 0.0f);
  // next_slot is the ring position the next thump would take, so an unchanged value after note_off
  // shows that no thump was scheduled.
  const std::size_t slot = engine.action().next_slot();
  engine.note_off(70);
  EXPECT_EQ(engine.action().next_slot(), slot);
}

TEST(EngineNotes, NoteOffUnderTheSustainPedalLeavesTheDampersUp) {
  Engine engine = plain_engine();
  engine.apply(Command::SustainPedal{true});
  engine.note_on(60, 0.8f);
  const std::size_t slot = engine.action().next_slot();
  engine.note_off(60);
  expect_dampers(engine, 60, 0.0f);
  // With the sustain pedal fully down, the dampers stay lifted and no damper thump is scheduled.
  EXPECT_EQ(engine.action().next_slot(), slot);
}

TEST(EngineNotes, AllNotesOffSilencesAndDampsButKeepsThePedals) {
  Engine engine = plain_engine();
  engine.apply(Command::SustainPedal{true});
  engine.note_on(60, 0.8f);
  engine.apply(Command::SostenutoPedal{true});
  render_stereo(engine, 256);
  engine.apply(Command::AllNotesOff{});
  const Voice& voice = *engine.voice_for_midi(60);
  EXPECT_FALSE(voice.held);
  EXPECT_FALSE(voice.sostenuto_latched);
  EXPECT_EQ(voice.strings->envelope(), 0.0f);
  // Dampers fall on every key even with the sustain pedal at 1, including key 40, which was never
  // played.
  expect_dampers(engine, 60, 1.0f);
  expect_dampers(engine, 40, 1.0f);
  // Only notes and latches are cleared; the pedal state is left as it was.
  EXPECT_FLOAT_EQ(engine.pedals().sustain_position, 1.0f);
  EXPECT_TRUE(engine.pedals().sostenuto_down);
}

// ---- Pedals and dampers ------------------------------------------------------------------------

TEST(EnginePedals, DamperPressureFollowsASmoothStepOfTheSustainPosition) {
  struct Case {
    float position, pressure;
  };
  // Between positions 0.25 and 0.70 the dampers lift. At or below 0.25 the pressure is 1, and at
  // or above 0.70 it is 0. The midpoint 0.475 gives 0.5, and negative or NaN positions press
  // fully.
  for (const Case& c : {Case{0.0f, 1.0f}, Case{0.25f, 1.0f}, Case{0.475f, 0.5f}, Case{0.70f, 0.0f},
                        Case{1.0f, 0.0f}, Case{-3.0f, 1.0f}, Case{std::numeric_limits<float>::quiet_NaN(), 1.0f}}) {
    EXPECT_NEAR(damper_pressure_for_sustain_position(c.position), c.pressure, 1e-6f) << c.position;
  }
  // Smooth step: at a quarter of the way, 1 - (3 - 0.5) / 16.
  EXPECT_NEAR(damper_pressure_for_sustain_position(0.25f + 0.45f / 4.0f), 1.0f - 2.5f / 16.0f, 1e-6f);
}

TEST(EnginePedals, SustainPositionSetsEveryFreeDamper) {
  struct Case {
    float position, pressure;
  };
  // A fresh engine for each position, so earlier cases leave no held keys behind.
  for (const Case& c : {Case{0.25f, 1.0f}, Case{0.475f, 0.5f}, Case{0.70f, 0.0f}, Case{0.9f, 0.0f}}) {
    Engine engine = plain_engine();
    engine.note_on(50, 0.5f);  // held: its dampers stay up whatever the pedal
    engine.apply(Command::SustainPedalPosition{c.position});
    EXPECT_FLOAT_EQ(engine.pedals().sustain_position, c.position);
    // Keys 30 and 90 were never played, so they take their pressure straight from the pedal
    // position.
    expect_dampers(engine, 30, c.pressure);
    expect_dampers(engine, 90, c.pressure);
    expect_dampers(engine, 50, 0.0f);
  }
  Engine engine = plain_engine();
  engine.apply(Command::SustainPedalPosition{std::numeric_limits<float>::quiet_NaN()});
  // A NaN position is stored as 0, and a position above 1 is stored as 1.
  EXPECT_EQ(engine.pedals().sustain_position, 0.0f);
  engine.apply(Command::SustainPedalPosition{7.0f});
  EXPECT_EQ(engine.pedals().sustain_position, 1.0f);
  engine.apply(Command::SustainPedal{false});
  // The on/off sustain command sets the position to an end, here 0, which presses the free dampers
  // fully.
  EXPECT_EQ(engine.pedals().sustain_position, 0.0f);
  expect_dampers(engine, 30, 1.0f);
}

TEST(EnginePedals, SostenutoLatchesTheKeysDownAndReleasesThemWithAThump) {
  Engine engine = plain_engine();
  engine.note_on(60, 0.8f);
  engine.apply(Command::SostenutoPedal{true});
  // Only keys that are down when the sostenuto is pressed latch; 62 was never played.
  EXPECT_TRUE(engine.voice_for_midi(60)->sostenuto_latched);
  EXPECT_FALSE(engine.voice_for_midi(62)->sostenuto_latched);
  render_stereo(engine, 256);

  // Released, the key keeps sounding: its dampers stay up.
  const std::size_t slot = engine.action().next_slot();
  engine.note_off(60);
  EXPECT_FALSE(engine.voice_for_midi(60)->held);
  EXPECT_TRUE(engine.voice_for_midi(60)->sostenuto_latched);
  expect_dampers(engine, 60, 0.0f);
  // The latch holds the dampers up, so no damper thump is scheduled.
  EXPECT_EQ(engine.action().next_slot(), slot);
  render_stereo(engine, 256);
  EXPECT_GT(engine.unison_for_midi(60)->envelope(), 1e-4f);

  // Pedal up with the sustain pedal up: the dampers fall on sounding strings.
  engine.apply(Command::SostenutoPedal{false});
  EXPECT_FALSE(engine.voice_for_midi(60)->sostenuto_latched);
  expect_dampers(engine, 60, 1.0f);
  // Releasing the sostenuto schedules one damper thump, advancing the ring by one and wrapping at
  // kSlots.
  EXPECT_EQ(engine.action().next_slot(), (slot + 1) % core::ActionNoise::kSlots);
  // The new thump sits at the slot that was next before the release.
  const core::Thump& thump = engine.action().thumps()[slot];
  EXPECT_EQ(thump.delay, 0u);
  EXPECT_FLOAT_EQ(thump.amplitude, 0.05f * 0.36f);
}

TEST(EnginePedals, PressingTheSostenutoTwiceTakesNoNewLatches) {
  Engine engine = plain_engine();
  engine.note_on(60, 0.8f);
  engine.apply(Command::SostenutoPedal{true});
  engine.note_on(64, 0.8f);
  // A second press while the pedal is already down does not latch 64, so its note off drops its
  // dampers.
  engine.apply(Command::SostenutoPedal{true});
  EXPECT_TRUE(engine.voice_for_midi(60)->sostenuto_latched);
  EXPECT_FALSE(engine.voice_for_midi(64)->sostenuto_latched);
  engine.note_off(64);
  expect_dampers(engine, 64, 1.0f);
}

// ---- Commands between blocks ---------------------------------------------------------------------

TEST(EngineCommands, AtMost64AreAppliedPerCallbackInOrder) {
  Engine engine = plain_engine();
  auto [producer, consumer] = make_command_ring();
  // Gains 0.01 to 1.00 in steps of 0.01 are pushed in order; the ring accepts all 100.
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(producer.push(Command::SetMasterGain{0.01f * static_cast<float>(i)}));
  // One drain applies the first 64, so the last gain applied is 0.64 and 36 commands stay queued
  // for the next call.
  EXPECT_EQ(engine.drain_commands(consumer), 64u);
  EXPECT_FLOAT_EQ(engine.master_gain(), 0.64f);
  EXPECT_EQ(consumer.queued(), 36u);
  EXPECT_EQ(engine.drain_commands(consumer), 36u);
  EXPECT_FLOAT_EQ(engine.master_gain(), 1.0f);
  // An empty ring applies nothing.
  EXPECT_EQ(engine.drain_commands(consumer), 0u);
}

// The voice worker is made to hold its job: a signal sent to it in the middle of a
// block parks it in a handler until the test lets it go. The block gives up on that
// job at its deadline; while it is out, no command may be applied, and once the
// worker lets go, the waiting command goes through.
std::atomic<bool> g_hold_worker{false};
// Counts of handler entries and exits, so the test can tell when every signal it sent has been
// handled.
std::atomic<int> g_holds_begun{0};
std::atomic<int> g_holds_ended{0};

// SIGUSR1 handler that runs on the voice worker; it spins while g_hold_worker is set, so the
// worker cannot finish its current job.
void hold_worker(int) {
  g_holds_begun.fetch_add(1);
  while (g_hold_worker.load(std::memory_order_acquire)) pool_detail::spin_hint();
  g_holds_ended.fetch_add(1);
}

// Lets the held worker go and waits until every signal sent has been handled.
void release_worker(int signals_sent) {
  // Clearing the flag frees a parked handler. Waiting for the exit count keeps a handler from the
  // previous attempt from still spinning when the next attempt raises the flag again.
  g_hold_worker.store(false);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Gives up after 20 seconds so a lost signal cannot hang the test; the later ASSERT on the exit
  // count then reports it.
  while (g_holds_ended.load() < signals_sent && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
}

// The kernel thread id of the voice worker "velmora-voice-0", or 0.
pid_t voice_worker_tid() {
  std::error_code error;
  // Reads the Linux per-thread task directory; with the error_code overload, a missing directory
  // yields no entries instead of throwing.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "velmora-voice-0") {
      // The directory name of each task is its thread id.
      return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
  }
  return 0;
}

TEST(EngineCommands, AJobStillOutKeepsEveryCommandWaiting) {
  {
    // A serial pool never lends a job: its count of jobs out is 0 and commands apply.
    Engine serial = plain_engine();
    auto [producer, consumer] = make_command_ring();
    producer.push(Command::SetMasterGain{1.0f});
    // all_home reports that no job is lent out; here the serial pool has everything home, so the
    // drain applies the one command.
    EXPECT_TRUE(serial.pool().all_home());
    EXPECT_EQ(serial.drain_commands(consumer), 1u);
  }
  Engine engine = plain_engine();
  // One worker at live pace, so voice jobs are handed to a separate thread that voice_worker_tid
  // can find by name.
  engine.spread_over(1, Pace::Live);
  ASSERT_EQ(engine.pool().worker_count(), 1u);
  // With the sustain pedal down and all 88 keys struck, each block has enough voice work for the
  // worker to be caught mid-job.
  engine.apply(Command::SustainPedal{true});
  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi) engine.note_on(midi, 0.8f);
  auto [producer, consumer] = make_command_ring();
  std::array<float, kBlockFrames> left{};
  std::array<float, kBlockFrames> right{};
  engine.process_stereo_chunk(left, right);  // the worker is up and has run jobs

  struct sigaction action {};
  action.sa_handler = hold_worker;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  // Routes SIGUSR1 to hold_worker and keeps the previous action so it can be restored on every way
  // out.
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  // An id of 0 means no thread with that name was found.
  const pid_t worker = voice_worker_tid();
  ASSERT_GT(worker, 0);

  bool blocked = false;
  int signals = 0;
  g_holds_begun.store(0);
  g_holds_ended.store(0);
  // Up to 50 attempts, since the signal may land while the worker is between jobs.
  for (int attempt = 0; attempt < 50 && !blocked; ++attempt) {
    g_hold_worker.store(true);
    std::atomic<bool> rendering{false};
    // The freezer waits until the render is about to start, spins a further 60 microseconds into
    // the block, then sends SIGUSR1 to the worker thread alone with tgkill.
    std::thread freezer([&] {
      while (!rendering.load()) pool_detail::spin_hint();
      const auto at = std::chrono::steady_clock::now() + std::chrono::microseconds(60);
      while (std::chrono::steady_clock::now() < at) pool_detail::spin_hint();
      syscall(SYS_tgkill, getpid(), worker, SIGUSR1);
    });
    // Counts every signal sent, so release_worker can wait for that many handler exits.
    ++signals;
    rendering.store(true);
    // The block returns at its deadline even if the worker still holds a job.
    engine.process_stereo_chunk(left, right);
    freezer.join();
    // Take back whatever already came home before the worker stopped (the ring is empty,
    // so nothing is applied): what is still out now stays out while the worker is held.
    EXPECT_EQ(engine.drain_commands(consumer), 0u);
    // If every job is home, the signal hit between jobs and nothing is out to block commands.
    if (engine.pool().all_home()) {
      release_worker(signals);  // it was caught between jobs: try again
      continue;
    }
    // With a job still out, the drain must not apply the queued command: the gain stays unchanged
    // and the command stays queued.
    ASSERT_TRUE(producer.push(Command::SetMasterGain{0.5f}));
    const float before = engine.master_gain();
    EXPECT_EQ(engine.drain_commands(consumer), 0u);
    EXPECT_EQ(engine.master_gain(), before);
    EXPECT_EQ(consumer.queued(), 1u);
    EXPECT_FALSE(engine.pool().all_home());
    blocked = true;
  }
  // Releases the worker on both the success path and the exhausted path before any assertion can
  // leave the test.
  release_worker(signals);
  // Every handler has returned, so none can still be spinning when the test goes on.
  ASSERT_EQ(g_holds_ended.load(), signals);
  if (!blocked) {
    // The handler is restored before skipping, because GTEST_SKIP returns from the test.
    sigaction(SIGUSR1, &previous, nullptr);
    GTEST_SKIP() << "the worker never held a job when stopped";
  }
  // Once the job is back, the waiting command goes through.
  std::size_t applied = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every millisecond for up to 20 seconds; the drain applies the command only once the
  // worker has handed its job back.
  while (applied == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    applied = engine.drain_commands(consumer);
  }
  EXPECT_EQ(applied, 1u);
  EXPECT_FLOAT_EQ(engine.master_gain(), 0.5f);
  EXPECT_TRUE(engine.pool().all_home());
  // Every voice job is back in its slot.
  for (const auto& slot : engine.voices().slots) EXPECT_NE(slot, nullptr);
  sigaction(SIGUSR1, &previous, nullptr);
}

// ---- Schedule ---------------------------------------------------------------------------------------

TEST(EngineSchedule, HeldOutranksReleasedAndAnEvictedVoiceFadesToRest) {
  Engine engine = plain_engine();
  // Light quality caps the running voices at 24.
  engine.apply(Command::SetQuality{Quality::Light});
  ASSERT_EQ(engine.schedule().budget(), 24u);
  // The sustain pedal keeps the released keys sounding, so all 24 compete for the budget.
  engine.apply(Command::SustainPedal{true});
  // 24 released keys, soft enough that their running bonus cannot beat a held key.
  for (int midi = 40; midi < 64; ++midi) {
    engine.note_on(midi, 0.2f);
    engine.note_off(midi);
  }
  std::array<float, kBlockFrames> left{};
  std::array<float, kBlockFrames> right{};
  engine.process_stereo_chunk(left, right);
  // The 24 released keys fill the budget exactly.
  ASSERT_EQ(engine.schedule().running_count(), 24u);

  // A held key at 0.9 joins a full schedule; it must run, so exactly one released key gives up its
  // place.
  engine.note_on(90, 0.9f);
  engine.process_stereo_chunk(left, right);
  EXPECT_TRUE(engine.schedule().is_running(key_index_of(90)));
  EXPECT_EQ(engine.schedule().running_count(), 24u);
  // kKeyCount means no eviction found yet; finding a second one fails the test.
  std::size_t evicted = kKeyCount;
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    if (engine.schedule().was_evicted(key)) {
      EXPECT_EQ(evicted, kKeyCount) << "a second eviction";
      evicted = key;
    }
  }
  ASSERT_LT(evicted, kKeyCount);
  EXPECT_GE(evicted, key_index_of(40));
  EXPECT_LT(evicted, key_index_of(64));

  // Its last block: a fade that still sounds and reaches exactly 0 on the last frame.
  const VoiceJob& job = *engine.voices().slots[evicted];
  EXPECT_TRUE(job.fading);
  EXPECT_EQ(job.frames, kBlockFrames);
  // The fade starts from sound, so the first frame is nonzero, and it ends at exactly 0 on the
  // last frame.
  EXPECT_NE(job.out[0], 0.0f);
  EXPECT_EQ(job.out[kBlockFrames - 1], 0.0f);
  EXPECT_TRUE(job.voice.at_rest);
  EXPECT_EQ(job.voice.strings->envelope(), 0.0f);

  // Evicted for one block only; afterwards it stays at rest.
  engine.process_stereo_chunk(left, right);
  // was_evicted marks only the block of the eviction; the key does not run again while it is at
  // rest.
  EXPECT_FALSE(engine.schedule().was_evicted(evicted));
  EXPECT_FALSE(engine.schedule().is_running(evicted));
  EXPECT_TRUE(engine.voices().slots[evicted]->voice.at_rest);
}

TEST(EngineSchedule, ReportLoadAdaptsTheBudgetOnlyBelowFullQuality) {
  Engine engine = plain_engine();
  // At Full quality, a load report leaves the budget at 88.
  engine.report_load(0.95f, 0.01f);
  EXPECT_EQ(engine.schedule().budget(), 88u);
  engine.apply(Command::SetQuality{Quality::Automatic});
  engine.report_load(0.95f, 0.01f);
  // Under Automatic, a load of 0.95 cuts the budget to 16 and moves the smoothed load above 0.
  EXPECT_EQ(engine.schedule().budget(), 16u);
  EXPECT_GT(engine.schedule().smoothed_load(), 0.0f);
}

}  // namespace
}  // namespace velmora::audio
