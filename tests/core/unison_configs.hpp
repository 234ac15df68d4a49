#pragma once
// String descriptions the unison tests build their keys from.
#include <cmath>
#include <cstddef>

#include "core/string.hpp"
#include "core/string_loss.hpp"

namespace velmora::core::test_configs {

// Equal-tempered frequency of key index k (0 = A0).
inline float key_frequency(std::size_t key_index) { return 27.5f * std::exp2(static_cast<float>(key_index) / 12.0f); }

// A string without designed losses: only the loop filter and the broadband sustain.
inline StringConfig plain_config(float hz) {
  auto config = StringConfig::create(*Hz::create(hz));
  config.damping = 0.02f;
  config.sustain = 0.9995f;
  config.inharmonicity = 0.0f;
  config.loop_zero_mix = 0.05f;
  config.strike_position = 0.12f;
  return config;
}

// A string with slow and prompt decay rates and an aftersound 12 dB below the prompt
// sound.
inline StringConfig drained_config(float hz, float load_spread = 1.0f) {
  auto config = plain_config(hz);
  config.inharmonicity = 2e-4f;
  for (std::size_t k = 0; k < kTrackedPartials; ++k) {
    config.partial_loss.rates_db_s[k] = 2.0f + 0.5f * static_cast<float>(k);
    config.prompt_loss.rates_db_s[k] = 12.0f + 2.0f * static_cast<float>(k);
    config.aftersound.drops_db[k] = -12.0f;
  }
  config.aftersound.load_spread = load_spread;
  return config;
}

}  // namespace velmora::core::test_configs
