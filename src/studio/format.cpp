/*
 * Converts between .piano.json text and the PianoFile model in both directions. parse_piano_file
 * parses the text; read_piano_file and the section readers beneath it each check that a value has
 * the expected JSON shape, walk its members with each_member and skip keys they do not know. After
 * the walk, each reader reports any required member that never appeared. A reader that meets a
 * failure returns its json::Error at once inside std::expected, so no partly read section is kept.
 * write_piano_file emits the sections in a fixed key order through a pretty-printing json::Writer,
 * leaving out a few parts only when they are absent or empty.
 */
#include "studio/format.hpp"

#include <utility>

namespace velmora::studio {

namespace {

using json::Error;
using json::Member;
using json::Value;
using Result = std::expected<void, Error>;

// Passed to read_array as the description of what was expected for every plain float list
// (harmonics, prompt_db_s, slow_db_s and drop_db).
constexpr std::string_view kExpectNumbers = "an array of numbers";

// All five hammer members are optional, so an empty object gives a HammerOverrides with nothing
// set; any other key falls through to the empty success at the end of the callback.
std::expected<HammerOverrides, Error> read_hammer(const Value& v) {
  if (auto ok = json::expect_object(v, "a hammer object"); !ok) return std::unexpected(ok.error());
  HammerOverrides out;
  auto walked = json::each_member(v, [&](const Member& m) -> Result {
    if (m.key == "contact_exponent") return json::assign(out.contact_exponent, json::read_optional_f32(m.value));
    if (m.key == "stiffness") return json::assign(out.stiffness, json::read_optional_f32(m.value));
    if (m.key == "mass") return json::assign(out.mass, json::read_optional_f32(m.value));
    if (m.key == "string_impedance") return json::assign(out.string_impedance, json::read_optional_f32(m.value));
    if (m.key == "hysteresis_seconds") {
      return json::assign(out.hysteresis_seconds, json::read_optional_f32(m.value));
    }
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

// Reads one member of a ParameterOverrides record; other keys are skipped.
Result read_overrides_member(const Member& m, ParameterOverrides& out) {
  if (m.key == "damping") return json::assign(out.damping, json::read_optional_f32(m.value));
  if (m.key == "sustain") return json::assign(out.sustain, json::read_optional_f32(m.value));
  if (m.key == "inharmonicity") return json::assign(out.inharmonicity, json::read_optional_f32(m.value));
  if (m.key == "detune_cents") return json::assign(out.detune_cents, json::read_optional_f32(m.value));
  if (m.key == "loop_zero_mix") return json::assign(out.loop_zero_mix, json::read_optional_f32(m.value));
  if (m.key == "strike_position") return json::assign(out.strike_position, json::read_optional_f32(m.value));
  // The nested hammer value goes through read_hammer, so a hammer that is not an object fails the
  // whole overrides record, not just that member.
  if (m.key == "hammer") return json::assign(out.hammer, read_hammer(m.value));
  return {};
}

// Used for the top-level "defaults" and each group's "overrides"; string overrides call
// read_overrides_member directly instead, because their members sit flat beside the string's
// address.
std::expected<ParameterOverrides, Error> read_overrides(const Value& v) {
  if (auto ok = json::expect_object(v, "an overrides object"); !ok) return std::unexpected(ok.error());
  ParameterOverrides out;
  auto walked = json::each_member(v, [&](const Member& m) { return read_overrides_member(m, out); });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

// Null is accepted and gives an empty optional, the same shape write_anchor emits for a register
// without an anchor; any other non-object is an error. anchor_midi is not required, so without it
// the field keeps the value RegisterAnchor starts with.
std::expected<std::optional<RegisterAnchor>, Error> read_anchor(const Value& v) {
  if (v.is_null()) return std::optional<RegisterAnchor>{};
  if (auto ok = json::expect_object(v, "a register anchor object or null"); !ok) return std::unexpected(ok.error());
  RegisterAnchor out;
  auto walked = json::each_member(v, [&](const Member& m) -> Result {
    if (m.key == "anchor_midi") return json::assign(out.anchor_midi, json::read_u8(m.value));
    if (m.key == "decay_seconds") return json::assign(out.decay_seconds, json::read_optional_f32(m.value));
    if (m.key == "damping") return json::assign(out.damping, json::read_optional_f32(m.value));
    if (m.key == "inharmonicity") return json::assign(out.inharmonicity, json::read_optional_f32(m.value));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return std::optional<RegisterAnchor>{out};
}

// Each register goes through read_anchor, so bass, mid or treble may be null; a register key that
// is absent leaves its field at the value Registers starts with.
std::expected<Registers, Error> read_registers(const Value& v) {
  if (auto ok = json::expect_object(v, "a registers object"); !ok) return std::unexpected(ok.error());
  Registers out;
  auto walked = json::each_member(v, [&](const Member& m) -> Result {
    if (m.key == "bass") return json::assign(out.bass, read_anchor(m.value));
    if (m.key == "mid") return json::assign(out.mid, read_anchor(m.value));
    if (m.key == "treble") return json::assign(out.treble, read_anchor(m.value));
    if (m.key == "hammer_unevenness") return json::assign(out.hammer_unevenness, json::read_optional_f32(m.value));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

// Each element must be a full reference object with both midi and string_index, as read_string_ref
// demands.
std::expected<std::vector<StringRef>, Error> read_string_refs(const Value& v) {
  return json::read_array<StringRef>(v, "an array of string references", read_string_ref);
}

std::expected<Group, Error> read_group(const Value& v) {
  if (auto ok = json::expect_object(v, "a group object"); !ok) return std::unexpected(ok.error());
  Group out;
  // name and strings are gathered into optionals so that their absence can be told apart from an
  // empty value once the walk ends; overrides is optional and goes straight into out.
  std::optional<std::string> name;
  std::optional<std::vector<StringRef>> strings;
  auto walked = json::each_member(v, [&](const Member& m) -> Result {
    if (m.key == "name") return json::assign(name, json::read_string(m.value));
    if (m.key == "strings") return json::assign(strings, read_string_refs(m.value));
    if (m.key == "overrides") return json::assign(out.overrides, read_overrides(m.value));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  // Checked in this order, so an object missing both name and strings reports name.
  if (!name) return std::unexpected(json::missing_field(v, "name"));
  if (!strings) return std::unexpected(json::missing_field(v, "strings"));
  out.name = std::move(*name);
  out.strings = std::move(*strings);
  return out;
}

std::expected<StringOverride, Error> read_string_override(const Value& v) {
  if (auto ok = json::expect_object(v, "a string override object"); !ok) return std::unexpected(ok.error());
  StringOverride out;
  std::optional<std::uint8_t> midi;
  std::optional<std::uint8_t> string_index;
  auto walked = json::each_member(v, [&](const Member& m) -> Result {
    if (m.key == "midi") return json::assign(midi, json::read_u8(m.value));
    if (m.key == "string_index") return json::assign(string_index, json::read_u8(m.value));
    // Any key other than midi and string_index is offered to read_overrides_member. A string's
    // override members therefore sit flat beside its address rather than under an "overrides" key,
    // matching how write_piano_file writes them.
    return read_overrides_member(m, out.overrides);
  });
  if (!walked) return std::unexpected(walked.error());
  if (!midi) return std::unexpected(json::missing_field(v, "midi"));
  if (!string_index) return std::unexpected(json::missing_field(v, "string_index"));
  out.midi = *midi;
  out.string_index = *string_index;
  return out;
}

// frequency_hz, decay_seconds and gain use read_f32 rather than the optional reader and must all
// be present; only bridge_coupling may be left out.
std::expected<SoundboardModeOverride, Error> read_mode(const Value& v) {
  if (auto ok = json::expect_object(v, "a soundboard mode object"); !ok) return std::unexpected(ok.error());
  SoundboardModeOverride out;
  std::optional<float> frequency;
  std::optional<float> decay;
  std::optional<float> gain;
  auto walked = json::each_member(v, [&](const Member& m) -> Result {
    if (m.key == "frequency_hz") return json::assign(frequency, json::read_f32(m.value));
    if (m.key == "decay_seconds") return json::assign(decay, json::read_f32(m.value));
    if (m.key == "gain") return json::assign(gain, json::read_f32(m.value));
    if (m.key == "bridge_coupling") return json::assign(out.bridge_coupling, json::read_optional_f32(m.value));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  if (!frequency) return std::unexpected(json::missing_field(v, "frequency_hz"));
  if (!decay) return std::unexpected(json::missing_field(v, "decay_seconds"));
  if (!gain) return std::unexpected(json::missing_field(v, "gain"));
  out.frequency_hz = *frequency;
  out.decay_seconds = *decay;
  out.gain = *gain;
  return out;
}

// Both members are required, and the result is built only once both have been seen; any other key
// is skipped.
std::expected<KeyCouplingGain, Error> read_key_coupling(const Value& v) {
  if (auto ok = json::expect_object(v, "a key coupling gain object"); !ok) return std::unexpected(ok.error());
  std::optional<std::uint8_t> midi;
  std::optional<float> gain;
  auto walked = json::each_member(v, [&](const Member& m) -> Result {
    if (m.key == "midi") return json::assign(midi, json::read_u8(m.value));
    if (m.key == "gain") return json::assign(gain, json::read_f32(m.value));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  if (!midi) return std::unexpected(json::missing_field(v, "midi"));
  if (!gain) return std::unexpected(json::missing_field(v, "gain"));
  return KeyCouplingGain{*midi, *gain};
}

// All three members are optional; key_local_coupling_gains is read as a list whose elements each
// need both midi and gain.
std::expected<BridgeOverrides, Error> read_bridge(const Value& v) {
  if (auto ok = json::expect_object(v, "a bridge object"); !ok) return std::unexpected(ok.error());
  BridgeOverrides out;
  auto walked = json::each_member(v, [&](const Member& m) -> Result {
    if (m.key == "local_coupling_gain") {
      return json::assign(out.local_coupling_gain, json::read_optional_f32(m.value));
    }
    if (m.key == "global_coupling_gain") {
      return json::assign(out.global_coupling_gain, json::read_optional_f32(m.value));
    }
    if (m.key == "key_local_coupling_gains") {
      return json::assign(out.key_local_coupling_gains,
                          json::read_array<KeyCouplingGain>(m.value, "an array of key coupling gains",
                                                            read_key_coupling));
    }
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

std::expected<std::vector<float>, Error> read_numbers(const Value& v) {
  return json::read_array<float>(v, kExpectNumbers, json::read_f32);
}

// Null means no tone correction and gives an empty optional; anything else must be an array with
// exactly kToneBandCount number elements.
std::expected<std::optional<std::array<float, kToneBandCount>>, Error> read_tone(const Value& v) {
  using Bands = std::array<float, kToneBandCount>;
  constexpr std::string_view kExpect = "an array of 10 numbers";
  if (v.is_null()) return std::optional<Bands>{};
  if (auto ok = json::expect_array(v, "an array of 10 numbers or null"); !ok) return std::unexpected(ok.error());
  // Element types are checked in order first, as a streaming reader would meet them;
  // the length is judged once the list has been read.
  Bands bands{};
  // Elements past kToneBandCount are still type-checked but not stored, which keeps the write into
  // bands inside the array. With three elements whose third is a string, the string's type error
  // is returned, not a length error. With one element too many, all of them numbers, every element
  // is read and then the length check below fails.
  for (std::size_t i = 0; i < v.elements.size(); ++i) {
    auto value = json::read_f32(v.elements[i]);
    if (!value) return std::unexpected(value.error());
    if (i < kToneBandCount) bands[i] = *value;
  }
  // Arrays that are too short and too long both fail here with the same expectation text.
  if (v.elements.size() != kToneBandCount) return std::unexpected(json::invalid_length(v, kExpect));
  return std::optional<Bands>{bands};
}

// Every member is optional and unknown keys are skipped, so an empty object gives a default
// Instrument; each soundboard mode in the list must carry frequency, decay and gain.
std::expected<Instrument, Error> read_instrument(const Value& v) {
  if (auto ok = json::expect_object(v, "an instrument object"); !ok) return std::unexpected(ok.error());
  Instrument out;
  auto walked = json::each_member(v, [&](const Member& m) -> Result {
    const std::string& k = m.key;
    if (k == "soundboard_modes") {
      return json::assign(out.soundboard_modes, json::read_array<SoundboardModeOverride>(
                                                    m.value, "an array of soundboard modes", read_mode));
    }
    if (k == "soundboard_mix_gain") return json::assign(out.soundboard_mix_gain, json::read_optional_f32(m.value));
    if (k == "master_gain") return json::assign(out.master_gain, json::read_optional_f32(m.value));
    if (k == "velocity_curve_exponent") {
      return json::assign(out.velocity_curve_exponent, json::read_optional_f32(m.value));
    }
    if (k == "room_mix") return json::assign(out.room_mix, json::read_optional_f32(m.value));
    if (k == "action_noise_gain") return json::assign(out.action_noise_gain, json::read_optional_f32(m.value));
    if (k == "phantom_gain") return json::assign(out.phantom_gain, json::read_optional_f32(m.value));
    if (k == "duplex_gain") return json::assign(out.duplex_gain, json::read_optional_f32(m.value));
    if (k == "damper_strength") return json::assign(out.damper_strength, json::read_optional_f32(m.value));
    if (k == "room_size") return json::assign(out.room_size, json::read_optional_f32(m.value));
    if (k == "room_reverb_seconds") return json::assign(out.room_reverb_seconds, json::read_optional_f32(m.value));
    if (k == "room_treble_reverb_seconds") {
      return json::assign(out.room_treble_reverb_seconds, json::read_optional_f32(m.value));
    }
    if (k == "room_predelay_milliseconds") {
      return json::assign(out.room_predelay_milliseconds, json::read_optional_f32(m.value));
    }
    if (k == "limiter_threshold") return json::assign(out.limiter_threshold, json::read_optional_f32(m.value));
    if (k == "board_load_gain") return json::assign(out.board_load_gain, json::read_optional_f32(m.value));
    if (k == "tone_correction_db") return json::assign(out.tone_correction_db, read_tone(m.value));
    if (k == "bridge") return json::assign(out.bridge, read_bridge(m.value));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

// midi and the three lists harmonics, prompt_db_s and slow_db_s are required and held in optionals
// until the walk ends; the load and polarisation members and drop_db are optional and go straight
// into out.
std::expected<KeyDecayBlock, Error> read_decay_block(const Value& v) {
  if (auto ok = json::expect_object(v, "a decay block object"); !ok) return std::unexpected(ok.error());
  KeyDecayBlock out;
  std::optional<std::uint8_t> midi;
  std::optional<std::vector<float>> harmonics;
  std::optional<std::vector<float>> prompt;
  std::optional<std::vector<float>> slow;
  auto walked = json::each_member(v, [&](const Member& m) -> Result {
    const std::string& k = m.key;
    if (k == "midi") return json::assign(midi, json::read_u8(m.value));
    if (k == "harmonics") return json::assign(harmonics, read_numbers(m.value));
    if (k == "prompt_db_s") return json::assign(prompt, read_numbers(m.value));
    if (k == "slow_db_s") return json::assign(slow, read_numbers(m.value));
    if (k == "load_spread") return json::assign(out.load_spread, json::read_optional_f32(m.value));
    if (k == "polarisation_load") return json::assign(out.polarisation_load, json::read_optional_f32(m.value));
    if (k == "polarisation_strike_share") {
      return json::assign(out.polarisation_strike_share, json::read_optional_f32(m.value));
    }
    if (k == "drop_db") return json::assign(out.drop_db, read_numbers(m.value));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  // Missing members are reported in this fixed order, whatever order the keys came in.
  if (!midi) return std::unexpected(json::missing_field(v, "midi"));
  if (!harmonics) return std::unexpected(json::missing_field(v, "harmonics"));
  if (!prompt) return std::unexpected(json::missing_field(v, "prompt_db_s"));
  if (!slow) return std::unexpected(json::missing_field(v, "slow_db_s"));
  out.midi = *midi;
  out.harmonics = std::move(*harmonics);
  out.prompt_db_s = std::move(*prompt);
  out.slow_db_s = std::move(*slow);
  return out;
}

// --- Writing ---------------------------------------------------------------------

void write_override_members(json::Writer& out, const ParameterOverrides& o) {
  out.member_optional_f32("damping", o.damping);
  out.member_optional_f32("sustain", o.sustain);
  out.member_optional_f32("inharmonicity", o.inharmonicity);
  out.member_optional_f32("detune_cents", o.detune_cents);
  out.member_optional_f32("loop_zero_mix", o.loop_zero_mix);
  out.member_optional_f32("strike_position", o.strike_position);
  out.key("hammer").begin_object();
  out.member_optional_f32("contact_exponent", o.hammer.contact_exponent);
  out.member_optional_f32("stiffness", o.hammer.stiffness);
  out.member_optional_f32("mass", o.hammer.mass);
  out.member_optional_f32("string_impedance", o.hammer.string_impedance);
  out.member_optional_f32("hysteresis_seconds", o.hammer.hysteresis_seconds);
  out.end_object();
}

// An absent anchor becomes JSON null, which read_anchor turns back into an empty optional.
void write_anchor(json::Writer& out, const std::optional<RegisterAnchor>& anchor) {
  if (!anchor) {
    out.null();
    return;
  }
  out.begin_object();
  out.member_u8("anchor_midi", anchor->anchor_midi);
  out.member_optional_f32("decay_seconds", anchor->decay_seconds);
  out.member_optional_f32("damping", anchor->damping);
  out.member_optional_f32("inharmonicity", anchor->inharmonicity);
  out.end_object();
}

void write_numbers(json::Writer& out, const std::vector<float>& values) {
  out.begin_array();
  for (float v : values) out.f32(v);
  out.end_array();
}

// soundboard_modes and bridge are always written, the modes possibly as an empty array.
// tone_correction_db is left out entirely when absent rather than written as null, and
// key_local_coupling_gains is written only when the list has entries.
void write_instrument(json::Writer& out, const Instrument& in) {
  out.begin_object();
  out.key("soundboard_modes").begin_array();
  for (const SoundboardModeOverride& mode : in.soundboard_modes) {
    out.begin_object();
    out.member_f32("frequency_hz", mode.frequency_hz);
    out.member_f32("decay_seconds", mode.decay_seconds);
    out.member_f32("gain", mode.gain);
    out.member_optional_f32("bridge_coupling", mode.bridge_coupling);
    out.end_object();
  }
  out.end_array();
  out.member_optional_f32("soundboard_mix_gain", in.soundboard_mix_gain);
  out.member_optional_f32("master_gain", in.master_gain);
  out.member_optional_f32("velocity_curve_exponent", in.velocity_curve_exponent);
  out.member_optional_f32("room_mix", in.room_mix);
  out.member_optional_f32("action_noise_gain", in.action_noise_gain);
  out.member_optional_f32("phantom_gain", in.phantom_gain);
  out.member_optional_f32("duplex_gain", in.duplex_gain);
  out.member_optional_f32("damper_strength", in.damper_strength);
  out.member_optional_f32("room_size", in.room_size);
  out.member_optional_f32("room_reverb_seconds", in.room_reverb_seconds);
  out.member_optional_f32("room_treble_reverb_seconds", in.room_treble_reverb_seconds);
  out.member_optional_f32("room_predelay_milliseconds", in.room_predelay_milliseconds);
  out.member_optional_f32("limiter_threshold", in.limiter_threshold);
  out.member_optional_f32("board_load_gain", in.board_load_gain);
  if (in.tone_correction_db) {
    out.key("tone_correction_db").begin_array();
    for (float band : *in.tone_correction_db) out.f32(band);
    out.end_array();
  }
  out.key("bridge").begin_object();
  out.member_optional_f32("local_coupling_gain", in.bridge.local_coupling_gain);
  out.member_optional_f32("global_coupling_gain", in.bridge.global_coupling_gain);
  if (!in.bridge.key_local_coupling_gains.empty()) {
    out.key("key_local_coupling_gains").begin_array();
    for (const KeyCouplingGain& k : in.bridge.key_local_coupling_gains) {
      out.begin_object();
      out.member_u8("midi", k.midi);
      out.member_f32("gain", k.gain);
      out.end_object();
    }
    out.end_array();
  }
  out.end_object();
  out.end_object();
}

}  // namespace

// Both midi and string_index are required; if both are missing, the error names midi. Other keys
// are ignored.
std::expected<StringRef, json::Error> read_string_ref(const json::Value& v) {
  if (auto ok = json::expect_object(v, "a string reference object"); !ok) return std::unexpected(ok.error());
  std::optional<std::uint8_t> midi;
  std::optional<std::uint8_t> string_index;
  auto walked = json::each_member(v, [&](const Member& m) -> Result {
    if (m.key == "midi") return json::assign(midi, json::read_u8(m.value));
    if (m.key == "string_index") return json::assign(string_index, json::read_u8(m.value));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  if (!midi) return std::unexpected(json::missing_field(v, "midi"));
  if (!string_index) return std::unexpected(json::missing_field(v, "string_index"));
  return StringRef{*midi, *string_index};
}

// Every top-level key is optional and unknown keys are skipped, so an empty object gives a
// PianoFile whose sections keep their initial values.
std::expected<PianoFile, json::Error> read_piano_file(const json::Value& v) {
  if (auto ok = json::expect_object(v, "an instrument file object"); !ok) return std::unexpected(ok.error());
  PianoFile out;
  auto walked = json::each_member(v, [&](const Member& m) -> Result {
    const std::string& k = m.key;
    if (k == "name") return json::assign(out.name, json::read_optional_string(m.value));
    if (k == "defaults") return json::assign(out.defaults, read_overrides(m.value));
    if (k == "registers") return json::assign(out.registers, read_registers(m.value));
    if (k == "groups") {
      return json::assign(out.groups, json::read_array<Group>(m.value, "an array of groups", read_group));
    }
    if (k == "strings") {
      return json::assign(out.strings, json::read_array<StringOverride>(m.value, "an array of string overrides",
                                                                        read_string_override));
    }
    if (k == "instrument") return json::assign(out.instrument, read_instrument(m.value));
    if (k == "decay") {
      return json::assign(out.decay,
                          json::read_array<KeyDecayBlock>(m.value, "an array of decay blocks", read_decay_block));
    }
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

// A syntax error from json::parse is returned unchanged; only a well-formed value reaches
// read_piano_file.
std::expected<PianoFile, json::Error> parse_piano_file(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return read_piano_file(*value);
}

// Wraps write_override_members in its own object, for the places where overrides are a nested
// value: defaults and each group's overrides.
void write_overrides(json::Writer& out, const ParameterOverrides& overrides) {
  out.begin_object();
  write_override_members(out, overrides);
  out.end_object();
}

void write_string_ref(json::Writer& out, const StringRef& ref) {
  out.begin_object();
  out.member_u8("midi", ref.midi);
  out.member_u8("string_index", ref.string_index);
  out.end_object();
}

// name, strings and overrides are always written, so the name and strings that read_group requires
// are present.
void write_group(json::Writer& out, const Group& group) {
  out.begin_object();
  out.key("name").string(group.name);
  out.key("strings").begin_array();
  for (const StringRef& ref : group.strings) write_string_ref(out, ref);
  out.end_array();
  out.key("overrides");
  write_overrides(out, group.overrides);
  out.end_object();
}

// The three required lists are always written, even when empty. The three optional floats are
// written only when set, through member_f32 rather than member_optional_f32, and drop_db only when
// it has entries.
void write_decay_block(json::Writer& out, const KeyDecayBlock& block) {
  out.begin_object();
  out.member_u8("midi", block.midi);
  out.key("harmonics");
  write_numbers(out, block.harmonics);
  out.key("prompt_db_s");
  write_numbers(out, block.prompt_db_s);
  out.key("slow_db_s");
  write_numbers(out, block.slow_db_s);
  if (block.load_spread) out.member_f32("load_spread", *block.load_spread);
  if (block.polarisation_load) out.member_f32("polarisation_load", *block.polarisation_load);
  if (block.polarisation_strike_share) out.member_f32("polarisation_strike_share", *block.polarisation_strike_share);
  if (!block.drop_db.empty()) {
    out.key("drop_db");
    write_numbers(out, block.drop_db);
  }
  out.end_object();
}

// Sections appear in a fixed order: name, defaults, registers, groups, strings, instrument, then
// decay only when it has blocks. The text held by the writer is returned once the outer object is
// closed.
std::string write_piano_file(const PianoFile& file) {
  json::Writer out(json::Layout::Pretty);
  out.begin_object();
  // name goes through optional_string, the counterpart of read_optional_string on the way in.
  out.key("name").optional_string(file.name);
  out.key("defaults");
  write_overrides(out, file.defaults);
  out.key("registers").begin_object();
  out.key("bass");
  write_anchor(out, file.registers.bass);
  out.key("mid");
  write_anchor(out, file.registers.mid);
  out.key("treble");
  write_anchor(out, file.registers.treble);
  out.member_optional_f32("hammer_unevenness", file.registers.hammer_unevenness);
  out.end_object();
  out.key("groups").begin_array();
  for (const Group& group : file.groups) write_group(out, group);
  out.end_array();
  out.key("strings").begin_array();
  // Each string override is one flat object, its address first and then its override members,
  // which is the layout read_string_override expects.
  for (const StringOverride& s : file.strings) {
    out.begin_object();
    out.member_u8("midi", s.midi);
    out.member_u8("string_index", s.string_index);
    write_override_members(out, s.overrides);
    out.end_object();
  }
  out.end_array();
  out.key("instrument");
  write_instrument(out, file.instrument);
  if (!file.decay.empty()) {
    out.key("decay").begin_array();
    for (const KeyDecayBlock& block : file.decay) write_decay_block(out, block);
    out.end_array();
  }
  out.end_object();
  return out.take();
}

}  // namespace velmora::studio
