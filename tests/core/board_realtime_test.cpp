// The bridge, soundboard and body run on the audio thread: after construction their
// per-sample and per-block operations, and the edits applied between blocks, must not
// touch the heap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/body.hpp"
#include "core/bridge.hpp"
#include "core/bridge_load.hpp"
#include "core/bridge_tap.hpp"
#include "core/limits.hpp"
#include "core/soundboard.hpp"

namespace {
std::atomic<long> g_allocations{0};
// Kept out of line so that the compiler does not pair an inlined operator new with a
// bare free() and warn about mismatched allocation functions.
[[gnu::noinline, maybe_unused]] void release(void* p) noexcept { std::free(p); }
}  // namespace

// The address sanitizer brings its own allocator, which a replaced operator new would
// bypass; the count is taken in the plain builds only.
#if !defined(__SANITIZE_ADDRESS__)
#define VELMORA_COUNT_ALLOCATIONS 1
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#endif

namespace velmora::core {
namespace {

TEST(BoardRealtime, NoHeapUseAfterConstruction) {
#if !defined(VELMORA_COUNT_ALLOCATIONS)
  GTEST_SKIP() << "allocations are not counted under the address sanitizer";
#endif
  BridgeBus bus = BridgeBus::with_capacity();
  BridgeTap tap = BridgeTap::with_capacity();
  BridgeLoad load = BridgeLoad::create(27.5f, 48000.0f);
  Soundboard board = Soundboard::create(48000.0f);
  BoardBody body = BoardBody::create(48000.0f);
  const SoundboardMode mode{300.0f, 0.05f, 0.5f, 0.4f};

  const long before = g_allocations.load();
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
  EXPECT_GT(before, 0);  // the counter sees the construction
  EXPECT_EQ(g_allocations.load() - before, 0);
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace velmora::core
