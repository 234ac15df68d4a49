#pragma once
// The instrument `velmora measure` writes: the base instrument with, for every
// measured key, a decay block of what was measured reliably and the key's measured
// inharmonicity on each of its strings.
//
// - Decay block: "harmonics" are the partials whose slow rate is reliable (a key with
//   none gets no block and keeps the base's). "prompt_db_s" holds the prompt rate
//   where it is reliable and 0 where it is not: a rate that is not above 0 is no
//   point of the table's interpolation, so the key's prompt rates come from its
//   reliable partials alone. "drop_db" is written when at least one listed partial
//   has a reliable drop; the others are filled with what the table would read there
//   anyway (linear in ln h between reliable drops, held flat beyond them), since the
//   list cannot leave entries out. The block replaces any block of the key in the
//   base.
// - Inharmonicity: set on every string of the key (string overrides are added where
//   the base has none).
// - Filling (optional): keys between two measured keys that have no recording of
//   their own get rates, drops and inharmonicity interpolated linearly in key number
//   (log frequency) between the nearest measured keys on either side, rates and
//   inharmonicity as logarithms.
// Tuning is not written: a recording's pitch is its tuning of the day.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/recording.hpp"
#include "studio/format.hpp"

namespace velmora::cli {

struct KeyMeasurement {
  std::uint8_t midi = 0;
  std::string file;
  analysis::RecordingAnalysis analysis;
};

// What was written for one key.
struct KeyWritten {
  std::uint8_t midi = 0;
  bool filled = false;                // interpolated between measured keys
  std::optional<studio::KeyDecayBlock> decay;
  std::vector<bool> drop_filled;      // per listed harmonic: the drop was filled in
  std::optional<float> inharmonicity;
};

struct MeasuredInstrument {
  studio::PianoFile file;
  std::vector<KeyWritten> keys;  // by key number
};

MeasuredInstrument measured_instrument(const studio::PianoFile& base, std::span<const KeyMeasurement> measurements,
                                       bool fill);

// The decay block of one analysis, or nothing when no slow rate is reliable.
std::optional<studio::KeyDecayBlock> decay_block_of(std::uint8_t midi, const analysis::RecordingAnalysis& analysis,
                                                    std::vector<bool>* drop_filled = nullptr);

}  // namespace velmora::cli
