// The bridge, soundboard and body run on the audio thread: after construction their
// per-sample and per-block operations, and the edits applied between blocks, must not
// touch the heap.
#include <gtest/gtest.h>

#include "core/body.hpp"
#include "core/bridge.hpp"
#include "core/bridge_load.hpp"
#include "core/bridge_tap.hpp"
#include "core/limits.hpp"
#include "core/soundboard.hpp"
#include "support/allocation_probe.hpp"

namespace velmora::core {
namespace {

TEST(BoardRealtime, NoHeapUseAfterConstruction) {
  test_support::AllocationProbe construction;
  BridgeBus bus = BridgeBus::with_capacity();
  BridgeTap tap = BridgeTap::with_capacity();
  BridgeLoad load = BridgeLoad::create(27.5f, 48000.0f);
  Soundboard board = Soundboard::create(48000.0f);
  BoardBody body = BoardBody::create(48000.0f);
  const SoundboardMode mode{300.0f, 0.05f, 0.5f, 0.4f};

  EXPECT_GT(construction.stop().total(), 0u);  // the counter sees the construction
  test_support::AllocationProbe counter;
  float sink = 0.0f;
  for (int block = 0; block < 4; ++block) {
    bus.begin_block();
    for (std::size_t key = 0; key < 3; ++key) {
      bus.open_tap(tap, key);
      for (std::size_t s = 0; s < kBlockFrames; ++s) {
        const float m = load.process(0.01f * static_cast<float>(s));
        sink += tap.exchange(s, m).others;
      }
      bus.close_tap(tap, key);
    }
    bus.add_silent_listeners(2);
    for (std::size_t s = 0; s < kBlockFrames; ++s) {
      const auto [l, r] = board.process_stereo(sink * 1e-3f);
      const auto [bl, br] = body.process(l, r);
      sink += bl + br;
    }
    load.set_mode(static_cast<std::size_t>(block), mode);
    board.set_mode(static_cast<std::size_t>(block), mode);
    sink += static_cast<float>(load.loads().size());
  }
  load.reset();
  EXPECT_EQ(counter.stop().total(), 0u);
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace velmora::core
