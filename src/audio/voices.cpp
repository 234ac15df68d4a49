#include "audio/voices.hpp"

#include <algorithm>

#include "audio/render.hpp"
#include "params/level.hpp"
#include "params/voicing.hpp"

namespace velmora::audio {

namespace {

params::PianoKey key_at(std::size_t key_index) {
  return *params::PianoKey::from_midi(static_cast<int>(std::min(key_index, kKeyCount - 1)) + kLowestMidi);
}

std::expected<core::UnisonGroup, core::ParamError> strings_of(params::PianoKey key, const core::StringConfig& config,
                                                              const VoiceBuild& build) {
  const std::size_t count = build.unison_override ? *build.unison_override : params::unison_count_for_key(key);
  const float spread = params::unison::unison_spread_cents_for_key(key, build.tuning);
  return core::tuned_unison(count, config, build.sample_rate, key.key_index(), spread);
}

}  // namespace

std::expected<core::UnisonGroup, core::ParamError> strings_for_key(std::size_t key_index, const VoiceBuild& build) {
  const params::PianoKey key = key_at(key_index);
  return strings_of(key, params::config_for_key(key, build.tuning, build.sample_rate, build.decay), build);
}

Voice voice_for_key(std::size_t key_index, const VoiceBuild& build) {
  const params::PianoKey key = key_at(key_index);
  const core::StringConfig config = params::config_for_key(key, build.tuning, build.sample_rate, build.decay);

  std::optional<core::UnisonGroup> strings;
  if (auto group = strings_of(key, config, build)) strings = std::move(*group);

  const core::DuplexTuning duplex_tuning{
      .harmonic = static_cast<float>(params::level::duplex_harmonic_for_key(key)),
      .inharmonicity = config.inharmonicity,
  };
  return Voice{
      .strings = std::move(strings),
      .level = params::level::level_for_key(key),
      .phantom = core::PhantomPartials(params::level::phantom_gain_for_key(key), build.sample_rate),
      .duplex = core::DuplexResonance(duplex_tuning, config.frequency.get(),
                                      params::level::duplex_gain_for_key(key), build.sample_rate),
      .pan = pan_for_key(key.key_index()),
      .held = false,
      .sostenuto_latched = false,
      .at_rest = false,
  };
}

void VoiceJob::run() {
  if (!voice.strings) {
    out.fill(0.0f);
    return;
  }
  voice.at_rest = false;
  core::UnisonGroup& group = *voice.strings;
  const std::size_t n = std::min(frames, kBlockFrames);
  const float level = voice.level;
  if (!fading) {
    for (std::size_t i = 0; i < n; ++i) {
      const float s = group.process_with_tap(tap, i);
      out[i] = voice.duplex.process(voice.phantom.process(s)) * level;
    }
    return;
  }
  // A linear fade that reaches exactly 0 on the block's last frame.
  const float span = static_cast<float>(std::max<std::size_t>(frames, 1));
  for (std::size_t i = 0; i < n; ++i) {
    const float s = group.process_with_tap(tap, i);
    const float g = 1.0f - static_cast<float>(i + 1) / span;
    out[i] = voice.duplex.process(voice.phantom.process(s)) * level * g;
  }
}

}  // namespace velmora::audio
