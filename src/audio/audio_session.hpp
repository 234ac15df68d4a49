#pragma once
// The control thread's handle on the running sound.
//
// An `AudioSession` opens the default output device, runs an engine in its callback
// (audio/stream.hpp), carries commands to it and keeps callback timings. Every setting
// sent is recorded in a settings log before it goes into the command ring (a full ring
// drops the command; the log still has it). When the device fails or the default device
// changes, `recover_if_needed` rebuilds the stream from scratch, with a new engine and
// ring, and replays the logged settings in the order they were last sent, a ring's worth
// per call; the timer and the log survive rebuilds, sounding notes do not.
//
// Two things go beyond the simple rule "start the new stream, then drop the old one":
//   - a stream that failed is closed before its replacement is opened, since many devices
//     take one client at a time and the failed stream would keep the new one out forever
//     (a default device that merely changed keeps playing until the new one starts);
//   - a setting sent while older values still wait for replay takes the place of the
//     waiting one for the same setting, so that the engine ends with the newest value.
//
// `send_queued` uses the replay queue for settings sent in bulk (an instrument loaded at
// start-up): sent through `send`, all but the first ring's worth would be dropped.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/command_ring.hpp"
#include "audio/commands.hpp"
#include "audio/error.hpp"
#include "audio/output.hpp"
#include "audio/recovery.hpp"
#include "audio/stream.hpp"
#include "audio/timing.hpp"
#include "audio/voice_cores.hpp"
#include "core/bridge_load.hpp"
#include "core/hammer.hpp"
#include "core/units.hpp"
#include "params/decay.hpp"
#include "params/piano_key.hpp"

namespace velmora::audio {

// How a session plays, beyond the engine it runs.
struct SessionOptions {
  OutputRequest output{};
  // The monotonic clock of the device checks (tests give their own).
  std::function<std::chrono::steady_clock::time_point()> now;
  // Print the start line ("audio: 48000 Hz, ...") on standard error.
  bool announce = true;
};

class AudioSession {
 public:
  using Clock = std::chrono::steady_clock;
  using Options = SessionOptions;

  // Opens the default output device with an engine for its rate, the tuning, the decay
  // table and the voice cores; then prints the start line.
  static std::expected<AudioSession, AudioError> start_with_decays(const params::Tuning& tuning,
                                                                   const params::DecayTable& decays, VoiceCores cores,
                                                                   Options options = {});

  AudioSession(AudioSession&&) noexcept = default;
  AudioSession& operator=(AudioSession&&) noexcept = default;
  AudioSession(const AudioSession&) = delete;
  AudioSession& operator=(const AudioSession&) = delete;
  ~AudioSession() = default;

  // Records a setting in the log, then pushes the command into the ring; false when the
  // ring was full and the command was dropped.
  bool send(const Command& command);
  // Records a setting in the log like `send`, but never drops it: it goes in line behind
  // every command still waiting for replay, and what the ring cannot take now waits there
  // for the next checks (a ring's worth each). A whole instrument's settings, many rings'
  // worth, all reach the engine this way, in the order sent.
  void send_queued(const Command& command);

  // Feeds waiting replay; then rebuilds when the stream failed or the default device
  // changed.
  std::expected<Recovery, AudioError> recover_if_needed();
  // A new stream, engine and ring; the settings are queued for replay. On failure
  // nothing changes but a failed stream, which is closed (the next check tries again).
  std::expected<void, AudioError> rebuild();
  // Pushes waiting replay commands while the ring has room.
  void feed_replay();

  core::SampleRate sample_rate() const { return sample_rate_; }
  VoiceCores voice_cores() const { return recovery_.cores; }
  TimingReport timing_report() const { return timer_->report(); }
  const output::StreamShape& shape() const { return shape_; }
  const std::optional<std::string>& device_name() const { return recovery_.device_name; }
  const SettingsLog& settings() const { return recovery_.settings; }
  std::size_t replay_waiting() const { return recovery_.replay.size(); }
  // Every command sent so far, whether the ring took it or not.
  std::uint64_t commands_sent() const { return sent_; }
  bool has_stream() const { return stream_ != nullptr; }
  // "audio: 48000 Hz, 128-frame periods, 8.0 ms output latency, device default"
  std::string describe() const;

  // ---- One wrapper per command ------------------------------------------------------
  bool note_on(std::uint8_t midi, float velocity) { return send(Command::NoteOn{midi, velocity}); }
  bool note_off(std::uint8_t midi) { return send(Command::NoteOff{midi}); }
  bool all_notes_off() { return send(Command::AllNotesOff{}); }
  bool set_damping(float damping) { return send(Command::SetDamping{damping}); }
  bool set_sustain(float sustain) { return send(Command::SetSustain{sustain}); }
  bool set_sustain_pedal(bool down) { return send(Command::SustainPedal{down}); }
  bool set_sustain_pedal_position(float position) { return send(Command::SustainPedalPosition{position}); }
  bool set_sostenuto_pedal(bool down) { return send(Command::SostenutoPedal{down}); }
  bool set_soft_pedal(bool down) { return send(Command::SoftPedal{down}); }
  bool set_action_noise_gain(float gain) { return send(Command::SetActionNoiseGain{gain}); }
  bool set_phantom_gain(float gain) { return send(Command::SetPhantomGain{gain}); }
  bool set_duplex_gain(float gain) { return send(Command::SetDuplexGain{gain}); }
  bool set_damper_strength(float strength) { return send(Command::SetDamperStrength{strength}); }
  bool set_room_mix(float mix) { return send(Command::SetRoomMix{mix}); }
  bool set_room_size(float size) { return send(Command::SetRoomSize{size}); }
  bool set_room_reverb_seconds(float seconds) { return send(Command::SetRoomReverbSeconds{seconds}); }
  bool set_room_treble_reverb_seconds(float seconds) { return send(Command::SetRoomTrebleReverbSeconds{seconds}); }
  bool set_room_predelay(float milliseconds) { return send(Command::SetRoomPredelay{milliseconds}); }
  bool set_soundboard_mode(std::size_t index, const core::SoundboardMode& mode) {
    return send(Command::SetSoundboardMode{index, mode});
  }
  bool set_soundboard_mix_gain(float gain) { return send(Command::SetSoundboardMixGain{gain}); }
  bool set_master_gain(float gain) { return send(Command::SetMasterGain{gain}); }
  bool set_board_load_gain(float gain) { return send(Command::SetBoardLoadGain{gain}); }
  bool set_tone_band(std::size_t index, float gain_db) { return send(Command::SetToneBand{index, gain_db}); }
  bool set_limiter_threshold(float threshold) { return send(Command::SetLimiterThreshold{threshold}); }
  bool set_quality(Quality quality) { return send(Command::SetQuality{quality}); }
  bool set_velocity_curve(float exponent) { return send(Command::SetVelocityCurve{exponent}); }
  bool set_local_coupling_gain(float gain) { return send(Command::SetLocalCouplingGain{gain}); }
  bool set_key_local_coupling_gain(std::uint8_t midi, float gain) {
    return send(Command::SetKeyLocalCouplingGain{midi, gain});
  }
  bool set_global_coupling_gain(float gain) { return send(Command::SetGlobalCouplingGain{gain}); }
  bool set_string_damping(std::uint8_t midi, std::uint8_t string_index, float damping) {
    return send(Command::SetStringDamping{midi, string_index, damping});
  }
  bool set_string_sustain(std::uint8_t midi, std::uint8_t string_index, float sustain) {
    return send(Command::SetStringSustain{midi, string_index, sustain});
  }
  bool set_string_inharmonicity(std::uint8_t midi, std::uint8_t string_index, float inharmonicity) {
    return send(Command::SetStringInharmonicity{midi, string_index, inharmonicity});
  }
  bool set_string_detune(std::uint8_t midi, std::uint8_t string_index, float cents) {
    return send(Command::SetStringDetune{midi, string_index, cents});
  }
  bool set_string_loop_zero_mix(std::uint8_t midi, std::uint8_t string_index, float zero_mix) {
    return send(Command::SetStringLoopZeroMix{midi, string_index, zero_mix});
  }
  bool set_string_strike_position(std::uint8_t midi, std::uint8_t string_index, float position) {
    return send(Command::SetStringStrikePosition{midi, string_index, position});
  }
  bool set_string_hammer(std::uint8_t midi, std::uint8_t string_index, const core::HammerConfig& hammer) {
    return send(Command::SetStringHammer{midi, string_index, hammer});
  }

 private:
  AudioSession(RecoveryState recovery, StartedStream started, std::shared_ptr<CallbackTimer> timer, Options options);

  output::OutputHost& host() const;
  Clock::time_point now() const { return now_ ? now_() : Clock::now(); }
  void take(StartedStream started);

  RecoveryState recovery_;
  std::unique_ptr<output::OutputStream> stream_;
  CommandProducer producer_;
  std::shared_ptr<CallbackTimer> timer_;
  core::SampleRate sample_rate_;
  output::StreamShape shape_;
  OutputRequest request_;
  std::function<Clock::time_point()> now_;
  std::uint64_t sent_ = 0;
};

}  // namespace velmora::audio
