#pragma once
// Decays of an instrument measured from renders: a key struck and held on a copy of a
// silent offline engine, each partial tracked and its two stages fitted with the
// tests' analysis (tests/support/partial_decay.hpp), so the tools and the tests
// measure alike.
#include <algorithm>
#include <optional>
#include <vector>

#include "audio/offline.hpp"
#include "core/limits.hpp"
#include "params/piano_key.hpp"
#include "params/stretch.hpp"
#include "params/voicing.hpp"
#include "support/partial_decay.hpp"

namespace velmora::test_support {

inline constexpr float kMeasureVelocity = 0.6f;

// Long enough for a slow stage of `slow_db_s` to fall 25 dB, within 6 to 30 seconds.
inline float seconds_to_measure(double slow_db_s) {
  return static_cast<float>(std::clamp(25.0 / slow_db_s, 6.0, 30.0));
}

// The stages of partials 1..8 of key `midi` held for `seconds` (nothing where a
// partial could not be fitted).
inline std::vector<std::optional<StageFit>> rendered_stages(const audio::OfflineEngine& silent,
                                                                         int midi, float seconds) {
  audio::OfflineEngine engine = silent.copy();
  engine.note_on(midi, kMeasureVelocity);
  const std::vector<float> sound = engine.render(seconds);
  const auto key = *params::PianoKey::from_midi(midi);
  const float rate = engine.sample_rate();
  const auto voicing = params::voicing_for_key(key, params::Tuning{}, rate);
  const double f0 = params::stretch::tuned_frequency(key, params::Tuning{}).get();
  std::vector<std::optional<StageFit>> fits(kTrackedPartials);
  for (const auto& track : track_partials(sound, rate, f0, voicing.inharmonicity, kTrackedPartials)) {
    fits[track.harmonic - 1] = fit_stages(track, 20.0);
  }
  return fits;
}

}  // namespace velmora::test_support
