/*
 * Tests the coupling between keys, which arrives one block late. During a block each key opens a
 * BridgeTap on the shared BridgeBus, exchanges a value for each sample, and closes the tap.
 * Closing folds the samples the key wrote into the bus's current sums and counts. begin_block
 * moves the current block into the previous one and clears it. An exchange reads back the previous
 * block's sum minus the key's own share, plus a contributor count that includes silent listeners.
 * Out-of-range keys such as 500 add to the sum without an own share, and counts saturate at the
 * largest uint32.
 */
#include "core/bridge.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/bridge_tap.hpp"
#include "core/limits.hpp"

namespace velmora::core {
namespace {

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

float wave(std::size_t key, std::size_t s) {
  // The value is distinct for each key and sample: key 3 at sample 0 writes 0.04, and key 7 at
  // sample 10 writes 0.09.
  return 0.01f * static_cast<float>(key + 1) + 0.001f * static_cast<float>(s);
}

// One key runs a block, writing wave(key, s) at every sample.
void run_key(BridgeBus& bus, BridgeTap& tap, std::size_t key) {
  bus.open_tap(tap, key);
  for (std::size_t s = 0; s < kBlockFrames; ++s) tap.exchange(s, wave(key, s));
  bus.close_tap(tap, key);
}

TEST(BridgeBus, FirstBlockHearsNoOtherKey) {
  BridgeBus bus = BridgeBus::with_capacity();
  BridgeTap tap = BridgeTap::with_capacity();
  bus.begin_block();
  bus.open_tap(tap, 40);
  for (std::size_t s = 0; s < kBlockFrames; ++s) {
    const BridgeReadback back = tap.exchange(s, 0.5f);
    EXPECT_EQ(back.others, 0.0f);
    EXPECT_EQ(back.contributors, 0u);
  }
}

TEST(BridgeBus, KeyHearsOthersOfThePreviousBlockButNeverItself) {
  BridgeBus bus = BridgeBus::with_capacity();
  BridgeTap tap = BridgeTap::with_capacity();
  bus.begin_block();
  run_key(bus, tap, 3);
  run_key(bus, tap, 7);
  bus.add_silent_listeners(2);
  // Nothing written this block is heard within it.
  bus.open_tap(tap, 50);
  // Key 50's tap is never closed, so its write is never folded in, as the contributor count of 4
  // in the next block shows.
  EXPECT_EQ(tap.exchange(0, 0.0f).others, 0.0f);

  bus.begin_block();
  const struct {
    std::size_t key;
    bool has_own;
    std::size_t own_key;
  } cases[] = {{3, true, 3}, {7, true, 7}, {50, false, 0}, {kKeyCount, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    bus.open_tap(tap, c.key);
    for (std::size_t s = 0; s < kBlockFrames; ++s) {
      const float sum = wave(3, s) + wave(7, s);
      // A key that wrote in the last block hears the sum minus its own part, while key 50 and
      // kKeyCount wrote nothing and hear both keys.
      const float expected = c.has_own ? sum - wave(c.own_key, s) : sum;
      const BridgeReadback back = tap.exchange(s, 0.0f);
      ASSERT_EQ(back.others, expected) << s;
      ASSERT_EQ(back.contributors, 4u) << s;  // two keys and two silent listeners
    }
  }

  // A single sounding key does not drive itself.
  BridgeBus alone = BridgeBus::with_capacity();
  alone.begin_block();
  run_key(alone, tap, 12);
  alone.begin_block();
  alone.open_tap(tap, 12);
  // With only one key, subtracting its own share leaves exactly zero.
  for (std::size_t s = 0; s < kBlockFrames; ++s) EXPECT_EQ(tap.exchange(s, 0.0f).others, 0.0f);
}

TEST(BridgeBus, CarriesExactlyOneBlockOfHistory) {
  BridgeBus bus = BridgeBus::with_capacity();
  BridgeTap tap = BridgeTap::with_capacity();
  bus.begin_block();
  run_key(bus, tap, 10);
  bus.add_silent_listeners(5);
  bus.begin_block();
  EXPECT_EQ(bus.previous_count(0), 1u);
  EXPECT_EQ(bus.previous_silent_listeners(), 5u);
  // The new current block starts empty, while the previous block keeps key 10's count and the five
  // listeners.
  EXPECT_EQ(bus.current_count(0), 0u);
  EXPECT_EQ(bus.current_sum(0), 0.0f);
  EXPECT_EQ(bus.current_silent_listeners(), 0u);
  bus.begin_block();
  // A second begin_block drops that history, so the key hears nothing.
  bus.open_tap(tap, 20);
  for (std::size_t s = 0; s < kBlockFrames; ++s) {
    const BridgeReadback back = tap.exchange(s, 0.0f);
    EXPECT_EQ(back.others, 0.0f);
    EXPECT_EQ(back.contributors, 0u);
  }
}

TEST(BridgeBus, OnlyWrittenSamplesAreFolded) {
  BridgeBus bus = BridgeBus::with_capacity();
  BridgeTap tap = BridgeTap::with_capacity();
  bus.begin_block();
  run_key(bus, tap, 1);  // fills every sample of the tap
  bus.open_tap(tap, 2);  // opening forgets what the tap wrote before
  for (std::size_t s = 0; s < kBlockFrames; s += 2) tap.exchange(s, 1.0f);
  EXPECT_TRUE(tap.wrote(0));
  EXPECT_FALSE(tap.wrote(1));
  bus.close_tap(tap, 2);
  for (std::size_t s = 0; s < 4; ++s) {
    // Even samples were written by keys 1 and 2, odd samples only by key 1.
    EXPECT_EQ(bus.current_count(s), s % 2 == 0 ? 2u : 1u) << s;
    EXPECT_EQ(bus.current_sum(s), s % 2 == 0 ? wave(1, s) + 1.0f : wave(1, s)) << s;
  }
  bus.begin_block();
  bus.open_tap(tap, 2);
  EXPECT_EQ(tap.exchange(1, 0.0f).others, wave(1, 1));  // key 2 wrote nothing at sample 1
  // The expected value is written as the sum first, then minus the own part, so it matches the
  // float rounding of removing key 2's share from the stored sum.
  EXPECT_EQ(tap.exchange(0, 0.0f).others, (wave(1, 0) + 1.0f) - 1.0f);
}

TEST(BridgeBus, OutOfRangeKeysAddToTheSumWithoutOwnPart) {
  BridgeBus bus = BridgeBus::with_capacity();
  BridgeTap tap = BridgeTap::with_capacity();
  bus.begin_block();
  run_key(bus, tap, 500);
  bus.begin_block();
  bus.open_tap(tap, 500);
  // Key 500 has no stored own part, so it hears its own previous output as if it came from another
  // key.
  EXPECT_EQ(tap.exchange(9, 0.0f).others, wave(500, 9));
  EXPECT_EQ(tap.exchange(9, 0.0f).contributors, 1u);
}

TEST(BridgeTap, ExchangeBeyondTheBlockAnswersSilentListeners) {
  BridgeBus bus = BridgeBus::with_capacity();
  BridgeTap tap = BridgeTap::with_capacity();
  bus.begin_block();
  bus.add_silent_listeners(3);
  bus.begin_block();
  bus.open_tap(tap, 0);
  EXPECT_EQ(tap.silent_listeners(), 3u);
  // Index kBlockFrames lies past the block: the readback carries no sum, only the listener count,
  // and the value is not recorded.
  const BridgeReadback back = tap.exchange(kBlockFrames, 9.0f);
  EXPECT_EQ(back.others, 0.0f);
  EXPECT_EQ(back.contributors, 3u);
  EXPECT_FALSE(tap.wrote(kBlockFrames));
  bus.close_tap(tap, 0);
  // Closing the tap folds nothing, because no in-range sample was written.
  for (std::size_t s = 0; s < kBlockFrames; ++s) ASSERT_EQ(bus.current_count(s), 0u);
}

TEST(BridgeBus, CountsSaturate) {
  BridgeBus bus = BridgeBus::with_capacity();
  BridgeTap tap = BridgeTap::with_capacity();
  bus.begin_block();
  bus.add_silent_listeners(kMax - 1);
  bus.add_silent_listeners(5);
  // kMax - 1 plus 5 saturates at kMax instead of wrapping around to 3.
  EXPECT_EQ(bus.current_silent_listeners(), kMax);
  run_key(bus, tap, 4);
  bus.begin_block();
  bus.open_tap(tap, 9);
  EXPECT_EQ(tap.exchange(0, 0.0f).contributors, kMax);  // one key plus a saturated listener count
}

}  // namespace
}  // namespace velmora::core
