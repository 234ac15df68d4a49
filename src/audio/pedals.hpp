#pragma once
// The three pedals of the grand.
//
// The sustain (right) pedal lifts every damper off its strings; half-pedalling lets
// the dampers brush the strings, so its position is continuous. The sostenuto
// (middle) pedal holds up only the dampers of the keys that are down at the moment it
// is pressed. The soft (left, una corda) pedal shifts the action so that the hammers
// miss one string of each unison; it changes only the strikes that follow.

namespace velmora::audio {

struct PedalState {
  float sustain_position = 0.0f;  // 0 (up) to 1 (fully down)
  bool sostenuto_down = false;
  bool soft_down = false;

  bool operator==(const PedalState&) const = default;
};

}  // namespace velmora::audio
