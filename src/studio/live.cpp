/*
 * LiveState keeps the studio's copy of the playing piano: resolved per-string values, the
 * soundboard modes, the instrument settings, the bridge and per-key coupling gains and the tone
 * bands, all filled once by from_file through resolve. apply visits one Edit with the Overloaded
 * visitor, clamps the value with range_of, stores it as a float and builds the engine command from
 * the stored field, so the engine and the state hold the same number. commands() replays the whole
 * state in a fixed order, and to_piano_file writes it back as a full file. Both set_string and
 * commands() consult designed_, built from the decay blocks, before touching a key's loss values.
 */
#include "studio/live.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "studio/decay.hpp"
#include "studio/snapshot.hpp"

namespace velmora::studio {
namespace {

using live::StudioCommand;

// The command that carries the parameter's current value on this string.
StudioCommand string_command(const ResolvedString& s, StringParameter parameter) {
  // Each of the first six parameters has its own command carrying only that stored value. The five
  // hammer parameters break out of the switch to the single SetStringHammer below, which carries
  // the whole hammer, so editing any one hammer value resends all five.
  switch (parameter) {
    case StringParameter::Damping:
      return StudioCommand::SetStringDamping{s.midi, s.string_index, s.damping};
    case StringParameter::Sustain:
      return StudioCommand::SetStringSustain{s.midi, s.string_index, s.sustain};
    case StringParameter::Inharmonicity:
      return StudioCommand::SetStringInharmonicity{s.midi, s.string_index, s.inharmonicity};
    case StringParameter::DetuneCents:
      return StudioCommand::SetStringDetune{s.midi, s.string_index, s.detune_cents};
    case StringParameter::LoopZeroMix:
      return StudioCommand::SetStringLoopZeroMix{s.midi, s.string_index, s.loop_zero_mix};
    case StringParameter::StrikePosition:
      return StudioCommand::SetStringStrikePosition{s.midi, s.string_index, s.strike_position};
    case StringParameter::HammerContactExponent:
    case StringParameter::HammerStiffness:
    case StringParameter::HammerMass:
    case StringParameter::HammerStringImpedance:
    case StringParameter::HammerHysteresisSeconds:
      break;
  }
  return StudioCommand::SetStringHammer{s.midi, s.string_index, s.hammer};
}

// Returns a reference so that an edit writes straight into the stored mode. A value outside the
// three enumerators reaches the final return and is treated as the frequency.
float& field_of(core::SoundboardMode& mode, ModeParameter parameter) {
  switch (parameter) {
    case ModeParameter::FrequencyHz:
      return mode.frequency_hz;
    case ModeParameter::DecaySeconds:
      return mode.decay_seconds;
    case ModeParameter::Gain:
      return mode.gain;
  }
  return mode.frequency_hz;
}

// The seven commands of one string, in the order they are sent; the hammer's first
// parameter stands for the one command that carries the whole hammer.
constexpr std::array<StringParameter, 7> kStringCommandOrder = {
    StringParameter::Damping,     StringParameter::Sustain,        StringParameter::Inharmonicity,
    StringParameter::DetuneCents, StringParameter::LoopZeroMix,    StringParameter::StrikePosition,
    StringParameter::HammerContactExponent,
};

// The order in which the instrument-wide settings are sent.
constexpr std::array<InstrumentParameter, 14> kCommandOrder = {
    InstrumentParameter::RoomMix,
    InstrumentParameter::RoomSize,
    InstrumentParameter::RoomReverbSeconds,
    InstrumentParameter::RoomTrebleReverbSeconds,
    InstrumentParameter::RoomPredelayMilliseconds,
    InstrumentParameter::SoundboardMixGain,
    InstrumentParameter::ActionNoiseGain,
    InstrumentParameter::PhantomGain,
    InstrumentParameter::DuplexGain,
    InstrumentParameter::DamperStrength,
    InstrumentParameter::BoardLoadGain,
    InstrumentParameter::VelocityCurveExponent,
    InstrumentParameter::MasterGain,
    InstrumentParameter::LimiterThreshold,
};

// Merges the lambdas in apply into one visitor for std::visit, one lambda per Edit alternative;
// aggregate initialisation deduces the lambda types.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

// A value outside the four choices falls through to Automatic.
audio::Quality quality_of(QualityChoice choice) {
  switch (choice) {
    case QualityChoice::Automatic:
      return audio::Quality::Automatic;
    case QualityChoice::Full:
      return audio::Quality::Full;
    case QualityChoice::Balanced:
      return audio::Quality::Balanced;
    case QualityChoice::Light:
      return audio::Quality::Light;
  }
  return audio::Quality::Automatic;
}

// BoardLoadGain breaks out to the final return, as does any value outside the enumerators, so both
// yield SetBoardLoadGain.
StudioCommand instrument_command(InstrumentParameter parameter, float value) {
  switch (parameter) {
    case InstrumentParameter::SoundboardMixGain:
      return StudioCommand::SetSoundboardMixGain{value};
    case InstrumentParameter::MasterGain:
      return StudioCommand::SetMasterGain{value};
    case InstrumentParameter::VelocityCurveExponent:
      return StudioCommand::SetVelocityCurve{value};
    case InstrumentParameter::RoomMix:
      return StudioCommand::SetRoomMix{value};
    case InstrumentParameter::ActionNoiseGain:
      return StudioCommand::SetActionNoiseGain{value};
    case InstrumentParameter::PhantomGain:
      return StudioCommand::SetPhantomGain{value};
    case InstrumentParameter::DuplexGain:
      return StudioCommand::SetDuplexGain{value};
    case InstrumentParameter::DamperStrength:
      return StudioCommand::SetDamperStrength{value};
    case InstrumentParameter::RoomSize:
      return StudioCommand::SetRoomSize{value};
    case InstrumentParameter::RoomReverbSeconds:
      return StudioCommand::SetRoomReverbSeconds{value};
    case InstrumentParameter::RoomTrebleReverbSeconds:
      return StudioCommand::SetRoomTrebleReverbSeconds{value};
    case InstrumentParameter::RoomPredelayMilliseconds:
      return StudioCommand::SetRoomPredelay{value};
    case InstrumentParameter::LimiterThreshold:
      return StudioCommand::SetLimiterThreshold{value};
    case InstrumentParameter::BoardLoadGain:
      break;
  }
  return StudioCommand::SetBoardLoadGain{value};
}

// The private default constructor makes this the only way to build a state. designed_ is computed
// from the copied decay blocks, so the table and the blocks that to_piano_file saves always agree.
LiveState LiveState::from_file(const PianoFile& file, std::optional<std::filesystem::path> path,
                               const params::Tuning& tuning, core::SampleRate sample_rate) {
  ResolvedPiano resolved = resolve(file, tuning, sample_rate);
  LiveState state;
  state.strings_ = std::move(resolved.strings);
  state.modes_ = resolved.soundboard_modes;
  state.instrument_ = resolved.instrument;
  state.local_coupling_gain_ = resolved.local_coupling_gain;
  state.global_coupling_gain_ = resolved.global_coupling_gain;
  state.key_local_coupling_gains_ = std::move(resolved.key_local_coupling_gains);
  state.tone_correction_db_ = resolved.tone_correction_db;
  state.name_ = file.name;
  state.path_ = std::move(path);
  state.groups_ = file.groups;
  state.decay_ = file.decay;
  state.designed_ = table_of(state.decay_);
  return state;
}

// Linear search in stored order; the first match wins, and nullptr means no such key and index.
const ResolvedString* LiveState::find_string(std::uint8_t midi, std::uint8_t string_index) const {
  const auto it = std::find_if(strings_.begin(), strings_.end(), [&](const ResolvedString& s) {
    return s.midi == midi && s.string_index == string_index;
  });
  return it == strings_.end() ? nullptr : &*it;
}

ResolvedString* LiveState::find_string_mut(std::uint8_t midi, std::uint8_t string_index) {
  // Reuses the const search and removes const from its result, which is sound here because this
  // call is made on a non-const object.
  return const_cast<ResolvedString*>(std::as_const(*this).find_string(midi, string_index));
}

std::optional<StudioCommand> LiveState::set_string(std::uint8_t midi, std::uint8_t string_index,
                                                   StringParameter parameter, double value) {
  // The designed-decay check comes before the lookup, so a loss parameter of such a key yields
  // nothing even when the string exists, and nothing is stored.
  if (is_loss_parameter(parameter) && overrides_designed_loss(designed_, midi)) return std::nullopt;
  ResolvedString* s = find_string_mut(midi, string_index);
  if (s == nullptr) return std::nullopt;
  // The double is clamped and narrowed to float, and the command built next reads the stored
  // field, not the raw input.
  field_of(*s, parameter) = range_of(parameter).clamp_f32(value);
  return string_command(*s, parameter);
}

// Each edit gives zero or more commands: SetString gives at most one, SetStrings one per accepted
// string, SetMode none for a bad index, and every other kind exactly one.
std::vector<StudioCommand> LiveState::apply(const Edit& edit) {
  std::vector<StudioCommand> out;
  std::visit(
      Overloaded{
          [&](const Edit::NoteOn& e) {
            // Velocity is clamped between 0 and 1, so 1.3 is sent as 1.0 and -0.2 as 0.0.
            const ParameterRange velocity{0.0, 1.0, 0.0, SliderScale::Linear};
            out.push_back(StudioCommand::NoteOn{e.midi, velocity.clamp_f32(e.velocity)});
          },
          [&](const Edit::NoteOff& e) { out.push_back(StudioCommand::NoteOff{e.midi}); },
          [&](const Edit::AllNotesOff&) { out.push_back(StudioCommand::AllNotesOff{}); },
          [&](const Edit::SustainPedal& e) { out.push_back(StudioCommand::SustainPedal{e.down}); },
          [&](const Edit::SostenutoPedal& e) { out.push_back(StudioCommand::SostenutoPedal{e.down}); },
          [&](const Edit::SoftPedal& e) { out.push_back(StudioCommand::SoftPedal{e.down}); },
          [&](const Edit::SetQuality& e) { out.push_back(StudioCommand::SetQuality{quality_of(e.quality)}); },
          [&](const Edit::SetString& e) {
            if (auto command = set_string(e.midi, e.string_index, e.parameter, e.value)) out.push_back(*command);
          },
          [&](const Edit::SetStrings& e) {
            // Each reference is tried on its own: a missing string or a designed loss is skipped
            // without stopping the rest, and a reference listed twice sends its command twice.
            for (const StringRef& ref : e.strings) {
              if (auto command = set_string(ref.midi, ref.string_index, e.parameter, e.value)) {
                out.push_back(*command);
              }
            }
          },
          [&](const Edit::SetMode& e) {
            // Guards the fixed-size mode array; an index at or past its size is ignored with no
            // command.
            if (e.index >= modes_.size()) return;
            core::SoundboardMode& mode = modes_[e.index];
            field_of(mode, e.parameter) = range_of(e.parameter).clamp_f32(e.value);
            // The command carries the whole mode, including fields this edit did not touch.
            out.push_back(StudioCommand::SetSoundboardMode{e.index, mode});
          },
          [&](const Edit::SetInstrument& e) {
            // value returns a reference to the setting, so the clamped number is written in place
            // and the command reads it back.
            float& field = instrument_.value(e.parameter);
            field = range_of(e.parameter).clamp_f32(e.value);
            out.push_back(instrument_command(e.parameter, field));
          },
          [&](const Edit::SetBridge& e) {
            const float stored = range_of(e.parameter).clamp_f32(e.value);
            // Any bridge parameter other than the local gain is stored as the global gain.
            if (e.parameter == BridgeParameter::LocalCouplingGain) {
              local_coupling_gain_ = stored;
              out.push_back(StudioCommand::SetLocalCouplingGain{stored});
            } else {
              global_coupling_gain_ = stored;
              out.push_back(StudioCommand::SetGlobalCouplingGain{stored});
            }
          },
      },
      edit.kind);
  return out;
}

std::vector<StudioCommand> LiveState::commands() const {
  std::vector<StudioCommand> out;
  // An upper bound: seven per string, every mode, the fourteen settings, the two bridge gains,
  // each per-key gain and each tone band; designed keys push fewer.
  out.reserve(strings_.size() * kStringCommandOrder.size() + modes_.size() + kCommandOrder.size() + 2 + key_local_coupling_gains_.size() +
              tone_correction_db_.size());
  for (const ResolvedString& s : strings_) {
    // Decided once per string, since the designed decay belongs to its key.
    const bool designed = overrides_designed_loss(designed_, s.midi);
    for (StringParameter parameter : kStringCommandOrder) {
      if (designed && is_loss_parameter(parameter)) continue;
      out.push_back(string_command(s, parameter));
    }
  }
  // Modes are sent by index, then the settings in kCommandOrder, then the two bridge gains, the
  // per-key gains in stored order and finally the tone bands by index.
  for (std::size_t i = 0; i < modes_.size(); ++i) out.push_back(StudioCommand::SetSoundboardMode{i, modes_[i]});
  for (InstrumentParameter parameter : kCommandOrder) {
    out.push_back(instrument_command(parameter, instrument_.value(parameter)));
  }
  out.push_back(StudioCommand::SetLocalCouplingGain{local_coupling_gain_});
  out.push_back(StudioCommand::SetGlobalCouplingGain{global_coupling_gain_});
  for (const KeyCouplingGain& k : key_local_coupling_gains_) {
    out.push_back(StudioCommand::SetKeyLocalCouplingGain{k.midi, k.gain});
  }
  for (std::size_t band = 0; band < tone_correction_db_.size(); ++band) {
    out.push_back(StudioCommand::SetToneBand{band, tone_correction_db_[band]});
  }
  return out;
}

PianoFile LiveState::to_piano_file() const {
  PianoFile file;
  file.name = name_;
  file.groups = groups_;
  file.strings.reserve(strings_.size());
  // Every string is written with all eleven values taken from the resolved state, so values that
  // came from defaults are saved explicitly, including loss values of designed keys that no
  // command sends.
  for (const ResolvedString& s : strings_) {
    StringOverride o;
    o.midi = s.midi;
    o.string_index = s.string_index;
    o.overrides.damping = s.damping;
    o.overrides.sustain = s.sustain;
    o.overrides.inharmonicity = s.inharmonicity;
    o.overrides.detune_cents = s.detune_cents;
    o.overrides.loop_zero_mix = s.loop_zero_mix;
    o.overrides.strike_position = s.strike_position;
    o.overrides.hammer.contact_exponent = s.hammer.contact_exponent;
    o.overrides.hammer.stiffness = s.hammer.stiffness;
    o.overrides.hammer.mass = s.hammer.mass;
    o.overrides.hammer.string_impedance = s.hammer.string_impedance;
    o.overrides.hammer.hysteresis_seconds = s.hammer.hysteresis_seconds;
    file.strings.push_back(o);
  }

  Instrument& instrument = file.instrument;
  instrument.soundboard_modes.reserve(modes_.size());
  for (const core::SoundboardMode& mode : modes_) {
    // bridge_coupling is copied as resolved; no edit changes it.
    instrument.soundboard_modes.push_back(
        SoundboardModeOverride{mode.frequency_hz, mode.decay_seconds, mode.gain, mode.bridge_coupling});
  }
  instrument.soundboard_mix_gain = instrument_.soundboard_mix_gain;
  instrument.master_gain = instrument_.master_gain;
  instrument.velocity_curve_exponent = instrument_.velocity_curve_exponent;
  instrument.room_mix = instrument_.room_mix;
  instrument.action_noise_gain = instrument_.action_noise_gain;
  instrument.phantom_gain = instrument_.phantom_gain;
  instrument.duplex_gain = instrument_.duplex_gain;
  instrument.damper_strength = instrument_.damper_strength;
  instrument.room_size = instrument_.room_size;
  instrument.room_reverb_seconds = instrument_.room_reverb_seconds;
  instrument.room_treble_reverb_seconds = instrument_.room_treble_reverb_seconds;
  instrument.room_predelay_milliseconds = instrument_.room_predelay_milliseconds;
  instrument.limiter_threshold = instrument_.limiter_threshold;
  instrument.board_load_gain = instrument_.board_load_gain;
  // A band that is not a number counts as set.
  const bool any_band = std::any_of(tone_correction_db_.begin(), tone_correction_db_.end(),
                                    [](float gain_db) { return !(gain_db == 0.0f); });
  // When every band is exactly zero, tone_correction_db stays unset; a single band at -1.5 dB
  // writes the whole array.
  if (any_band) instrument.tone_correction_db = tone_correction_db_;
  instrument.bridge.local_coupling_gain = local_coupling_gain_;
  instrument.bridge.global_coupling_gain = global_coupling_gain_;
  instrument.bridge.key_local_coupling_gains = key_local_coupling_gains_;

  // Decay blocks are saved as loaded; no edit changes them, which keeps designed_ valid for the
  // life of the state.
  file.decay = decay_;
  return file;
}

PianoSnapshot LiveState::snapshot() const { return snapshot_of(*this); }

}  // namespace velmora::studio
