// Edits: reading every kind, the canonical compact form, refusals with their texts,
// and the parameter names and ranges.
#include "studio/edit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmora::studio {
namespace {

// One row of the reading table: the label shown by SCOPED_TRACE when a check fails, the JSON text
// handed to parse_edit, the edit it must yield, and the exact text write_edit must give back for
// that edit.
struct EditCase {
  const char* label;
  std::string body;
  Edit edit;
  std::string canonical;
};

// Each case is read, compared with the expected edit, written, and the written text read again.
// The canonical text always starts with "type", puts the members in one fixed order per kind, and
// drops members the kind does not use. Floating values are written with a fraction or an exponent:
// an integer velocity 1 comes out as "velocity":1.0 and a value of 0 as 0.0, while 1e300 stays
// 1e300. Nothing is clamped, so midi 255 and string_index 9 come back as given.
TEST(EditReading, EveryKindReadsInAnyOrderAndWritesCanonically) {
  const EditCase cases[] = {
      {"note_on with an integer velocity", R"({"velocity": 1, "midi": 60, "type": "note_on"})",
       Edit{Edit::NoteOn{60, 1.0}}, R"({"type":"note_on","midi":60,"velocity":1.0})"},
      {"note_off with extra members", R"({"type": "note_off", "midi": 21, "extra": [1, {"a": null}]})",
       Edit{Edit::NoteOff{21}}, R"({"type":"note_off","midi":21})"},
      {"all_notes_off with members of other kinds", R"({"type": "all_notes_off", "midi": 5, "down": "x"})",
       Edit{Edit::AllNotesOff{}}, R"({"type":"all_notes_off"})"},
      {"sustain_pedal", R"({"down": true, "type": "sustain_pedal"})", Edit{Edit::SustainPedal{true}},
       R"({"type":"sustain_pedal","down":true})"},
      {"set_quality", R"({"type": "set_quality", "quality": "balanced"})",
       Edit{Edit::SetQuality{QualityChoice::Balanced}}, R"({"type":"set_quality","quality":"balanced"})"},
      {"sostenuto_pedal", R"({"type": "sostenuto_pedal", "down": false})", Edit{Edit::SostenutoPedal{false}},
       R"({"type":"sostenuto_pedal","down":false})"},
      {"soft_pedal", R"({"type": "soft_pedal", "down": true})", Edit{Edit::SoftPedal{true}},
       R"({"type":"soft_pedal","down":true})"},
      {"set_string", R"({"value": 0.25, "parameter": "hammer_mass", "string_index": 2, "midi": 60, "type": "set_string"})",
       Edit{Edit::SetString{60, 2, StringParameter::HammerMass, 0.25}},
       R"({"type":"set_string","midi":60,"string_index":2,"parameter":"hammer_mass","value":0.25})"},
      {"set_strings",
       R"({"type": "set_strings", "parameter": "detune_cents", "value": -1.5,
           "strings": [{"string_index": 0, "midi": 60, "note": 1}, {"midi": 61, "string_index": 1}]})",
       Edit{Edit::SetStrings{{StringRef{60, 0}, StringRef{61, 1}}, StringParameter::DetuneCents, -1.5}},
       R"({"type":"set_strings","strings":[{"midi":60,"string_index":0},{"midi":61,"string_index":1}],)"
       R"("parameter":"detune_cents","value":-1.5})"},
      {"set_strings with no strings", R"({"type": "set_strings", "strings": [], "parameter": "damping", "value": 0})",
       Edit{Edit::SetStrings{{}, StringParameter::Damping, 0.0}},
       R"({"type":"set_strings","strings":[],"parameter":"damping","value":0.0})"},
      {"set_mode beyond the modes", R"({"type": "set_mode", "index": 40, "parameter": "gain", "value": 0.5})",
       Edit{Edit::SetMode{40, ModeParameter::Gain, 0.5}},
       R"({"type":"set_mode","index":40,"parameter":"gain","value":0.5})"},
      {"set_instrument with type last", R"({"parameter": "room_size", "value": 1.5, "type": "set_instrument"})",
       Edit{Edit::SetInstrument{InstrumentParameter::RoomSize, 1.5}},
       R"({"type":"set_instrument","parameter":"room_size","value":1.5})"},
      {"set_bridge", R"({"type": "set_bridge", "parameter": "global_coupling_gain", "value": 0.1})",
       Edit{Edit::SetBridge{BridgeParameter::GlobalCouplingGain, 0.1}},
       R"({"type":"set_bridge","parameter":"global_coupling_gain","value":0.1})"},
      {"values outside the ranges travel unclamped", R"({"type": "set_string", "midi": 255, "string_index": 9,
           "parameter": "damping", "value": 1e300})",
       Edit{Edit::SetString{255, 9, StringParameter::Damping, 1e300}},
       R"({"type":"set_string","midi":255,"string_index":9,"parameter":"damping","value":1e300})"},
  };
  // SCOPED_TRACE attaches the case label to any failure, since the loop itself gives no index.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto edit = parse_edit(c.body);
    // The streamed message is evaluated only when the check fails, so error() is read only from a
    // refused edit; ASSERT ends the whole test at the first case that does not parse.
    ASSERT_TRUE(edit.has_value()) << edit.error().message();
    EXPECT_EQ(*edit, c.edit);
    EXPECT_EQ(write_edit(*edit), c.canonical);
    // Reading the canonical text back checks that writer and reader agree: the written form must
    // itself be accepted and give the same edit, not merely match the expected string.
    auto reread = parse_edit(c.canonical);
    ASSERT_TRUE(reread.has_value()) << reread.error().message();
    EXPECT_EQ(*reread, c.edit);
  }
}

// The test walks kEditTypes by position and builds the kind for that position through the switch,
// so the switch has to follow the table order; every index past 10 falls to the default and
// becomes SetBridge. The kinds are default-built, so the write and the reread also check that
// default member values survive.
TEST(EditReading, EveryTypeNameMatchesItsKind) {
  for (std::size_t i = 0; i < kEditTypes.size(); ++i) {
    Edit edit{Edit::AllNotesOff{}};
    switch (i) {
      case 0: edit.kind = Edit::NoteOn{}; break;
      case 1: edit.kind = Edit::NoteOff{}; break;
      case 2: edit.kind = Edit::AllNotesOff{}; break;
      case 3: edit.kind = Edit::SustainPedal{}; break;
      case 4: edit.kind = Edit::SetQuality{}; break;
      case 5: edit.kind = Edit::SostenutoPedal{}; break;
      case 6: edit.kind = Edit::SoftPedal{}; break;
      case 7: edit.kind = Edit::SetString{}; break;
      case 8: edit.kind = Edit::SetStrings{}; break;
      case 9: edit.kind = Edit::SetMode{}; break;
      case 10: edit.kind = Edit::SetInstrument{}; break;
      default: edit.kind = Edit::SetBridge{}; break;
    }
    // The switch follows the same order, note_on through set_bridge, that the unknown-variant
    // refusal below lists.
    EXPECT_EQ(edit.type_name(), kEditTypes[i]);
    auto reread = parse_edit(write_edit(edit));
    ASSERT_TRUE(reread.has_value()) << reread.error().message();
    EXPECT_EQ(*reread, edit);
  }
}

// One refusal: the label for SCOPED_TRACE, the text handed to parse_edit and the whole message the
// error must carry, position included.
struct RefusalCase {
  const char* label;
  std::string body;
  std::string message;
};

// Each message is the reader's text followed by "at line L column C", with columns counted from 1.
// Value faults point at the first character of the value: in {"type": 5} the 5 is character 10,
// and the quoted "note_up" starts there too. Missing members point at the object's closing brace,
// for example column 31 in the note_on text that has no velocity.
TEST(EditReading, RefusalsCarryTheReaderTextAndPosition) {
  const RefusalCase cases[] = {
      {"no type", "{}", "missing field `type` at line 1 column 2"},
      {"type not a string", R"({"type": 5})",
       "invalid type: integer `5`, expected a string naming the edit at line 1 column 10"},
      {"unknown type", R"({"type": "note_up"})",
       "unknown variant `note_up`, expected one of `note_on`, `note_off`, `all_notes_off`, `sustain_pedal`, "
       "`set_quality`, `sostenuto_pedal`, `soft_pedal`, `set_string`, `set_strings`, `set_mode`, "
       "`set_instrument`, `set_bridge` at line 1 column 10"},
      {"midi with a fraction", R"({"type": "note_on", "midi": 60.0, "velocity": 1})",
       "invalid type: floating point `60.0`, expected an integer 0 to 255 at line 1 column 29"},
      {"missing velocity", R"({"type": "note_on", "midi": 60})", "missing field `velocity` at line 1 column 31"},
      {"missing members name the first listed",
       R"({"value": 1, "type": "set_mode", "parameter": "gain"})", "missing field `index` at line 1 column 53"},
      {"parameter in another case",
       R"({"type": "set_string", "midi": 60, "string_index": 0, "parameter": "Damping", "value": 1})",
       "unknown variant `Damping`, expected one of `damping`, `sustain`, `inharmonicity`, `detune_cents`, "
       "`loop_zero_mix`, `strike_position`, `hammer_contact_exponent`, `hammer_stiffness`, `hammer_mass`, "
       "`hammer_string_impedance`, `hammer_hysteresis_seconds` at line 1 column 68"},
      {"unknown quality", R"({"type": "set_quality", "quality": "fast"})",
       "unknown variant `fast`, expected one of `automatic`, `full`, `balanced`, `light` at line 1 column 36"},
      {"unknown bridge parameter", R"({"type": "set_bridge", "parameter": "x", "value": 0})",
       "unknown variant `x`, expected `local_coupling_gain` or `global_coupling_gain` at line 1 column 37"},
      {"mode parameter for the instrument", R"({"type": "set_instrument", "parameter": "gain", "value": 1})",
       "unknown variant `gain`, expected one of `soundboard_mix_gain`, `master_gain`, `velocity_curve_exponent`, "
       "`room_mix`, `action_noise_gain`, `phantom_gain`, `duplex_gain`, `damper_strength`, `room_size`, "
       "`room_reverb_seconds`, `room_treble_reverb_seconds`, `room_predelay_milliseconds`, `limiter_threshold`, "
       "`board_load_gain` at line 1 column 41"},
      {"pedal as text", R"({"type": "sustain_pedal", "down": "yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 35"},
      {"negative mode index", R"({"type": "set_mode", "index": -1, "parameter": "gain", "value": 0})",
       "invalid value: integer `-1`, expected a non-negative integer at line 1 column 31"},
      {"string without index",
       R"({"type": "set_strings", "strings": [{"midi": 60}], "parameter": "damping", "value": 0})",
       "missing field `string_index` at line 1 column 48"},
      {"repeated type", R"({"type": "note_off", "type": "note_off", "midi": 60})",
       "duplicate field `type` at line 1 column 22"},
      {"trailing text", R"({"type": "all_notes_off"} x)", "trailing characters at line 1 column 27"},
      {"not an object", "[]", "invalid type: array, expected an edit object at line 1 column 1"},
  };
  // A repeated key points at the opening quote of its second copy (column 22 in the note_off
  // text), and trailing text points at its first character (column 27 for the x). Names must match
  // exactly, so "Damping" is refused. The accepted spellings are listed in enum order, and the two
  // bridge names read "expected `a` or `b`" instead of "one of".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto edit = parse_edit(c.body);
    // ASSERT_FALSE stops the case before error() would be read from an edit that parsed.
    ASSERT_FALSE(edit.has_value());
    EXPECT_EQ(edit.error().message(), c.message);
  }
}

// name_of is overloaded per enum, and each *_from_name must return the value whose name it was
// given. The refused spellings cover a capital letter, a shortened name ("room_predelay" for
// "room_predelay_milliseconds"), an abbreviation ("auto") and "stiffness". An edit must name that
// parameter "hammer_stiffness", although the instrument file uses the bare word inside its hammer
// object.
TEST(ParameterNames, EveryNameReadsBackAndNoOtherSpellingDoes) {
  for (auto p : kStringParameters) EXPECT_EQ(string_parameter_from_name(name_of(p)), p);
  for (auto p : kModeParameters) EXPECT_EQ(mode_parameter_from_name(name_of(p)), p);
  for (auto p : kBridgeParameters) EXPECT_EQ(bridge_parameter_from_name(name_of(p)), p);
  for (auto p : kInstrumentParameters) EXPECT_EQ(instrument_parameter_from_name(name_of(p)), p);
  for (auto q : kQualityChoices) EXPECT_EQ(quality_choice_from_name(name_of(q)), q);
  EXPECT_FALSE(string_parameter_from_name("Damping").has_value());
  EXPECT_FALSE(string_parameter_from_name("stiffness").has_value());
  EXPECT_FALSE(instrument_parameter_from_name("room_predelay").has_value());
  EXPECT_FALSE(quality_choice_from_name("auto").has_value());
}

// Each row pairs what name_of and range_of report with the expected range, written as low end,
// high end, step and slider scale. Inharmonicity's high end, 0.05000000074505806, is the float
// nearest 0.05 widened to double, the same value as w(0.05) written out; an exact 0.05 there would
// fail the comparison.
TEST(ParameterRanges, EveryRowHasItsNameEndsStepAndScale) {
  // Ends and steps held at 32 bits are the nearest float, widened; the rest are the
  // exact decimals.
  const auto w = [](double decimal) { return static_cast<double>(static_cast<float>(decimal)); };
  constexpr SliderScale lin = SliderScale::Linear;
  constexpr SliderScale log = SliderScale::Logarithmic;
  // name and range are computed by the code under test when the array is built; expected is the
  // literal the test demands.
  struct Row {
    std::string_view name;
    ParameterRange range;
    ParameterRange expected;
  };
  const Row rows[] = {
      {name_of(StringParameter::Damping), range_of(StringParameter::Damping), {0, 1, 0.001, lin}},
      {name_of(StringParameter::Sustain), range_of(StringParameter::Sustain), {0, 1, 0.001, lin}},
      {name_of(StringParameter::Inharmonicity), range_of(StringParameter::Inharmonicity),
       {0, 0.05000000074505806, w(0.00005), lin}},
      {name_of(StringParameter::DetuneCents), range_of(StringParameter::DetuneCents), {-100, 100, 0.1, lin}},
      {name_of(StringParameter::LoopZeroMix), range_of(StringParameter::LoopZeroMix), {0, 0.5, 0.001, lin}},
      {name_of(StringParameter::StrikePosition), range_of(StringParameter::StrikePosition), {0, 0.5, 0.001, lin}},
      {name_of(StringParameter::HammerContactExponent), range_of(StringParameter::HammerContactExponent),
       {1, 8, 0.01, lin}},
      {name_of(StringParameter::HammerStiffness), range_of(StringParameter::HammerStiffness),
       {1e6, w(1e14), 1e6, log}},
      {name_of(StringParameter::HammerMass), range_of(StringParameter::HammerMass),
       {w(0.0001), w(0.1), w(0.0001), log}},
      {name_of(StringParameter::HammerStringImpedance), range_of(StringParameter::HammerStringImpedance),
       {w(0.1), 1000, w(0.1), log}},
      {name_of(StringParameter::HammerHysteresisSeconds), range_of(StringParameter::HammerHysteresisSeconds),
       {0, w(0.001), 0.000001, lin}},
      {name_of(ModeParameter::FrequencyHz), range_of(ModeParameter::FrequencyHz), {1, 20000, 1, log}},
      {name_of(ModeParameter::DecaySeconds), range_of(ModeParameter::DecaySeconds), {0.01, 10, 0.01, log}},
      {name_of(ModeParameter::Gain), range_of(ModeParameter::Gain), {0, 4, 0.01, lin}},
      {name_of(BridgeParameter::LocalCouplingGain), range_of(BridgeParameter::LocalCouplingGain),
       {0, 1, 0.001, lin}},
      {name_of(BridgeParameter::GlobalCouplingGain), range_of(BridgeParameter::GlobalCouplingGain),
       {0, 1, 0.001, lin}},
      {name_of(InstrumentParameter::SoundboardMixGain), range_of(InstrumentParameter::SoundboardMixGain),
       {0, 2, 0.01, lin}},
      {name_of(InstrumentParameter::MasterGain), range_of(InstrumentParameter::MasterGain), {0, 4, 0.01, lin}},
      {name_of(InstrumentParameter::VelocityCurveExponent), range_of(InstrumentParameter::VelocityCurveExponent),
       {0.25, 6, 0.05, lin}},
      {name_of(InstrumentParameter::RoomMix), range_of(InstrumentParameter::RoomMix), {0, 1, 0.01, lin}},
      {name_of(InstrumentParameter::ActionNoiseGain), range_of(InstrumentParameter::ActionNoiseGain),
       {0, 4, 0.05, lin}},
      {name_of(InstrumentParameter::PhantomGain), range_of(InstrumentParameter::PhantomGain), {0, 0.5, 0.005, lin}},
      {name_of(InstrumentParameter::DuplexGain), range_of(InstrumentParameter::DuplexGain), {0, 1, 0.005, lin}},
      {name_of(InstrumentParameter::DamperStrength), range_of(InstrumentParameter::DamperStrength),
       {w(0.05), w(0.95), 0.01, lin}},
      {name_of(InstrumentParameter::RoomSize), range_of(InstrumentParameter::RoomSize), {0.5, 2, 0.01, lin}},
      {name_of(InstrumentParameter::RoomReverbSeconds), range_of(InstrumentParameter::RoomReverbSeconds),
       {w(0.1), 8, 0.05, lin}},
      {name_of(InstrumentParameter::RoomTrebleReverbSeconds), range_of(InstrumentParameter::RoomTrebleReverbSeconds),
       {w(0.1), 8, 0.05, lin}},
      {name_of(InstrumentParameter::RoomPredelayMilliseconds),
       range_of(InstrumentParameter::RoomPredelayMilliseconds), {0, 100, 0.5, lin}},
      {name_of(InstrumentParameter::LimiterThreshold), range_of(InstrumentParameter::LimiterThreshold),
       {w(0.3), w(0.99), 0.01, lin}},
      {name_of(InstrumentParameter::BoardLoadGain), range_of(InstrumentParameter::BoardLoadGain), {0, 4, 0.05, lin}},
  };
  // The names are spelled out on their own, so a wrong name_of cannot pass by being compared with
  // itself. They follow the row order: string parameters first, then mode, bridge and instrument
  // parameters.
  const char* names[] = {"damping", "sustain", "inharmonicity", "detune_cents", "loop_zero_mix", "strike_position",
                         "hammer_contact_exponent", "hammer_stiffness", "hammer_mass", "hammer_string_impedance",
                         "hammer_hysteresis_seconds", "frequency_hz", "decay_seconds", "gain",
                         "local_coupling_gain", "global_coupling_gain", "soundboard_mix_gain", "master_gain",
                         "velocity_curve_exponent", "room_mix", "action_noise_gain", "phantom_gain", "duplex_gain",
                         "damper_strength", "room_size", "room_reverb_seconds", "room_treble_reverb_seconds",
                         "room_predelay_milliseconds", "limiter_threshold", "board_load_gain"};
  // Only the counts are checked at compile time; a row that is out of step with its name is caught
  // at run time by the name comparison.
  static_assert(std::size(names) == std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // The parameter name labels any failing row.
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(rows[i].name, names[i]);
    EXPECT_EQ(rows[i].range, rows[i].expected);
  }
  // name_of also covers SliderScale, whose names are lower case.
  EXPECT_EQ(name_of(SliderScale::Linear), "linear");
  EXPECT_EQ(name_of(SliderScale::Logarithmic), "logarithmic");
}

// Room size runs from 0.5 to 2, so 5.0 becomes 2.0, 0.1 becomes 0.5 and 1.25 passes unchanged. NaN
// and negative infinity both land on the low end, 0.5, rather than passing through.
TEST(ParameterRanges, ClampSendsNanToTheLowEnd) {
  const ParameterRange room = range_of(InstrumentParameter::RoomSize);
  EXPECT_EQ(room.clamp(5.0), 2.0);
  EXPECT_EQ(room.clamp(0.1), 0.5);
  EXPECT_EQ(room.clamp(1.25), 1.25);
  EXPECT_EQ(room.clamp(std::numeric_limits<double>::quiet_NaN()), 0.5);
  EXPECT_EQ(room.clamp(-std::numeric_limits<double>::infinity()), 0.5);
  // clamp_f32 returns a float: 0.1 comes back as 0.1f, which differs from the double 0.1, and 1e9
  // is cut to the high end, 100.
  const ParameterRange detune = range_of(StringParameter::DetuneCents);
  EXPECT_EQ(detune.clamp_f32(0.1), 0.1f);
  EXPECT_EQ(detune.clamp_f32(1e9), 100.0f);
}

}  // namespace
}  // namespace velmora::studio
