#pragma once
// PhantomPartials: the longitudinal "phantom" partials of a struck string.
//
// A string's tension rises with the square of its transverse displacement, and
// this tension modulation drives the string lengthwise at sums and differences of
// the transverse partial frequencies: the phantom partials heard in the piano's
// bass as a metallic brightness. They are modelled here as a squared term of the
// key's signal, p = gain * c^2, whose DC part (the static stretch) is removed by a
// 20 Hz DC blocker, added back to the signal:
//   c = clamp(x, -4, 4)        (not-a-number gives -4)
//   y = c + dcblock(gain * c^2)
// The clamp also bounds every key's signal to +-4 before it leaves the voice.
#include <algorithm>
#include <cmath>
#include <span>

#include "core/filter.hpp"
#include "core/units.hpp"

namespace velmora::core {

class PhantomPartials {
 public:
  // gain is clamped to [0, 4]; the blocker's pole is min(e^(-2*pi*20/fs), 0.9999).
  PhantomPartials(float gain, SampleRate sample_rate);

  float process(float x) {
    const float c = std::isnan(x) ? -4.0f : std::clamp(x, -4.0f, 4.0f);
    const float p = gain_ * c * c;
    return c + dc_blocker_.process(p);
  }
  // Processes a block in place.
  void process(std::span<float> block) {
    for (float& x : block) x = process(x);
  }

  // Clamps to [0, 4] (not-a-number gives 0).
  void set_gain(float gain);
  // Zeroes the DC blocker's states.
  void reset() { dc_blocker_.reset(); }

  float gain() const { return gain_; }
  const DcBlocker& dc_blocker() const { return dc_blocker_; }

 private:
  friend class KeyOutputLanes;

  float gain_ = 0.0f;
  DcBlocker dc_blocker_;
};

}  // namespace velmora::core
