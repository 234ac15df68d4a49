#pragma once
// The instrument rendered into memory instead of to a sound device.
//
// An offline engine is a whole `Engine` driven by direct calls: notes, pedals and
// settings change it at once, and `render` produces the mono mid signal of a fixed
// duration as fast as the processor allows. It shares every line of synthesis with the
// live instrument, so a render sounds like the live piano with the same settings; only
// the voice budget differs: every voice that asks always runs (quality Full, serial
// pool, no load feedback). Successive renders continue one another: notes ring on
// across calls.
#include <cstddef>
#include <span>
#include <vector>

#include "audio/engine.hpp"

namespace velmora::audio {

// The longest render, in seconds.
inline constexpr float kMaxOfflineSeconds = 120.0f;
// Frames handed to the engine at a time.
inline constexpr std::size_t kOfflinePieceFrames = 1024;

class OfflineEngine {
 public:
  // The engine at `sample_rate` with the tuning and designed decays, each key with
  // its own number of strings.
  static OfflineEngine with_decays(core::SampleRate sample_rate, const params::Tuning& tuning,
                                   const params::DecayTable& decays,
                                   std::size_t build_threads = Engine::kAutomaticBuildThreads);

  // A deep copy that renders exactly what this engine would from here on (one built
  // instrument can serve many renders: keep it silent and render on copies).
  OfflineEngine copy() const { return OfflineEngine(engine_.copy(), sample_rate_); }

  // ---- Playing -------------------------------------------------------------------
  void note_on(int midi, float velocity) { engine_.note_on(midi, velocity); }
  void note_off(int midi) { engine_.note_off(midi); }
  void all_notes_off() { engine_.silence_all(); }
  void set_sustain_pedal(bool down) { engine_.set_sustain_pedal(down); }
  void set_sostenuto_pedal(bool down) { engine_.set_sostenuto_pedal(down); }
  void set_soft_pedal(bool down) { engine_.set_soft_pedal(down); }

  // ---- Settings (as the engine command of the same name) -------------------------
  void set_string_damping(int midi, std::size_t string_index, float damping) {
    engine_.set_string_damping(midi, string_index, damping);
  }
  void set_string_sustain(int midi, std::size_t string_index, float sustain) {
    engine_.set_string_sustain(midi, string_index, sustain);
  }
  void set_string_inharmonicity(int midi, std::size_t string_index, float inharmonicity) {
    engine_.set_string_inharmonicity(midi, string_index, inharmonicity);
  }
  void set_string_detune(int midi, std::size_t string_index, float cents) {
    engine_.set_string_detune(midi, string_index, cents);
  }
  void set_string_loop_zero_mix(int midi, std::size_t string_index, float zero_mix) {
    engine_.set_string_loop_zero_mix(midi, string_index, zero_mix);
  }
  void set_string_strike_position(int midi, std::size_t string_index, float position) {
    engine_.set_string_strike_position(midi, string_index, position);
  }
  void set_string_hammer(int midi, std::size_t string_index, const core::HammerConfig& hammer) {
    engine_.set_string_hammer(midi, string_index, hammer);
  }
  void set_soundboard_mode(std::size_t index, const core::SoundboardMode& mode) {
    engine_.set_soundboard_mode(index, mode);
  }
  void set_soundboard_mix_gain(float gain) { engine_.set_soundboard_mix_gain(gain); }
  void set_action_noise_gain(float gain) { engine_.set_action_noise_gain(gain); }
  void set_phantom_gain(float gain) { engine_.set_phantom_gain(gain); }
  void set_duplex_gain(float gain) { engine_.set_duplex_gain(gain); }
  void set_damper_strength(float strength) { engine_.set_damper_strength(strength); }
  void set_room_size(float size) { engine_.set_room_size(size); }
  void set_room_reverb_seconds(float seconds) { engine_.set_room_reverb_seconds(seconds); }
  void set_room_treble_reverb_seconds(float seconds) { engine_.set_room_treble_reverb_seconds(seconds); }
  void set_room_predelay(float milliseconds) { engine_.set_room_predelay(milliseconds); }
  void set_room_mix(float mix) { engine_.set_room_mix(mix); }
  void set_limiter_threshold(float threshold) { engine_.set_limiter_threshold(threshold); }
  void set_tone_band(std::size_t index, float gain_db) { engine_.set_tone_band(index, gain_db); }
  void set_board_load_gain(float gain) { engine_.set_board_load_gain(gain); }
  void set_master_gain(float gain) { engine_.set_master_gain(gain); }
  void set_velocity_curve(float exponent) { engine_.set_velocity_curve(exponent); }
  void set_local_coupling_gain(float gain) { engine_.set_local_coupling_gain(gain); }
  void set_key_local_coupling_gain(int midi, float gain) { engine_.set_key_local_coupling_gain(midi, gain); }
  void set_global_coupling_gain(float gain) { engine_.set_global_coupling_gain(gain); }

  // ---- Rendering -----------------------------------------------------------------
  // clamp(seconds, 0, 120) of mono samples (not-a-number and infinities give none),
  // continuing from the previous render.
  std::vector<float> render(float seconds);
  // Fills the buffer with the next samples, in pieces of 1024 frames.
  void render_into(std::span<float> buffer);
  // The number of frames `render(seconds)` produces.
  std::size_t frames_for(float seconds) const;

  core::SampleRate sample_rate() const { return sample_rate_; }
  const Engine& engine() const { return engine_; }
  Engine& engine() { return engine_; }

 private:
  OfflineEngine(Engine engine, core::SampleRate sample_rate) : engine_(std::move(engine)), sample_rate_(sample_rate) {}

  Engine engine_;
  core::SampleRate sample_rate_;
};

}  // namespace velmora::audio
