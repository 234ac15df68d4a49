#pragma once
// Shared helpers of the engine tests: building engines, short renders, and a small
// designed decay table for the keys that need one.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <vector>

#include "audio/engine.hpp"
#include "params/decay.hpp"
#include "params/piano_key.hpp"
#include "params/scale.hpp"

namespace velmora::audio::testing {

// Long renders are scaled down when the tests run under the sanitizers.
inline bool sanitized() { return std::getenv("VELMORA_SANITIZED") != nullptr; }

inline constexpr float kRate = 48000.0f;

// A plausible measured decay for one key: slow rates from the key's fundamental decay
// time rising with the partial number, prompt rates four times faster, and an
// aftersound 12 to 18 dB below the prompt sound.
inline params::KeyDecay decay_for_key(int midi) {
  const auto key = *params::PianoKey::from_midi(midi);
  const float f = key.frequency(params::Tuning{}).get();
  const float t = params::scale::scale_seconds(params::DecayCurve::Fundamental, f, 440.0f);
  const std::array<float, 4> harmonics{1.0f, 2.0f, 4.0f, 8.0f};
  std::array<float, 4> slow{};
  std::array<float, 4> prompt{};
  std::array<float, 4> drops{};
  for (std::size_t i = 0; i < 4; ++i) {
    slow[i] = 60.0f / t * (1.0f + 0.4f * static_cast<float>(i));
    prompt[i] = 4.0f * slow[i];
    drops[i] = -12.0f - 2.0f * static_cast<float>(i);
  }
  params::KeyDecay decay;
  decay.slow = params::decay::partial_rates(harmonics, slow);
  decay.prompt = params::decay::partial_rates(harmonics, prompt);
  decay.aftersound.drops_db = params::decay::partial_drops(harmonics, drops);
  return decay;
}

// Those decays for the given keys.
inline params::DecayTable decays_for(std::initializer_list<int> midis) {
  params::DecayTable table;
  for (int midi : midis) table.set(*params::PianoKey::from_midi(midi), decay_for_key(midi));
  return table;
}

// Those decays on every key of the keyboard.
inline params::DecayTable decays_for_every_key() {
  params::DecayTable table;
  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi)
    table.set(*params::PianoKey::from_midi(midi), decay_for_key(midi));
  return table;
}

inline Engine plain_engine(float rate = kRate, std::optional<std::size_t> unison_override = std::nullopt) {
  return Engine::built(rate, params::Tuning{}, unison_override, params::DecayTable{});
}

struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
  bool operator==(const Stereo&) const = default;
};

inline Stereo render_stereo(Engine& engine, std::size_t frames) {
  Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
  engine.process_block_stereo(out.left, out.right);
  return out;
}

inline double rms(const std::vector<float>& x) {
  if (x.empty()) return 0.0;
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

inline std::size_t string_count(const core::UnisonGroup& group) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < kMaxStringsPerKey; ++i) n += group.string(i) != nullptr ? 1 : 0;
  return n;
}

}  // namespace velmora::audio::testing
