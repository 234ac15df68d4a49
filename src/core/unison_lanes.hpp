#pragma once
// The strings of many keys side by side, one key per SIMD lane.
//
// Within a block the keys do not hear one another: each exchanges its bridge motion
// with the rest through its tap, which hands back what the others wrote one block
// earlier. Sample n of one key therefore depends only on that key's own past, and the
// same sample of up to kLanes keys can be worked out together, each key in a lane of
// one vector register: structure of arrays, a string position times the key lanes.
//
// The arithmetic in a lane is the one UnisonGroup::process_with_tap performs for a
// drained group, operation for operation and in the same order (the build fuses no
// multiply-add), so a lane's output is bit for bit the scalar output. Where keys
// differ in shape the lanes are masked rather than branched: a string whose damper is
// seated adds nothing to the sums, a dispersion cascade shorter than another lane's
// leaves its value and states as they were. Memory whose layout differs from key to
// key stays a per-lane loop: the delay lines' reads and writes, the loss FIRs and the
// drain (their lengths and spacings differ), the board's resonators (already a vector
// across its modes), the tap's exchange and the aftersound leak.
//
// Only what runs the same way every sample takes a lane: a drained group whose strings
// fill positions 0..count-1 and whose hammers are all off the strings. A strike sets a
// hammer going between blocks, so such a key runs the scalar path until its contact
// ends.
#include <cstddef>
#include <span>

#include "core/bridge_tap.hpp"
#include "core/lanes.hpp"
#include "core/unison.hpp"

namespace velmora::core {

// One key of a lane group: its strings, its bridge tap and where its signal goes.
struct LaneKey {
  UnisonGroup* group = nullptr;
  BridgeTap* tap = nullptr;
  float* out = nullptr;  // `frames` samples of the key's signal
};

class UnisonLanes {
 public:
  static constexpr std::size_t kLanes = lanes::kLanes;

  // The group can run in a lane this block: it has a drain, its strings fill positions
  // 0..count-1 and no hammer is in contact.
  static bool fits(const UnisonGroup& group);

  // Runs `frames` samples (at most kBlockFrames) of every key, writing each key's
  // signal to its `out`: for each key exactly what `frames` calls of process_with_tap
  // on its tap would give and leave behind. At most kLanes keys, every one fitting and
  // with the same string count; otherwise nothing runs and the result is false.
  static bool process(std::span<const LaneKey> keys, std::size_t frames);

 private:
  template <std::size_t Strings>
  static void run(std::span<const LaneKey> keys, std::size_t frames);
};

}  // namespace velmora::core
