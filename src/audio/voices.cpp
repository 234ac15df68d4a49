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
  core::UnisonGroup& group = *voice.strings;
  const std::size_t n = std::min(frames, kBlockFrames);
  for (std::size_t i = 0; i < n; ++i) out[i] = group.process_with_tap(tap, i);
  finish();
}

void VoiceJob::finish() {
  voice.at_rest = false;
  const std::size_t n = std::min(frames, kBlockFrames);
  const float level = voice.level;
  if (!fading) {
    for (std::size_t i = 0; i < n; ++i) out[i] = voice.duplex.process(voice.phantom.process(out[i])) * level;
    return;
  }
  // A linear fade that reaches exactly 0 on the block's last frame.
  const float span = static_cast<float>(std::max<std::size_t>(frames, 1));
  for (std::size_t i = 0; i < n; ++i) {
    const float g = 1.0f - static_cast<float>(i + 1) / span;
    out[i] = voice.duplex.process(voice.phantom.process(out[i])) * level * g;
  }
}

std::size_t run_in_lanes(VoiceSlots& voices, KeyFlags& run) {
  // Keys of one string count gather in a batch, in key order, until it fills the lanes.
  std::array<std::array<core::LaneKey, core::UnisonLanes::kLanes>, kMaxStringsPerKey + 1> batches{};
  std::array<std::array<VoiceJob*, core::UnisonLanes::kLanes>, kMaxStringsPerKey + 1> jobs{};
  std::array<std::size_t, kMaxStringsPerKey + 1> filled{};
  std::size_t ran = 0;
  const auto flush_batch = [&](std::size_t count) {
    const std::size_t used = filled[count];
    if (used == 0) return;
    // Every job of a batch has the same frame count: the block's.
    core::UnisonLanes::process(std::span(batches[count]).first(used), std::min(jobs[count][0]->frames, kBlockFrames));
    for (std::size_t l = 0; l < used; ++l) jobs[count][l]->finish();
    ran += used;
    filled[count] = 0;
  };
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    if (!run[key] || !voices.slots[key]) continue;
    VoiceJob& job = *voices.slots[key];
    if (!job.voice.strings || !core::UnisonLanes::fits(*job.voice.strings)) continue;
    const std::size_t count = job.voice.strings->count();
    if (filled[count] > 0 && jobs[count][0]->frames != job.frames) continue;
    batches[count][filled[count]] = core::LaneKey{.group = &*job.voice.strings, .tap = &job.tap, .out = job.out.data()};
    jobs[count][filled[count]] = &job;
    ++filled[count];
    run[key] = false;
    if (filled[count] == core::UnisonLanes::kLanes) flush_batch(count);
  }
  for (std::size_t count = 0; count <= kMaxStringsPerKey; ++count) flush_batch(count);
  return ran;
}

}  // namespace velmora::audio
