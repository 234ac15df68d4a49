#pragma once
// The voice of one piano key and the job that renders it for one block.
//
// A key's voice owns the key's strings (a unison group of one to three strings on a
// shared bridge point), the two small stages that follow them (phantom partials from
// the strings' tension modulation, and the ringing duplex segment beyond the
// bridge), the key's output level and its place in the stereo image. A `VoiceJob`
// wraps one voice with what a block needs: the number of frames, whether the voice is
// fading out, its window onto the shared bridge and a 128-sample output buffer. Jobs
// are boxed; a box moves between its slot in the engine and the worker that renders
// it, so exactly one thread touches a voice at a time.
#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>

#include "audio/voice_schedule.hpp"
#include "core/bridge_tap.hpp"
#include "core/duplex.hpp"
#include "core/error.hpp"
#include "core/key_output_lanes.hpp"
#include "core/limits.hpp"
#include "core/phantom.hpp"
#include "core/unison.hpp"
#include "core/unison_lanes.hpp"
#include "core/units.hpp"
#include "params/decay.hpp"
#include "params/piano_key.hpp"

namespace velmora::audio {

// Silence threshold of a string's envelope (about -80 dB).
inline constexpr float kSilentEnvelope = 1e-4f;

struct Voice {
  // The key's strings; empty when they could not be built (the key then stays silent
  // and every per-string command for it is ignored).
  std::optional<core::UnisonGroup> strings;
  float level = 1.0f;
  core::PhantomPartials phantom;
  core::DuplexResonance duplex;
  // +0.5 for the lowest key, 0 in the middle, -0.5 for the highest.
  float pan = 0.0f;
  bool held = false;
  bool sostenuto_latched = false;
  // Strings silenced and filters cleared by the render path; cleared when it runs.
  bool at_rest = false;
};

struct VoiceJob;

// The voices packed beside one job for a block, to run with it side by side in vector
// lanes (`pack_lanes`). While they travel with it their slots stay empty. A copy of a
// job carries none of them.
struct LaneCompanions {
  std::array<std::unique_ptr<VoiceJob>, core::UnisonLanes::kLanes - 1> jobs;
  std::size_t count = 0;

  LaneCompanions() = default;
  LaneCompanions(const LaneCompanions&) {}
  LaneCompanions& operator=(const LaneCompanions&) = delete;
  LaneCompanions(LaneCompanions&&) noexcept;
  LaneCompanions& operator=(LaneCompanions&&) noexcept;
  ~LaneCompanions();
};

struct VoiceJob {
  Voice voice;
  std::size_t key = 0;  // key index, 0..87
  // The voice is being faded out over this block (it was dropped by the schedule).
  bool fading = false;
  // Frames to render in the current block, at most 128.
  std::size_t frames = 0;
  core::BridgeTap tap;
  std::array<float, kBlockFrames> out{};
  LaneCompanions companions;

  // Renders `frames` samples of the voice into `out` against the bridge tap: the
  // unison group's signal through phantom partials and duplex resonance, times the
  // key's level, times a linear fade reaching 0 on the last frame when fading. A voice
  // without strings writes 128 zeros. With companions, renders theirs too, the strings
  // side by side in lanes; every voice gets exactly what it would get alone.
  void run();
  // `run` for this voice alone.
  void run_alone();
  // The second half of `run`: the group's signal, already in `out`, through phantom
  // partials and duplex resonance, times the level and the fade.
  void finish();
};

struct VoiceSlots {
  // One boxed job per key index; a slot is empty only while its job is with a worker.
  std::array<std::unique_ptr<VoiceJob>, kKeyCount> slots;
};

// What building one key's voice needs.
struct VoiceBuild {
  core::SampleRate sample_rate = 48000.0f;
  params::Tuning tuning{};
  // Strings per key for every key (1 to 3), instead of each key's own count.
  std::optional<std::size_t> unison_override;
  // The key's designed decay, when the decay table has one.
  std::optional<params::KeyDecay> decay;
};

// Packs the flagged voices whose strings fit in lanes (core/unison_lanes.hpp) into jobs
// of up to `per_job` voices of one string count, in key order: the first of each keeps
// its flag and its slot and carries the others, whose flags are cleared and whose
// slots are emptied. Returns how many voices were packed into another's job.
std::size_t pack_lanes(VoiceSlots& voices, KeyFlags& run, std::size_t per_job);
// Puts every companion carried by a job in a slot back into its own slot.
void unpack_lanes(VoiceSlots& voices);

// The voice of key index `key_index` (0..87): its strings from the voicing rules
// (string configuration, unison count or the override, unison spread, designed decay),
// its level, phantom partials, duplex resonance and pan. Not held, not latched, not
// at rest.
Voice voice_for_key(std::size_t key_index, const VoiceBuild& build);

// The strings of key index `key_index` exactly as voice_for_key builds them, or why
// they cannot be built (the voice then has none and the key stays silent).
std::expected<core::UnisonGroup, core::ParamError> strings_for_key(std::size_t key_index, const VoiceBuild& build);

}  // namespace velmora::audio
