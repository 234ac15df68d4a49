#pragma once
// The last steps of several keys' signals side by side, one key per vector lane: phantom
// partials (the string's square term through a DC blocker), duplex resonance (the
// undamped string ends' two-pole ring) and the key's level, with a fade for a key leaving
// the block. Each is a recursion of its own per key, a chain of a few operations every
// sample that one key alone leaves the processor waiting on; eight keys at a time fill
// those waits. A lane computes bit for bit what the key computes alone.
#include <cstddef>
#include <span>

#include "core/duplex.hpp"
#include "core/lanes.hpp"
#include "core/phantom.hpp"

namespace velmora::core {

// One key's signal on its way out: processed in place.
struct KeyOutput {
  PhantomPartials* phantom = nullptr;
  DuplexResonance* duplex = nullptr;
  float* signal = nullptr;
  float level = 1.0f;
  // Faded to 0 over the block: times 1 - (i + 1) / max(frames, 1) at sample i.
  bool fading = false;
};

class KeyOutputLanes {
 public:
  static constexpr std::size_t kLanes = lanes::kLanes;

  // For every key (at most kLanes), min(frames, kBlockFrames) samples of its signal,
  // in place: signal -> phantom partials -> duplex resonance, times the level, times the
  // fade when fading. False, with nothing done, for more keys than lanes or a key
  // without its parts.
  static bool process(std::span<const KeyOutput> keys, std::size_t frames);
};

}  // namespace velmora::core
