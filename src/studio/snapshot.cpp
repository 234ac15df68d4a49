/*
 * Builds the page's snapshot of the live instrument and writes it as JSON. snapshot_of copies the
 * live state into plain snapshot structs. It groups the resolved strings into keys, attaches a
 * key's decay block only when that key overrides the designed loss, and adds the constant
 * parameter ranges. write_snapshot then serialises the snapshot with its members in a fixed order.
 * key_name and is_sharp derive a key's name and whether it is sharp from its MIDI number through
 * the twelve pitch classes.
 */
#include "studio/snapshot.hpp"

#include <array>
#include <string_view>

#include "core/limits.hpp"
#include "studio/decay.hpp"
#include "studio/error.hpp"

namespace velmora::studio {
namespace {

// Indexed by MIDI number modulo 12, starting at C; a sharp is recognised by its two-character
// name.
constexpr std::array<std::string_view, 12> kPitchClasses = {"C",  "C#", "D",  "D#", "E",  "F",
                                                            "F#", "G",  "G#", "A",  "A#", "B"};

// Copies the hammer's values into the string's own fields, so each string is written as one flat
// object.
StringSnapshot string_snapshot(const ResolvedString& s) {
  return StringSnapshot{
      .string_index = s.string_index,
      .damping = s.damping,
      .sustain = s.sustain,
      .inharmonicity = s.inharmonicity,
      .detune_cents = s.detune_cents,
      .loop_zero_mix = s.loop_zero_mix,
      .strike_position = s.strike_position,
      .hammer_contact_exponent = s.hammer.contact_exponent,
      .hammer_stiffness = s.hammer.stiffness,
      .hammer_mass = s.hammer.mass,
      .hammer_string_impedance = s.hammer.string_impedance,
      .hammer_hysteresis_seconds = s.hammer.hysteresis_seconds,
  };
}

void write_range(json::Writer& out, const ParameterRange& range) {
  out.begin_object();
  out.key("low").f64(range.low);
  out.key("high").f64(range.high);
  out.key("step").f64(range.step);
  out.key("scale").string(name_of(range.scale));
  out.end_object();
}

template <typename Names, typename Values>
void write_ranges(json::Writer& out, const Names& names, const Values& ranges) {
  out.begin_object();
  for (std::size_t i = 0; i < names.size(); ++i) {
    out.key(name_of(names[i]));
    write_range(out, ranges[i]);
  }
  out.end_object();
}

void write_string(json::Writer& out, const StringSnapshot& s) {
  out.begin_object();
  out.member_u8("string_index", s.string_index);
  out.member_f32("damping", s.damping);
  out.member_f32("sustain", s.sustain);
  out.member_f32("inharmonicity", s.inharmonicity);
  out.member_f32("detune_cents", s.detune_cents);
  out.member_f32("loop_zero_mix", s.loop_zero_mix);
  out.member_f32("strike_position", s.strike_position);
  out.member_f32("hammer_contact_exponent", s.hammer_contact_exponent);
  out.member_f32("hammer_stiffness", s.hammer_stiffness);
  out.member_f32("hammer_mass", s.hammer_mass);
  out.member_f32("hammer_string_impedance", s.hammer_string_impedance);
  out.member_f32("hammer_hysteresis_seconds", s.hammer_hysteresis_seconds);
  out.end_object();
}

void write_key(json::Writer& out, const KeySnapshot& key) {
  out.begin_object();
  out.member_u8("midi", key.midi);
  out.key("name").string(key.name);
  out.key("sharp").boolean(key.sharp);
  out.key("strings").begin_array();
  for (const StringSnapshot& s : key.strings) write_string(out, s);
  out.end_array();
  out.key("decay");
  // A key with no decay block in force is written as an explicit null rather than left out.
  if (key.decay) {
    write_decay_block(out, *key.decay);
  } else {
    out.null();
  }
  out.end_object();
}

}  // namespace

// Each range comes only from its parameter through range_of, never from the instrument, so every
// snapshot carries the same ranges.
Ranges Ranges::constant() {
  Ranges ranges;
  for (std::size_t i = 0; i < kStringParameters.size(); ++i) ranges.strings[i] = range_of(kStringParameters[i]);
  for (std::size_t i = 0; i < kModeParameters.size(); ++i) ranges.modes[i] = range_of(kModeParameters[i]);
  for (std::size_t i = 0; i < kBridgeParameters.size(); ++i) ranges.bridge[i] = range_of(kBridgeParameters[i]);
  for (std::size_t i = 0; i < kInstrumentParameters.size(); ++i) {
    ranges.instrument[i] = range_of(kInstrumentParameters[i]);
  }
  return ranges;
}

std::string key_name(int midi) {
  // Numbers outside the piano are written as plain digits.
  if (!is_piano_midi(midi)) return std::to_string(midi);
  std::string name(kPitchClasses[static_cast<std::size_t>(midi % 12)]);
  // Octaves start at C: 60 gives "C" and 60 / 12 - 1 = 4, so "C4"; 21 gives "A" and 0, so "A0".
  name += std::to_string(midi / 12 - 1);
  return name;
}

bool is_sharp(int midi) {
  // The double modulo keeps negative numbers within 0 to 11: -1 % 12 is -1, plus 12 is 11, which
  // is B, so not sharp; 61 gives 1, C#, so sharp.
  const std::string_view pitch_class = kPitchClasses[static_cast<std::size_t>(((midi % 12) + 12) % 12)];
  return pitch_class.size() == 2;
}

PianoSnapshot snapshot_of(const LiveState& state) {
  PianoSnapshot snapshot;
  snapshot.name = state.name();
  if (state.path()) snapshot.path = display_path(*state.path());

  for (const ResolvedString& s : state.strings()) {
    // A new key starts whenever the MIDI number changes, so one key's strings must come as a
    // single run; strings of a key split apart would produce two entries.
    if (snapshot.keys.empty() || snapshot.keys.back().midi != s.midi) {
      KeySnapshot key;
      key.midi = s.midi;
      key.name = key_name(s.midi);
      key.sharp = is_sharp(s.midi);
      // The block in force: the one whose rates fill the key's slot of the designed
      // table. A later block for the key that was skipped for having no usable slow
      // rates is not shown in its place.
      if (overrides_designed_loss(state.designed(), s.midi)) {
        if (const KeyDecayBlock* block = block_in_force(state.decay(), s.midi)) key.decay = *block;
      }
      snapshot.keys.push_back(std::move(key));
    }
    snapshot.keys.back().strings.push_back(string_snapshot(s));
  }

  snapshot.modes.reserve(state.modes().size());
  for (std::size_t i = 0; i < state.modes().size(); ++i) {
    const core::SoundboardMode& mode = state.modes()[i];
    // A mode's index is its position in the live list.
    snapshot.modes.push_back(ModeSnapshot{i, mode.frequency_hz, mode.decay_seconds, mode.gain});
  }
  snapshot.bridge = BridgeSnapshot{state.local_coupling_gain(), state.global_coupling_gain()};
  snapshot.instrument = state.instrument();
  snapshot.groups = state.groups();
  snapshot.ranges = Ranges::constant();
  return snapshot;
}

void write_snapshot(json::Writer& out, const PianoSnapshot& snapshot) {
  out.begin_object();
  // An absent name or path goes through optional_string rather than being skipped, and the members
  // follow in the fixed order below.
  out.key("name").optional_string(snapshot.name);
  out.key("path").optional_string(snapshot.path);

  out.key("keys").begin_array();
  for (const KeySnapshot& key : snapshot.keys) write_key(out, key);
  out.end_array();

  out.key("modes").begin_array();
  for (const ModeSnapshot& mode : snapshot.modes) {
    out.begin_object();
    out.key("index").unsigned_integer(mode.index);
    out.member_f32("frequency_hz", mode.frequency_hz);
    out.member_f32("decay_seconds", mode.decay_seconds);
    out.member_f32("gain", mode.gain);
    out.end_object();
  }
  out.end_array();

  out.key("bridge").begin_object();
  out.member_f32("local_coupling_gain", snapshot.bridge.local_coupling_gain);
  out.member_f32("global_coupling_gain", snapshot.bridge.global_coupling_gain);
  out.end_object();

  out.key("instrument").begin_object();
  for (InstrumentParameter parameter : kInstrumentParameters) {
    // Instrument values are keyed by each parameter's name, in the order of kInstrumentParameters.
    out.member_f32(name_of(parameter), snapshot.instrument.value(parameter));
  }
  out.end_object();

  out.key("groups").begin_array();
  for (const Group& group : snapshot.groups) write_group(out, group);
  out.end_array();

  out.key("ranges").begin_object();
  out.key("strings");
  write_ranges(out, kStringParameters, snapshot.ranges.strings);
  out.key("modes");
  write_ranges(out, kModeParameters, snapshot.ranges.modes);
  out.key("bridge");
  write_ranges(out, kBridgeParameters, snapshot.ranges.bridge);
  out.key("instrument");
  write_ranges(out, kInstrumentParameters, snapshot.ranges.instrument);
  out.end_object();

  out.end_object();
}

std::string write_snapshot(const PianoSnapshot& snapshot) {
  // Written in the compact layout, for the reply to GET /api/piano.
  json::Writer out(json::Layout::Compact);
  write_snapshot(out, snapshot);
  return out.take();
}

}  // namespace velmora::studio
