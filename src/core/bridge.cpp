/*
 * Keeps two generations of bus data: voices read the previous block through open_tap and add to
 * the current one through close_tap, and begin_block shifts current into previous. Each block
 * needs begin_block first, then open_tap for each voice, then the voices, then close_tap. Counts
 * saturate at the uint32 maximum rather than wrapping.
 */
#include "core/bridge.hpp"

#include <algorithm>
#include <limits>

namespace velmora::core {

namespace {
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - a;
  return b > room ? std::numeric_limits<std::uint32_t>::max() : a + b;
}
}  // namespace

BridgeBus BridgeBus::with_capacity() {
  BridgeBus bus;
  // One own-part slot per key per block sample.
  bus.current_own_.assign(kKeyCount * kBlockFrames, 0.0f);
  bus.previous_own_.assign(kKeyCount * kBlockFrames, 0.0f);
  return bus;
}

void BridgeBus::begin_block() {
  previous_sum_ = current_sum_;
  previous_count_ = current_count_;
  // The two own-part buffers have the same size: swapping moves no memory.
  previous_own_.swap(current_own_);
  previous_silent_listeners_ = current_silent_listeners_;
  current_sum_.fill(0.0f);
  current_count_.fill(0);
  // After the swap this buffer holds the parts from two blocks ago, so it must be zeroed.
  std::fill(current_own_.begin(), current_own_.end(), 0.0f);
  current_silent_listeners_ = 0;
}

void BridgeBus::open_tap(BridgeTap& tap, std::size_t key) const {
  tap.silent_listeners_ = previous_silent_listeners_;
  tap.wrote_.fill(false);
  const bool has_own = key < kKeyCount;
  for (std::size_t s = 0; s < kBlockFrames; ++s) {
    const std::size_t at = key * kBlockFrames + s;
    const float own = has_own && at < previous_own_.size() ? previous_own_[at] : 0.0f;
    // For example, a previous sum of 0.3 with an own part of 0.1 leaves 0.2 from the other keys.
    tap.others_[s] = previous_sum_[s] - own;
    // Silent listeners count as contributors, so the coupling is shared among them too.
    tap.contributors_[s] = saturating_add(previous_count_[s], previous_silent_listeners_);
  }
}

void BridgeBus::close_tap(const BridgeTap& tap, std::size_t key) {
  const bool has_own = key < kKeyCount;
  for (std::size_t s = 0; s < kBlockFrames; ++s) {
    // Samples the tap did not write add neither to the sum nor to the count.
    if (!tap.wrote_[s]) continue;
    current_sum_[s] += tap.written_[s];
    current_count_[s] = saturating_add(current_count_[s], 1);
    const std::size_t at = key * kBlockFrames + s;
    if (has_own && at < current_own_.size()) current_own_[at] = tap.written_[s];
  }
}

void BridgeBus::add_silent_listeners(std::uint32_t n) {
  current_silent_listeners_ = saturating_add(current_silent_listeners_, n);
}

}  // namespace velmora::core
