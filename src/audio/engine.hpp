#pragma once
// The real-time instrument: 88 key voices and the parts of the piano they share.
//
// Each voice owns the strings of one key. Every voice feeds one bridge, whose motion
// each key hears one block late (sympathetic resonance); one soundboard, whose
// resonators the summed strings drive; one case body; the radiation and tone filters;
// the room; and the action, whose key and damper knocks are heard through the board.
// A voice schedule decides per block which voices are worth computing, and a worker
// pool renders them on the cores given to the voices.
//
// The engine is owned by one thread at a time (the sound output's callback, or the
// caller of an offline render). Commands change it only between blocks; they never
// allocate, lock or block, and setters clamp every value instead of failing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "audio/command_ring.hpp"
#include "audio/commands.hpp"
#include "audio/pedals.hpp"
#include "audio/quality.hpp"
#include "audio/render.hpp"
#include "audio/voice_pool.hpp"
#include "audio/voice_schedule.hpp"
#include "audio/voices.hpp"
#include "core/action.hpp"
#include "core/body.hpp"
#include "core/bridge.hpp"
#include "core/bridge_load.hpp"
#include "core/hammer.hpp"
#include "core/radiation.hpp"
#include "core/room.hpp"
#include "core/soundboard.hpp"
#include "core/string.hpp"
#include "core/tone.hpp"
#include "core/unison.hpp"
#include "core/units.hpp"
#include "params/decay.hpp"
#include "params/piano_key.hpp"

namespace velmora::audio {

// Initial values of the engine's own settings.
inline constexpr float kDefaultSoundboardMixGain = 0.5f;
inline constexpr float kDefaultMasterGain = 0.25f;
inline constexpr float kDefaultLimiterThreshold = 0.9f;
inline constexpr float kDefaultVelocityCurveExponent = 1.0f;

// Dampers press fully up to this sustain pedal position and are fully lifted from
// kDampersLiftedPosition, following a smooth step in between.
inline constexpr float kDampersTouchPosition = 0.25f;
inline constexpr float kDampersLiftedPosition = 0.70f;

// 1 - (3 - 2a) a^2 with a = clamp((position - 0.25) / 0.45, 0, 1) (not-a-number gives 0):
// the damper pressure at a sustain pedal position.
float damper_pressure_for_sustain_position(float position);

class Engine {
 public:
  using Pool = VoicePool<VoiceJob>;
  // Build the voices on as many threads as help (up to the processors available).
  static constexpr std::size_t kAutomaticBuildThreads = 0;

  // The whole instrument at `sample_rate`: every key's voice from the voicing rules
  // (with the key's designed decay from `decays`, and `unison_override` strings per key
  // when given), the shared parts for the rate, the default settings, quality Full with
  // 88 voices, pedals up and a serial pool. The 88 voices are independent and are built
  // on `build_threads` threads (1: the calling thread alone); the result does not
  // depend on the thread count.
  static Engine built(core::SampleRate sample_rate, const params::Tuning& tuning,
                      std::optional<std::size_t> unison_override, const params::DecayTable& decays,
                      std::size_t build_threads = kAutomaticBuildThreads);

  Engine(Engine&&) noexcept = default;
  Engine& operator=(Engine&&) noexcept = default;
  // Copies are made on purpose only (copy()): an engine is large and has one owner.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() = default;

  // A deep copy with a serial pool: the same voices, shared parts, settings, pedals and
  // signal states, so the copy renders exactly what this engine would from here on.
  // Every voice job must be home (always so for an engine that was never spread over
  // workers); std::logic_error otherwise.
  Engine copy() const;

  // Replaces the serial pool by one with `worker_count` workers at `pace`.
  void spread_over(std::size_t worker_count, Pace pace);

  // At the start of a device callback: takes back the jobs the workers have finished;
  // when every job is home, applies up to 64 queued commands in order. Returns the
  // number applied.
  std::size_t drain_commands(CommandConsumer& consumer);

  // Applies one command at once (between blocks).
  void apply(const Command& command);

  // ---- Notes, pedals, dampers ------------------------------------------------------
  // Warps the velocity; for a key on the keyboard schedules its key thump, marks the
  // strike for the next block, holds the key and strikes its strings (una corda while
  // the soft pedal is down, both polarisations of a polarised single string).
  void note_on(int midi, float velocity);
  // Releases the key: its dampers fall to the sustain pedal's pressure (or stay up
  // when the key is sostenuto-latched), with a damper thump when strings still sound.
  void note_off(int midi);
  void set_sustain_pedal(bool down);
  // Position clamped to [0, 1] (not-a-number gives 0); then every damper settles.
  void set_sustain_pedal_position(float position);
  // Pressing latches the keys that are down; releasing clears every latch. A repeated
  // state changes nothing.
  void set_sostenuto_pedal(bool down);
  // Affects only later strikes.
  void set_soft_pedal(bool down);
  // Every key released and unlatched, its strings silenced and damped; pedals stay.
  void silence_all();
  // Every key not held or latched takes the sustain pedal's damper pressure; a damper
  // thump for each key whose dampers land on sounding strings.
  void settle_every_damper();
  // The velocity through the engine's velocity curve.
  float warped_velocity(float velocity) const;

  // ---- Settings (the effect of the engine command of the same name) ------------------
  void set_damping(float damping);
  void set_sustain(float sustain);
  void set_action_noise_gain(float gain);
  void set_phantom_gain(float gain);
  void set_duplex_gain(float gain);
  void set_damper_strength(float strength);
  void set_room_mix(float mix);
  void set_room_size(float size);
  void set_room_reverb_seconds(float seconds);
  void set_room_treble_reverb_seconds(float seconds);
  void set_room_predelay(float milliseconds);
  void set_soundboard_mode(std::size_t index, const core::SoundboardMode& mode);
  void set_soundboard_mix_gain(float gain);
  void set_master_gain(float gain);
  void set_board_load_gain(float gain);
  void set_tone_band(std::size_t index, float gain_db);
  void set_limiter_threshold(float threshold);
  void set_quality(Quality quality);
  void set_velocity_curve(float exponent);
  void set_local_coupling_gain(float gain);
  void set_key_local_coupling_gain(int midi, float gain);
  void set_global_coupling_gain(float gain);
  void set_string_damping(int midi, std::size_t string_index, float damping);
  void set_string_sustain(int midi, std::size_t string_index, float sustain);
  void set_string_inharmonicity(int midi, std::size_t string_index, float inharmonicity);
  void set_string_detune(int midi, std::size_t string_index, float cents);
  void set_string_loop_zero_mix(int midi, std::size_t string_index, float zero_mix);
  void set_string_strike_position(int midi, std::size_t string_index, float position);
  void set_string_hammer(int midi, std::size_t string_index, const core::HammerConfig& hammer);

  // ---- Lookups ---------------------------------------------------------------------
  // The voice of key `midi`, or null off the keyboard or while its job is out.
  Voice* voice_for_midi(int midi);
  const Voice* voice_for_midi(int midi) const;
  // The key's unison group, or null (also for a key without strings).
  core::UnisonGroup* unison_for_midi(int midi);
  const core::UnisonGroup* unison_for_midi(int midi) const;
  // Calls `action(string)` on string `string_index` of key `midi`; false when there
  // is no such string.
  template <class Action>
  bool with_string(int midi, std::size_t string_index, Action&& action) {
    core::UnisonGroup* group = unison_for_midi(midi);
    if (group == nullptr) return false;
    core::PluckedString* string = group->string(string_index);
    if (string == nullptr) return false;
    std::forward<Action>(action)(*string);
    return true;
  }

  // ---- Rendering -------------------------------------------------------------------
  // One block: min(len(left), len(right)) frames, at most 128, overwriting both slices
  // (whole slices are zeroed first).
  void process_stereo_chunk(std::span<float> left, std::span<float> right, RenderStage stage = RenderStage::Output);
  // Any length, in consecutive blocks of 128 frames (the last one shorter).
  void process_block_stereo(std::span<float> left, std::span<float> right);
  void process_block_stereo_until(std::span<float> left, std::span<float> right, RenderStage stage);
  // Any length, stored as the mid signal (left + right) / 2, computed in 64-bit float.
  void process_block(std::span<float> mono);

  // Takes back the jobs the workers have finished and the voices that ran beside them.
  void reclaim_voices();
  // The voice half of a block: plans, renders and mixes the voices into left and
  // right (added to what they hold) over min(len(left), len(right), 128) frames.
  void mix_voices(std::span<float> left, std::span<float> right);
  // Readies the jobs of running and evicted keys for a block of `frames` (at most 128)
  // and brings every other voice to rest; returns the run flags and their count.
  std::pair<KeyFlags, std::size_t> prepare_voices(std::size_t frames);
  // Closes the taps of the jobs that ran and are home, adds their outputs into the mix
  // in key order, and brings evicted voices to rest.
  void gather_voices(const KeyFlags& run, std::span<float> left, std::span<float> right);
  // The shared chain over min(len(left), len(right)) frames, in place.
  void radiate_and_limit(std::span<float> left, std::span<float> right);
  // The shared chain for one frame of the voice mix.
  std::pair<float, float> radiate(float left, float right);

  // One callback's load (time / buffer duration) and buffer duration, to the schedule.
  void report_load(float load, float buffer_seconds);

  // ---- Reading -----------------------------------------------------------------------
  core::SampleRate sample_rate() const { return sample_rate_hertz_; }
  const PedalState& pedals() const { return pedals_; }
  const core::ActionNoise& action() const { return action_; }
  const core::BridgeBus& bridge() const { return bridge_; }
  const core::Soundboard& soundboard() const { return soundboard_; }
  float soundboard_mix_gain() const { return soundboard_mix_gain_; }
  const core::BoardBody& body() const { return body_; }
  const core::Radiation& radiation() const { return radiation_; }
  const core::ToneCorrection& tone() const { return tone_; }
  const core::Room& room() const { return room_; }
  float master_gain() const { return master_gain_; }
  float limiter_threshold() const { return limiter_threshold_; }
  float velocity_curve_exponent() const { return velocity_curve_exponent_; }
  const VoiceSchedule& schedule() const { return schedule_; }
  const KeyFlags& fresh_strikes() const { return fresh_strikes_; }
  const VoiceSlots& voices() const { return voices_; }
  VoiceSlots& voices() { return voices_; }
  const Pool& pool() const { return pool_; }
  // Voice blocks that missed their deadline so far (the pool's late-job count).
  std::uint64_t late_voice_jobs() const { return pool_.late_jobs(); }
  // Wall-clock seconds `built` spent on the voices, and on how many threads.
  double build_seconds() const { return build_seconds_; }
  std::size_t build_threads() const { return build_threads_; }

  // Whether the engine runs the strings of several keys side by side in vector lanes
  // (on by default). The samples are the same either way; off is for comparing.
  void set_voice_lanes(bool on) { voice_lanes_ = on; }
  bool voice_lanes() const { return voice_lanes_; }

 private:
  Engine(VoiceSlots voices, core::SampleRate sample_rate);
  struct Copying {};
  Engine(const Engine& other, Copying);

  // Damper pressure for one voice; true when a damper thump is due.
  bool settle_damper(Voice& voice, float pressure);
  // The shared chain for one frame, up to `stage`.
  std::pair<float, float> radiate_to(float left, float right, RenderStage stage);

  VoiceSlots voices_;
  Pool pool_;
  core::SampleRate sample_rate_hertz_;
  PedalState pedals_{};
  core::ActionNoise action_;
  core::BridgeBus bridge_;
  core::Soundboard soundboard_;
  float soundboard_mix_gain_ = kDefaultSoundboardMixGain;
  core::BoardBody body_;
  core::Radiation radiation_;
  core::ToneCorrection tone_;
  core::Room room_;
  float master_gain_ = kDefaultMasterGain;
  float limiter_threshold_ = kDefaultLimiterThreshold;
  float velocity_curve_exponent_ = kDefaultVelocityCurveExponent;
  VoiceSchedule schedule_{Quality::Full};
  KeyFlags fresh_strikes_{};
  double build_seconds_ = 0.0;
  std::size_t build_threads_ = 1;
  bool voice_lanes_ = true;
};

}  // namespace velmora::audio
