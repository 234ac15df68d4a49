#pragma once
// Digital-waveguide string (see the implementation notes in string.cpp).
#include "core/aftersound.hpp"
#include "core/hammer.hpp"
#include "core/loss_fir.hpp"
#include "core/units.hpp"

namespace velmora::core {

// The description from which a string is built.
struct StringConfig {
  Aftersound aftersound{};
  Hz frequency;
  float damping = 0.0f;          // loop filter pole
  float sustain = 0.999f;        // broadband loop gain, 0..1
  float inharmonicity = 0.0f;    // stiffness coefficient B
  HammerConfig hammer{};
  float loop_zero_mix = 0.0f;
  float strike_position = 0.125f;  // fraction of the speaking length
  PartialLoss partial_loss{};      // slow rates of partials 1..8
  PartialLoss prompt_loss{};       // prompt rates of partials 1..8

  // A config at `frequency` with the default hammer of that frequency.
  static StringConfig create(Hz frequency);
};

}  // namespace velmora::core
