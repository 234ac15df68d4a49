#pragma once
// DuplexResonance: the ringing of a string's duplex segment.
//
// Beyond the bridge, between the bridge pins and the hitch pins, each treble string
// continues as a short undamped segment (the "duplex scale"). Driven through the
// bridge, it rings sympathetically near a harmonic of the key and adds a faint
// shimmer to the treble. It is modelled as one two-pole resonator tuned to the
// string's n-th partial, stretched by its inharmonicity B and set about 1.5 cents
// sharp of it:
//   f = f0 * n * sqrt((1 + B n^2)/(1 + B)) * 1.0008668
// with a 0.2 s decay and unit peak gain, mixed in parallel with the key's signal:
//   y = x + gain * resonator(x)
// A duplex frequency at or above 0.45 fs cannot be represented; the stage then
// passes the signal through unchanged and ignores gain changes.
#include <span>

#include "core/resonator.hpp"
#include "core/units.hpp"

namespace velmora::core {

struct DuplexTuning {
  float harmonic = 1.0f;
  float inharmonicity = 0.0f;

  // The duplex frequency for a string of fundamental f0 (clamped to [0, 1e6] Hz)
  // with B clamped to [0, 1].
  float frequency_hz(float fundamental_hz) const;
};

class DuplexResonance {
 public:
  // The resonator at tuning.frequency_hz(f0), 0.2 s decay, unit gain. The gain is
  // kept only when the frequency is below 0.45 fs; otherwise it is 0.
  DuplexResonance(const DuplexTuning& tuning, float fundamental_hz, float gain, SampleRate sample_rate);

  float process(float x) {
    if (gain_ > 0.0f) return x + gain_ * resonator_.process(x);
    return x;
  }
  // Processes a block in place.
  void process(std::span<float> block) {
    if (!(gain_ > 0.0f)) return;
    for (float& x : block) x = process(x);
  }

  // Ignored when the duplex frequency is not representable; otherwise clamp(g, 0, 1)
  // (not-a-number gives 0).
  void set_gain(float gain);
  // Zeroes the resonator's states.
  void reset() { resonator_.reset(); }

  float gain() const { return gain_; }
  bool representable() const { return representable_; }
  const Resonator& resonator() const { return resonator_; }

 private:
  friend class KeyOutputLanes;

  Resonator resonator_;
  float gain_ = 0.0f;
  bool representable_ = false;
};

}  // namespace velmora::core
