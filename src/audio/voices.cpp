/*
 * Builds each key's voice from the voicing and level rules and renders one block of it, either
 * alone or side by side in vector lanes with other voices. pack_lanes moves suitable jobs out of
 * their slots into a leader job's LaneCompanions and clears their run flags. The leader's run()
 * then renders itself and every companion. unpack_lanes must run afterwards so each companion
 * returns to the slot named by its key. When a lane stage declines, run falls back to the
 * per-voice path, so each voice still gets the same samples.
 */
#include "audio/voices.hpp"

#include <algorithm>

#include "audio/render.hpp"
#include "params/level.hpp"
#include "params/voicing.hpp"

namespace velmora::audio {

namespace {

// The index is clamped to the last key, so any index past the end yields the highest key. The
// clamped index plus kLowestMidi is what from_midi receives.
params::PianoKey key_at(std::size_t key_index) {
  return *params::PianoKey::from_midi(static_cast<int>(std::min(key_index, kKeyCount - 1)) + kLowestMidi);
}

std::expected<core::UnisonGroup, core::ParamError> strings_of(params::PianoKey key, const core::StringConfig& config,
                                                              const VoiceBuild& build) {
  // When the override is set, it replaces the per-key unison count for every key.
  const std::size_t count = build.unison_override ? *build.unison_override : params::unison_count_for_key(key);
  const float spread = params::unison::unison_spread_cents_for_key(key, build.tuning);
  // The spread is in cents and depends on the key and tuning. A failure from tuned_unison passes
  // through unchanged as the ParamError.
  return core::tuned_unison(count, config, build.sample_rate, key.key_index(), spread);
}

}  // namespace

std::expected<core::UnisonGroup, core::ParamError> strings_for_key(std::size_t key_index, const VoiceBuild& build) {
  const params::PianoKey key = key_at(key_index);
  // The config is built from the same inputs voice_for_key uses, so these strings match the
  // voice's strings.
  return strings_of(key, params::config_for_key(key, build.tuning, build.sample_rate, build.decay), build);
}

Voice voice_for_key(std::size_t key_index, const VoiceBuild& build) {
  const params::PianoKey key = key_at(key_index);
  const core::StringConfig config = params::config_for_key(key, build.tuning, build.sample_rate, build.decay);

  std::optional<core::UnisonGroup> strings;
  // A failed build leaves strings empty but still yields a full voice. run_alone then writes
  // silence for it.
  if (auto group = strings_of(key, config, build)) strings = std::move(*group);

  // The duplex segment takes the strings' inharmonicity and is pitched at the config's frequency,
  // so it follows the key's own tuning.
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

LaneCompanions::LaneCompanions(LaneCompanions&&) noexcept = default;
LaneCompanions& LaneCompanions::operator=(LaneCompanions&&) noexcept = default;
LaneCompanions::~LaneCompanions() = default;

void VoiceJob::run() {
  // carried counts only the companions; zero means this job renders by itself.
  const std::size_t carried = companions.count;
  if (carried == 0) {
    run_alone();
    return;
  }
  // Lane 0 is this job and lane i+1 is companion i, so keys[i], outputs[i] and jobs[i] always
  // describe the same voice.
  std::array<core::LaneKey, core::UnisonLanes::kLanes> keys{};
  std::array<VoiceJob*, core::UnisonLanes::kLanes> jobs{};
  jobs[0] = this;
  for (std::size_t i = 0; i < carried; ++i) jobs[i + 1] = companions.jobs[i].get();
  for (std::size_t i = 0; i <= carried; ++i) {
    VoiceJob& job = *jobs[i];
    // A voice without strings gets a default LaneKey, which leaves its lane empty.
    keys[i] = job.voice.strings ? core::LaneKey{.group = &*job.voice.strings, .tap = &job.tap, .out = job.out.data()}
                                : core::LaneKey{};
  }
  // The packer gives every voice of a job the same frame count.
  if (core::UnisonLanes::process(std::span(keys).first(carried + 1), std::min(frames, kBlockFrames))) {
    // Phantom partials, duplex, level and fade in lanes too.
    std::array<core::KeyOutput, core::KeyOutputLanes::kLanes> outputs{};
    // The strings are already rendered into each out buffer, so the output stage runs on those
    // signals.
    for (std::size_t i = 0; i <= carried; ++i) {
      VoiceJob& job = *jobs[i];
      job.voice.at_rest = false;
      outputs[i] = core::KeyOutput{.phantom = &job.voice.phantom,
                                   .duplex = &job.voice.duplex,
                                   .signal = job.out.data(),
                                   .level = job.voice.level,
                                   .fading = job.fading};
    }
    // If the output lanes decline, finish applies the same stage to each voice one at a time.
    if (!core::KeyOutputLanes::process(std::span(outputs).first(carried + 1), frames)) {
      for (std::size_t i = 0; i <= carried; ++i) jobs[i]->finish();
    }
    return;
  }
  // If the string lanes decline, nothing was rendered, so every voice runs its full path alone.
  for (std::size_t i = 0; i <= carried; ++i) jobs[i]->run_alone();
}

void VoiceJob::run_alone() {
  // The whole buffer is zeroed, not just the first frames samples.
  if (!voice.strings) {
    out.fill(0.0f);
    return;
  }
  core::UnisonGroup& group = *voice.strings;
  // frames is clamped to the buffer length.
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
  // The gain is computed over frames, not n. With frames = 4 the gains are 0.75, 0.5, 0.25 and 0.
  // The max with 1 keeps the division defined when frames is 0.
  for (std::size_t i = 0; i < n; ++i) {
    const float g = 1.0f - static_cast<float>(i + 1) / span;
    out[i] = voice.duplex.process(voice.phantom.process(out[i])) * level * g;
  }
}

std::size_t pack_lanes(VoiceSlots& voices, KeyFlags& run, std::size_t per_job) {
  // room counts the leader as well. With one lane or fewer there is nothing to pair, so nothing is
  // packed.
  const std::size_t room = std::min(per_job, core::UnisonLanes::kLanes);
  if (room <= 1) return 0;
  // The job now filling for each string count.
  std::array<VoiceJob*, kMaxStringsPerKey + 1> filling{};
  std::size_t packed = 0;
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    if (!run[key] || !voices.slots[key]) continue;
    VoiceJob& job = *voices.slots[key];
    // These are skipped: jobs already carrying companions, jobs without strings, and jobs whose
    // group the lanes cannot take.
    if (job.companions.count > 0 || !job.voice.strings || !core::UnisonLanes::fits(*job.voice.strings)) continue;
    const std::size_t count = job.voice.strings->count();
    if (count > kMaxStringsPerKey) continue;
    VoiceJob* const leader = filling[count];
    // A new leader starts when there is none, when the leader is full, or when its frame count
    // differs. With room 4, the leader takes companions until it holds 3, and the next candidate
    // becomes a new leader.
    if (leader == nullptr || leader->companions.count + 1 >= room || leader->frames != job.frames) {
      filling[count] = &job;
      continue;
    }
    // The box leaves its slot, leaving it empty. The run flag is cleared because the leader
    // renders this voice.
    leader->companions.jobs[leader->companions.count++] = std::move(voices.slots[key]);
    run[key] = false;
    ++packed;
  }
  return packed;
}

void unpack_lanes(VoiceSlots& voices) {
  // Only leaders have companions, and the slots being refilled are exactly the ones pack_lanes
  // emptied.
  for (const auto& slot : voices.slots) {
    if (!slot || slot->companions.count == 0) continue;
    LaneCompanions& carried = slot->companions;
    for (std::size_t i = 0; i < carried.count; ++i) {
      std::unique_ptr<VoiceJob>& companion = carried.jobs[i];
      const std::size_t key = companion->key;
      // The reset runs in every case, so a companion whose key is out of range is destroyed rather
      // than restored.
      if (key < kKeyCount) voices.slots[key] = std::move(companion);
      companion.reset();
    }
    carried.count = 0;
  }
}

}  // namespace velmora::audio
