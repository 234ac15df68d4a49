/*
 * Runs the output stage of up to eight keys at once. It copies each key's phantom, duplex and
 * level parameters and its filter states into vector lanes, then runs the per-sample recursions on
 * all lanes together. Each key's samples are written back in place, and the updated filter states
 * are stored back into the key's objects at the end. Lanes past the used count stay zero, and
 * their results are dropped.
 */
#include "core/key_output_lanes.hpp"

#include <algorithm>
#include <array>

#include "core/limits.hpp"

namespace velmora::core {

using lanes::flush;
using lanes::Lanes;
using lanes::Mask;

bool KeyOutputLanes::process(std::span<const KeyOutput> keys, std::size_t frames) {
  if (keys.size() > kLanes) return false;
  for (const KeyOutput& key : keys) {
    if (key.phantom == nullptr || key.duplex == nullptr || key.signal == nullptr) return false;
  }
  const std::size_t used = keys.size();
  // Phantom partials: gain and DC blocker. Duplex: whether it runs, its gain and its
  // resonator. Level and fade.
  Lanes phantom_gain{};
  Lanes dc_pole{};
  Lanes dc_in{};
  Lanes dc_out{};
  Mask duplex_on{};
  Lanes duplex_gain{};
  Lanes a1{};
  Lanes a2{};
  Lanes input_gain{};
  Lanes state1{};
  Lanes state2{};
  Lanes level{};
  Mask fading{};
  for (std::size_t l = 0; l < used; ++l) {
    const KeyOutput& key = keys[l];
    phantom_gain[l] = key.phantom->gain_;
    dc_pole[l] = key.phantom->dc_blocker_.pole;
    dc_in[l] = key.phantom->dc_blocker_.last_input;
    dc_out[l] = key.phantom->dc_blocker_.last_output;
    const Resonator& ring = key.duplex->resonator_;
    // -1, with all bits set, matches what a vector comparison yields for true. The gain > 0 test
    // makes a NaN gain count as off.
    duplex_on[l] = key.duplex->gain_ > 0.0f ? -1 : 0;
    duplex_gain[l] = key.duplex->gain_;
    a1[l] = ring.two_r_cos_theta;
    a2[l] = ring.neg_r_squared;
    input_gain[l] = ring.input_gain;
    state1[l] = ring.state1;
    state2[l] = ring.state2;
    level[l] = key.level;
    fading[l] = key.fading ? -1 : 0;
  }

  const std::size_t n = std::min(frames, kBlockFrames);
  // At least 1, so a frames count of 0 never divides by zero.
  const float span = static_cast<float>(std::max<std::size_t>(frames, 1));
  for (std::size_t i = 0; i < n; ++i) {
    Lanes x{};
    for (std::size_t l = 0; l < used; ++l) x[l] = keys[l].signal[i];
    // PhantomPartials::process.
    const Lanes c = lanes::clamp_nan_to(x, -4.0f, 4.0f, -4.0f);
    const Lanes p = phantom_gain * c * c;
    const Lanes blocked = dc_pole * dc_out + (p - dc_in);
    dc_in = p;
    dc_out = flush(blocked);
    const Lanes partials = c + blocked;
    // DuplexResonance::process.
    const Lanes y = flush(a1 * state1 + a2 * state2 + input_gain * partials);
    // Resonator states advance only in lanes whose duplex is on, so an off key's resonator keeps
    // its state. state2 takes the old state1 before state1 takes y.
    state2 = duplex_on ? state1 : state2;
    state1 = duplex_on ? y : state1;
    const Lanes duplex = duplex_on ? partials + duplex_gain * y : partials;
    // Level and fade.
    const float g = 1.0f - static_cast<float>(i + 1) / span;
    const Lanes leveled = duplex * level;
    const Lanes out = fading ? leveled * g : leveled;
    for (std::size_t l = 0; l < used; ++l) keys[l].signal[i] = out[l];
  }

  // Only the recursion states are written back; the gains, level and coefficients were only read.
  for (std::size_t l = 0; l < used; ++l) {
    const KeyOutput& key = keys[l];
    key.phantom->dc_blocker_.last_input = dc_in[l];
    key.phantom->dc_blocker_.last_output = dc_out[l];
    Resonator& ring = key.duplex->resonator_;
    ring.state1 = state1[l];
    ring.state2 = state2[l];
  }
  return true;
}

}  // namespace velmora::core
