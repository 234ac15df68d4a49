#pragma once
// The aftersound data of a key: how far below the prompt sound the slow, second
// stage of the decay sits per partial, and how the key's strings load the bridge.
#include <array>
#include <optional>

#include "core/limits.hpp"

namespace velmora::core {

struct Aftersound {
  // Level of the aftersound relative to the prompt sound, partials 1..8, in dB.
  // A drop is named when present and finite.
  std::array<std::optional<float>, kTrackedPartials> drops_db{};
  float load_spread = 1.0f;
  float polarisation_load = 0.2f;
  float polarisation_strike_share = 0.1f;
  bool operator==(const Aftersound&) const = default;
};

}  // namespace velmora::core
