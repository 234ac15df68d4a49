#pragma once
// How much of the piano the engine may compute at once: the voice ceiling of each
// quality setting. `Full` always runs every voice that asks; `Automatic` starts at the
// whole keyboard and lets the measured callback load trim the budget; `Balanced` and
// `Light` cap the budget lower for slower machines.
#include <cstddef>
#include <cstdint>

#include "core/limits.hpp"

namespace velmora::audio {

enum class Quality : std::uint8_t {
  Full = 0,
  Automatic = 1,
  Balanced = 2,
  Light = 3,
};

// The largest number of voices the quality ever lets run in one block.
constexpr std::size_t voice_ceiling(Quality quality) {
  switch (quality) {
    case Quality::Full:
    case Quality::Automatic:
      return kKeyCount;
    case Quality::Balanced:
      return 48;
    case Quality::Light:
      return 24;
  }
  return kKeyCount;
}

}  // namespace velmora::audio
