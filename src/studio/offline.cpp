/*
 * Copies an instrument file into an offline engine by replaying the same studio commands the live
 * engine receives. `offline_engine` builds the voices from the file's decay table and then calls
 * `apply_instrument`. `apply_instrument` derives the full command list from a fresh `LiveState`
 * and feeds each command through `apply_offline`, which maps each command type onto one engine
 * setter. Only the room mix is filtered, and only when the file leaves it unset; `SetQuality` maps
 * to nothing. No command rebuilds voices, so the engine given to `apply_instrument` must already
 * be built for the same decay table, tuning and rate.
 */
#include "studio/offline.hpp"

#include <optional>

#include "studio/decay.hpp"
#include "studio/live.hpp"

namespace velmora::studio {
namespace {

using C = live::StudioCommand;

// Merges the lambdas below into one callable with an `operator()` per command type; as an
// aggregate it is deduced from its braced initialisers without a deduction guide in C++20.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

void apply_offline(audio::OfflineEngine& engine, const live::StudioCommand& command) {
  // Each lambda forwards the command's fields to the matching engine setter unchanged; no value is
  // clamped or checked here.
  command.visit(Overloaded{
      [&](const C::NoteOn& c) { engine.note_on(c.midi, c.velocity); },
      [&](const C::NoteOff& c) { engine.note_off(c.midi); },
      [&](const C::AllNotesOff&) { engine.all_notes_off(); },
      [&](const C::SustainPedal& c) { engine.set_sustain_pedal(c.down); },
      [&](const C::SostenutoPedal& c) { engine.set_sostenuto_pedal(c.down); },
      [&](const C::SoftPedal& c) { engine.set_soft_pedal(c.down); },
      [&](const C::SetStringDamping& c) { engine.set_string_damping(c.midi, c.string_index, c.damping); },
      [&](const C::SetStringSustain& c) { engine.set_string_sustain(c.midi, c.string_index, c.sustain); },
      [&](const C::SetStringInharmonicity& c) {
        engine.set_string_inharmonicity(c.midi, c.string_index, c.inharmonicity);
      },
      [&](const C::SetStringDetune& c) { engine.set_string_detune(c.midi, c.string_index, c.cents); },
      [&](const C::SetStringLoopZeroMix& c) { engine.set_string_loop_zero_mix(c.midi, c.string_index, c.zero_mix); },
      [&](const C::SetStringStrikePosition& c) {
        engine.set_string_strike_position(c.midi, c.string_index, c.position);
      },
      [&](const C::SetStringHammer& c) { engine.set_string_hammer(c.midi, c.string_index, c.hammer); },
      [&](const C::SetSoundboardMode& c) { engine.set_soundboard_mode(c.index, c.mode); },
      [&](const C::SetSoundboardMixGain& c) { engine.set_soundboard_mix_gain(c.gain); },
      [&](const C::SetActionNoiseGain& c) { engine.set_action_noise_gain(c.gain); },
      [&](const C::SetPhantomGain& c) { engine.set_phantom_gain(c.gain); },
      [&](const C::SetDuplexGain& c) { engine.set_duplex_gain(c.gain); },
      [&](const C::SetDamperStrength& c) { engine.set_damper_strength(c.strength); },
      [&](const C::SetRoomSize& c) { engine.set_room_size(c.size); },
      [&](const C::SetRoomReverbSeconds& c) { engine.set_room_reverb_seconds(c.seconds); },
      [&](const C::SetRoomTrebleReverbSeconds& c) { engine.set_room_treble_reverb_seconds(c.seconds); },
      [&](const C::SetRoomPredelay& c) { engine.set_room_predelay(c.milliseconds); },
      [&](const C::SetRoomMix& c) { engine.set_room_mix(c.mix); },
      [&](const C::SetLimiterThreshold& c) { engine.set_limiter_threshold(c.threshold); },
      [&](const C::SetToneBand& c) { engine.set_tone_band(c.index, c.gain_db); },
      [&](const C::SetBoardLoadGain& c) { engine.set_board_load_gain(c.gain); },
      [&](const C::SetMasterGain& c) { engine.set_master_gain(c.gain); },
      // An offline render always runs every voice that asks.
      [&](const C::SetQuality&) {},
      [&](const C::SetVelocityCurve& c) { engine.set_velocity_curve(c.exponent); },
      [&](const C::SetLocalCouplingGain& c) { engine.set_local_coupling_gain(c.gain); },
      [&](const C::SetKeyLocalCouplingGain& c) { engine.set_key_local_coupling_gain(c.midi, c.gain); },
      [&](const C::SetGlobalCouplingGain& c) { engine.set_global_coupling_gain(c.gain); },
  });
}

audio::OfflineEngine offline_engine(const PianoFile& file, const params::Tuning& tuning,
                                    core::SampleRate sample_rate, std::size_t build_threads) {
  // Building the voices from the decay table is the expensive step; `build_threads` only spreads
  // that work across threads.
  audio::OfflineEngine engine =
      audio::OfflineEngine::with_decays(sample_rate, tuning, decay_table(file), build_threads);
  apply_instrument(engine, file, tuning, sample_rate);
  return engine;
}

void apply_instrument(audio::OfflineEngine& engine, const PianoFile& file, const params::Tuning& tuning,
                      core::SampleRate sample_rate) {
  // No path is passed because only the state's command list is used here.
  const LiveState state = LiveState::from_file(file, std::nullopt, tuning, sample_rate);
  // Without a room mix in the file, the offline engine keeps its own.
  const bool file_has_room_mix = file.instrument.room_mix.has_value();
  for (const live::StudioCommand& command : state.commands()) {
    if (command.holds<C::SetRoomMix>() && !file_has_room_mix) continue;
    apply_offline(engine, command);
  }
}

}  // namespace velmora::studio
