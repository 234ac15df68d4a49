// Rendering and applying commands never touch the heap.
//
// Every allocation of this test program is counted: the global operator new and
// delete are replaced, and so are malloc, calloc and realloc (except under the address
// sanitizer, which owns those). After a warm-up, a stretch of device callbacks
// (commands drained from the ring between blocks, notes, pedals and every kind of
// setting among them, then a buffer rendered) must allocate nothing, on the serial
// engine and with voice workers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "audio/command_ring.hpp"
#include "audio/engine.hpp"
#include "audio/engine_support.hpp"
#include "audio/interleave.hpp"
#include "audio/stream.hpp"
#include "support/allocation_probe.hpp"

namespace velmora::audio {
namespace {

// One command of every kind, then a few rounds of playing, in the order a callback
// receives them.
std::vector<Command> performance() {
  using C = Command;
  const core::HammerConfig hammer{2.8f, 3e9f, 0.009f, 4.0f, 2e-5f};
  std::vector<Command> commands = {
      C::SetRoomMix{0.3f},
      C::SustainPedal{true},
      C::NoteOn{40, 0.8f},
      C::NoteOn{52, 0.7f},
      C::NoteOn{64, 0.9f},
      C::SetDamping{0.2f},
      C::SetSustain{0.999f},
      C::SustainPedalPosition{0.5f},
      C::SostenutoPedal{true},
      C::SetActionNoiseGain{0.5f},
      C::SetPhantomGain{0.15f},
      C::SetDuplexGain{0.3f},
      C::SetDamperStrength{0.6f},
      C::SetRoomSize{1.2f},
      C::SetRoomReverbSeconds{2.5f},
      C::SetRoomTrebleReverbSeconds{0.7f},
      C::SetRoomPredelay{15.0f},
      C::SoftPedal{true},
      C::NoteOn{76, 0.6f},
      C::SetSoundboardMode{7, core::SoundboardMode{170.0f, 0.08f, 0.7f, 0.7f}},
      C::SetSoundboardMixGain{0.6f},
      C::SetMasterGain{0.3f},
      C::SetBoardLoadGain{1.2f},
      C::SetToneBand{5, 3.0f},
      C::SetLimiterThreshold{0.85f},
      C::SetQuality{Quality::Automatic},
      C::SetVelocityCurve{1.3f},
      C::SetLocalCouplingGain{0.8f},
      C::SetKeyLocalCouplingGain{52, 0.7f},
      C::SetGlobalCouplingGain{0.4f},
      C::SetStringDamping{64, 0, 0.1f},
      C::SetStringSustain{64, 1, 0.998f},
      C::SetStringInharmonicity{40, 1, 0.0008f},
      C::SetStringDetune{52, 0, -1.5f},
      C::SetStringLoopZeroMix{64, 2, 0.2f},
      C::SetStringStrikePosition{40, 0, 0.13f},
      C::SetStringHammer{52, 1, hammer},
      C::NoteOff{40},
      C::SostenutoPedal{false},
      C::SoftPedal{false},
      C::AllNotesOff{},
      C::SetQuality{Quality::Full},
  };
  for (int round = 0; round < 4; ++round) {
    for (int midi : {33, 45, 57, 60, 69, 81, 93}) {
      commands.push_back(C::NoteOn{static_cast<std::uint8_t>(midi + round), 0.6f});
    }
    commands.push_back(C::SustainPedal{round % 2 == 0});
    for (int midi : {45, 60, 81}) commands.push_back(C::NoteOff{static_cast<std::uint8_t>(midi + round)});
  }
  return commands;
}

// Device callbacks: four commands pushed, the ring drained, a stereo buffer rendered.
void play(Engine& engine, CommandProducer& producer, CommandConsumer& consumer, const std::vector<Command>& commands,
          std::vector<float>& buffer, std::vector<float>& left, std::vector<float>& right, std::size_t callbacks) {
  std::size_t next = 0;
  for (std::size_t callback = 0; callback < callbacks; ++callback) {
    for (int i = 0; i < 4 && next < commands.size(); ++i) producer.push(commands[next++]);
    engine.drain_commands(consumer);
    render_interleaved(engine, StereoScratch{left, right}, std::span<float>(buffer), 2);
    engine.report_load(0.3f, 256.0f / testing::kRate);
  }
}

using test_support::AllocationCounts;
using test_support::AllocationProbe;

AllocationCounts count_allocations(std::size_t workers, Pace pace,
                                   const params::DecayTable& decays = params::DecayTable{}) {
  Engine engine = Engine::built(testing::kRate, params::Tuning{}, std::nullopt, decays);
  if (workers > 0) engine.spread_over(workers, pace);
  auto [producer, consumer] = make_command_ring();
  const std::vector<Command> commands = performance();
  std::vector<float> buffer(256 * 2);
  std::vector<float> left(kScratchFrames), right(kScratchFrames);
  const std::size_t callbacks = testing::sanitized() ? 30 : 60;

  play(engine, producer, consumer, commands, buffer, left, right, callbacks);  // warm-up
  AllocationProbe probe;
  play(engine, producer, consumer, commands, buffer, left, right, callbacks);
  return probe.stop();
}

TEST(RenderAllocation, TheSerialEngineRendersAndAppliesCommandsWithoutTheHeap) {
  const AllocationCounts counts = count_allocations(0, Pace::Offline);
  EXPECT_EQ(counts.news, 0u);
  EXPECT_EQ(counts.mallocs, 0u);
}

TEST(RenderAllocation, KeysRunningInLanesRenderWithoutTheHeap) {
  // Designed keys have drains, so they run side by side, packed into jobs that carry
  // other voices to the workers and back.
  const params::DecayTable decays = testing::decays_for_every_key();
  for (std::size_t workers : {0u, 3u}) {
    const AllocationCounts counts = count_allocations(workers, Pace::Live, decays);
    EXPECT_EQ(counts.news, 0u) << workers << " workers";
    EXPECT_EQ(counts.mallocs, 0u) << workers << " workers";
  }
}

TEST(RenderAllocation, VoiceWorkersRenderWithoutTheHeap) {
  for (Pace pace : {Pace::Live, Pace::Offline}) {
    const AllocationCounts counts = count_allocations(3, pace);
    EXPECT_EQ(counts.news, 0u) << (pace == Pace::Live ? "live" : "offline");
    EXPECT_EQ(counts.mallocs, 0u) << (pace == Pace::Live ? "live" : "offline");
  }
}

// The device callback itself: commands drained, buffers of every sample type rendered
// and converted, the time recorded and the load reported, an underrun counted.
AllocationCounts count_callback_allocations(std::size_t workers) {
  Engine engine = testing::plain_engine();
  if (workers > 0) engine.spread_over(workers, Pace::Live);
  auto [producer, consumer] = make_command_ring();
  AudioCallback callback(std::move(engine), std::move(consumer), std::make_shared<CallbackTimer>(), 2, 48000);
  const std::vector<Command> commands = performance();
  std::vector<float> f32(256);
  std::vector<std::int16_t> s16(256);
  std::vector<std::uint16_t> u16(256);
  const auto callbacks = [&](std::size_t count) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
      for (int k = 0; k < 4 && next < commands.size(); ++k) producer.push(commands[next++]);
      callback.run(std::span<float>(f32));
      callback.run(std::span<std::int16_t>(s16));
      callback.run(std::span<std::uint16_t>(u16));
      if (i % 16 == 0) callback.note_underrun();
    }
  };
  const std::size_t count = testing::sanitized() ? 20 : 40;
  callbacks(count);  // warm-up
  AllocationProbe probe;
  callbacks(count);
  return probe.stop();
}

TEST(RenderAllocation, TheDeviceCallbackRendersEverySampleTypeWithoutTheHeap) {
  for (std::size_t workers : {0u, 2u}) {
    const AllocationCounts counts = count_callback_allocations(workers);
    EXPECT_EQ(counts.news, 0u) << workers << " workers";
    EXPECT_EQ(counts.mallocs, 0u) << workers << " workers";
  }
}

// The counters themselves work: an allocation while counting is seen.
TEST(RenderAllocation, TheCountersSeeAnAllocation) {
  AllocationProbe probe;
  auto* p = new std::vector<float>(100);
  void* raw = std::malloc(64);
  const AllocationCounts counts = probe.stop();
  std::free(raw);
  delete p;
  EXPECT_GE(counts.news, 1u);
  if (test_support::kCountsMalloc) {
    EXPECT_GE(counts.mallocs, 2u);
  }
}

}  // namespace
}  // namespace velmora::audio
