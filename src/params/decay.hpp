#pragma once
// Designed decay of keys whose partial decay rates were measured.
//
// A measured key decays in two stages: a prompt stage, while the strings of the key
// move together and drain energy into the bridge quickly, and a slow aftersound once
// their motion has drifted apart. Each stage is a decay rate in dB/s for partials
// 1..8; measurements name only some harmonics, so rates are read off a straight line
// through the measured points in (ln harmonic, ln rate), which is how damping in a
// string grows with frequency (a power law), held flat beyond the measured range.
#include <array>
#include <optional>
#include <span>

#include "core/aftersound.hpp"
#include "core/limits.hpp"
#include "core/loss_fir.hpp"
#include "params/piano_key.hpp"

namespace velmora::params {

struct KeyDecay {
  core::Aftersound aftersound{};
  core::PartialLoss slow{};    // late decay rates, dB/s
  core::PartialLoss prompt{};  // early decay rates, dB/s
  bool operator==(const KeyDecay&) const = default;
};

// One optional designed decay per key, indexed by key index.
struct DecayTable {
  std::array<std::optional<KeyDecay>, kKeyCount> keys{};

  // The entry of key `midi`; nothing for an empty slot or a number off the keyboard.
  std::optional<KeyDecay> for_midi(int midi) const;
  void set(PianoKey key, const KeyDecay& decay);
  bool operator==(const DecayTable&) const = default;
};

namespace decay {

// Rates of partials 1..8 from rates measured at the given harmonics (dB/s). Only
// pairs with a finite harmonic and rate above 0 count, the first 16 of them; lists of
// different lengths, or no usable pair, give no rate at all.
core::PartialLoss partial_rates(std::span<const float> harmonics, std::span<const float> rates_db_s);

// Aftersound drops of partials 1..8 (dB) read the same way from drops measured at the
// given harmonics (finite drops, interpolated as they are, not as logarithms). Lists
// of different lengths, or no usable pair, give no drops.
std::array<std::optional<float>, kTrackedPartials> partial_drops(std::span<const float> harmonics,
                                                                 std::span<const float> drops_db);

}  // namespace decay
}  // namespace velmora::params
