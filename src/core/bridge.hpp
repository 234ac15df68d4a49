#pragma once
// The shared bridge between keys, carried one audio block late.
//
// Every key's bridge motion (the mean of its strings at the bridge) adds up on one
// bridge. The bus collects, per sample of the block, the sum of the keys' motions, how
// many keys contributed and each key's own part. At the start of the next block these
// become the "previous" block, from which every running voice's tap is filled with the
// others' motion: the previous sum minus the key's own previous part, so a key never
// drives itself through the bus. Silent keys whose dampers are lifted still listen;
// they are counted so that the coupling gain can be shared among all the listeners.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bridge_tap.hpp"
#include "core/limits.hpp"

namespace velmora::core {

class BridgeBus {
 public:
  // A bus for kKeyCount keys and blocks of kBlockFrames samples, everything zeroed.
  static BridgeBus with_capacity();

  // Before any voice runs: the current block becomes the previous one and the current
  // sums, counts, own parts and silent listeners start again from 0.
  void begin_block();

  // Fills the tap for key index `key` from the previous block (own part 0 for a key
  // out of range) and clears what it wrote.
  void open_tap(BridgeTap& tap, std::size_t key) const;

  // After the voices, in key order: folds every sample the tap wrote into the current
  // block (a key out of range adds to the sums but keeps no own part).
  void close_tap(const BridgeTap& tap, std::size_t key);

  // Voices that listen without running this block (saturating).
  void add_silent_listeners(std::uint32_t n);

  float current_sum(std::size_t sample) const { return current_sum_[sample]; }
  float previous_sum(std::size_t sample) const { return previous_sum_[sample]; }
  std::uint32_t current_count(std::size_t sample) const { return current_count_[sample]; }
  std::uint32_t previous_count(std::size_t sample) const { return previous_count_[sample]; }
  std::uint32_t current_silent_listeners() const { return current_silent_listeners_; }
  std::uint32_t previous_silent_listeners() const { return previous_silent_listeners_; }

 private:
  std::array<float, kBlockFrames> current_sum_{};
  std::array<float, kBlockFrames> previous_sum_{};
  std::array<std::uint32_t, kBlockFrames> current_count_{};
  std::array<std::uint32_t, kBlockFrames> previous_count_{};
  // Each key's own contribution per sample, at key * kBlockFrames + sample.
  std::vector<float> current_own_;
  std::vector<float> previous_own_;
  std::uint32_t current_silent_listeners_ = 0;
  std::uint32_t previous_silent_listeners_ = 0;
};

}  // namespace velmora::core
