#pragma once
// One voice's window onto the shared bridge for one audio block.
//
// All keys stand on one bridge and one soundboard, so each key's strings feel the
// motion the other keys put into it (sympathetic resonance). Voices run in parallel
// and in no fixed order, so a key does not hear the others' motion of this very
// sample: the tap is filled, when the block opens, with what the other keys put on the
// bridge during the previous block at the same sample position, and it records this
// key's own bridge motion for the next block. It touches nothing shared while the
// voice runs.
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/limits.hpp"

namespace velmora::core {

// What one exchange returns: the summed bridge motion of the other keys and how many
// keys (including silent listeners) that sum stands for.
struct BridgeReadback {
  float others = 0.0f;
  std::uint32_t contributors = 0;
};

class BridgeBus;

class BridgeTap {
 public:
  // A tap for blocks of up to kBlockFrames samples, everything zeroed.
  static BridgeTap with_capacity() { return BridgeTap{}; }

  // Records this key's bridge value for sample `sample` and returns what the other keys
  // did at that position one block ago. Beyond the block the value is not recorded
  // and the answer is (0, silent listeners).
  BridgeReadback exchange(std::size_t sample, float value) {
    if (sample >= kBlockFrames) return BridgeReadback{0.0f, silent_listeners_};
    written_[sample] = value;
    wrote_[sample] = true;
    return BridgeReadback{others_[sample], contributors_[sample]};
  }

  float others(std::size_t sample) const { return sample < kBlockFrames ? others_[sample] : 0.0f; }
  std::uint32_t contributors(std::size_t sample) const {
    return sample < kBlockFrames ? contributors_[sample] : silent_listeners_;
  }
  bool wrote(std::size_t sample) const { return sample < kBlockFrames && wrote_[sample]; }
  float written(std::size_t sample) const { return sample < kBlockFrames ? written_[sample] : 0.0f; }
  std::uint32_t silent_listeners() const { return silent_listeners_; }

 private:
  friend class BridgeBus;

  std::array<float, kBlockFrames> others_{};
  std::array<std::uint32_t, kBlockFrames> contributors_{};
  std::array<float, kBlockFrames> written_{};
  std::array<bool, kBlockFrames> wrote_{};
  std::uint32_t silent_listeners_ = 0;
};

}  // namespace velmora::core
