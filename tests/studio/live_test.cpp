/*
 * Checks LiveState, the studio's editable model of one instrument. from_file resolves a PianoFile,
 * or the built-in instrument when the file is empty, into strings, soundboard modes, settings and
 * coupling gains. apply turns one Edit into the StudioCommands to send while updating that model.
 * commands lists the full set that rebuilds an engine's state, and to_piano_file writes the model
 * back as a file. Every case copies one shared base state, so each edit starts from the same
 * instrument and checks compare before with after. Keys with a designed decay hold back loss
 * edits, and every edited value clamps to its parameter's range, rounded to 32 bits.
 */
#include "studio/live.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/bridge_load.hpp"
#include "studio/decay.hpp"
#include "studio/instrument.hpp"

namespace velmora::studio {
namespace {

using live::StudioCommand;
using C = StudioCommand;

// Every from_file call in this file uses this sample rate.
constexpr core::SampleRate kRate = 48000.0f;
// Sent as an edit value, NaN is expected to store the low end of the range.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

KeyDecayBlock decay_block(std::uint8_t midi, std::vector<float> slow) {
  // Three harmonics with fixed prompt rates; only the slow rates vary per key. Key 61 gets all
  // zeros, the block the test instrument calls unusable.
  KeyDecayBlock block;
  block.midi = midi;
  block.harmonics = {1, 2, 3};
  block.prompt_db_s = {6, 9, 12};
  block.slow_db_s = std::move(slow);
  return block;
}

// An instrument with a designed decay for keys 30 and 60, a measured but unusable block
// for key 61, two per-key coupling gains and one group.
PianoFile test_file() {
  PianoFile file;
  file.name = "Teste";
  file.decay = {decay_block(30, {1, 2, 3}), decay_block(60, {2, 3, 4}), decay_block(61, {0, 0, 0})};
  // These two key gains reappear as the last SetKeyLocalCouplingGain commands before the tone
  // bands.
  file.instrument.bridge.key_local_coupling_gains = {{40, 0.5f}, {41, 0.6f}};
  Group group;
  group.name = "tenor";
  group.strings = {{50, 0}, {50, 1}};
  // The group's sustain override of 0.99 must land on both strings of key 50; the file test checks
  // string 1.
  group.overrides.sustain = 0.99f;
  file.groups = {group};
  return file;
}

const LiveState& base_state() {
  // The static is built once on first use. Tests copy it before editing, so the shared state never
  // changes between cases.
  static const LiveState state = LiveState::from_file(test_file(), std::filesystem::path("teste.piano.json"),
                                                      params::Tuning{}, kRate);
  return state;
}

Edit edit(Edit::Kind kind) { return Edit{std::move(kind)}; }

// ---- from_file -------------------------------------------------------------------

TEST(LiveStateFromFile, EmptyFileTakesTheBuiltInInstrument) {
  const LiveState state = LiveState::from_file(PianoFile{}, std::nullopt, params::Tuning{}, kRate);
  ASSERT_EQ(state.strings().size(), kStringCount);
  EXPECT_EQ(state.strings().front().midi, 21);
  EXPECT_EQ(state.strings().back().midi, 108);
  EXPECT_EQ(state.strings().back().string_index, 2);
  EXPECT_EQ(state.modes(), core::default_soundboard_modes());
  EXPECT_EQ(state.instrument(), InstrumentSettings{});
  EXPECT_EQ(state.instrument().room_mix, 0.25f);
  // These built-in coupling gains (0.87 local, 0.3 global) are the values the command and file
  // tests expect, because test_file leaves them unset.
  EXPECT_EQ(state.local_coupling_gain(), 0.87f);
  EXPECT_EQ(state.global_coupling_gain(), 0.3f);
  EXPECT_TRUE(state.key_local_coupling_gains().empty());
  for (float band : state.tone_correction_db()) EXPECT_EQ(band, 0.0f);
  EXPECT_FALSE(state.name().has_value());
  EXPECT_FALSE(state.path().has_value());
  // An empty decay list yields an empty designed table, so no key holds back loss edits.
  EXPECT_EQ(state.designed(), params::DecayTable{});
}

TEST(LiveStateFromFile, KeepsNamePathGroupsDecayAndTheirTable) {
  const LiveState& state = base_state();
  const PianoFile file = test_file();
  EXPECT_EQ(state.name(), file.name);
  EXPECT_EQ(state.path(), std::filesystem::path("teste.piano.json"));
  EXPECT_EQ(state.groups(), file.groups);
  EXPECT_EQ(state.decay(), file.decay);
  EXPECT_EQ(state.designed(), table_of(file.decay));
  EXPECT_EQ(state.key_local_coupling_gains(), file.instrument.bridge.key_local_coupling_gains);
  EXPECT_EQ(state.find_string(50, 1)->sustain, 0.99f);
}

TEST(LiveStateFromFile, FileValuesAreKeptEvenOutsideTheEditRanges) {
  PianoFile file;
  // Room size 7 lies outside its edit range of 0.5 to 2, just as global gain 3 and damping 5 lie
  // outside 0 to 1. All are stored as given, so clamping applies to edits, not to loading.
  file.instrument.room_size = 7.0f;
  file.instrument.soundboard_modes = {{30.0f, 0.2f, 9.0f, std::nullopt}};
  file.instrument.bridge.global_coupling_gain = 3.0f;
  file.instrument.tone_correction_db = std::array<float, 10>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  StringOverride loud;
  loud.midi = 60;
  loud.string_index = 2;
  loud.overrides.damping = 5.0f;
  file.strings = {loud};
  const LiveState state = LiveState::from_file(file, std::nullopt, params::Tuning{}, kRate);
  EXPECT_EQ(state.instrument().room_size, 7.0f);
  // The override's missing fourth field resolves to 0.5, while modes the file leaves out keep the
  // built-in values.
  EXPECT_EQ(state.modes()[0], (core::SoundboardMode{30.0f, 0.2f, 9.0f, 0.5f}));
  EXPECT_EQ(state.modes()[1], core::default_soundboard_modes()[1]);
  EXPECT_EQ(state.global_coupling_gain(), 3.0f);
  EXPECT_EQ(state.tone_correction_db()[9], 10.0f);
  EXPECT_EQ(state.find_string(60, 2)->damping, 5.0f);
}

// ---- apply: one row per kind of edit ----------------------------------------------

struct ApplyRow {
  std::string name;
  Edit edit;
  // The exact list of commands, in order, that apply must return; an empty list means the edit was
  // refused.
  std::vector<StudioCommand> expected;
  // Checks the state after the edit against the state before it.
  std::function<void(const LiveState& before, const LiveState& after)> check;
};

void unchanged(const LiveState& before, const LiveState& after) {
  // Only strings, modes, settings and the two coupling gains are compared; key gains and tone
  // bands are not.
  EXPECT_EQ(before.strings(), after.strings());
  EXPECT_EQ(before.modes(), after.modes());
  EXPECT_EQ(before.instrument(), after.instrument());
  EXPECT_EQ(before.local_coupling_gain(), after.local_coupling_gain());
  EXPECT_EQ(before.global_coupling_gain(), after.global_coupling_gain());
}

// The state differs from `before` only in the one string field `get` reads.
template <typename Get>
auto string_changed(std::uint8_t midi, std::uint8_t index, Get get, float want) {
  return [=](const LiveState& before, const LiveState& after) {
    // Copies the string as it was and writes want into the field get returns by reference. After
    // the edit, that string must equal the copy, and exactly one string in the whole state may
    // differ.
    ResolvedString expected = *before.find_string(midi, index);
    get(expected) = want;
    EXPECT_EQ(*after.find_string(midi, index), expected);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < before.strings().size(); ++i) differing += before.strings()[i] != after.strings()[i];
    EXPECT_EQ(differing, 1u);
  };
}

std::vector<ApplyRow> apply_rows() {
  const LiveState& s = base_state();
  // A hammer edit sends the whole hammer, so the expected command is string 62/0's hammer with
  // mass at 0.1, the high end 0.5 clamps to.
  core::HammerConfig hammer_62 = s.find_string(62, 0)->hammer;
  hammer_62.mass = 0.1f;
  core::SoundboardMode mode_3 = s.modes()[3];
  // Gain 5.0 clamps to the range top of 4, and frequency -3.0 clamps to the low end of 1; index 27
  // is the last mode.
  mode_3.gain = 4.0f;
  core::SoundboardMode mode_27 = s.modes()[27];
  mode_27.frequency_hz = 1.0f;

  // Note velocities convert to float, clamp to 0..1 and map NaN to 0, while pedals and quality
  // pass through unchanged. String edits clamp, e.g. damping 2 to 1 and detune -250 to -100. Loss
  // edits (damping, sustain, loop zero mix) on designed keys 30 and 60 return nothing, though
  // strike position still works there. String 30/1, which does not exist, and key 120 are ignored.
  // SetStrings follows list order and skips refused entries, and mode indexes from 28 up are
  // ignored.
  std::vector<ApplyRow> rows = {
      {"note_on", edit(Edit::NoteOn{60, 0.5}), {C::NoteOn{60, 0.5f}}, unchanged},
      {"note_on rounds to 32 bits", edit(Edit::NoteOn{60, 0.1}), {C::NoteOn{60, 0.1f}}, unchanged},
      {"note_on above 1", edit(Edit::NoteOn{61, 1.7}), {C::NoteOn{61, 1.0f}}, unchanged},
      {"note_on below 0", edit(Edit::NoteOn{61, -0.3}), {C::NoteOn{61, 0.0f}}, unchanged},
      {"note_on not a number", edit(Edit::NoteOn{61, kNaN}), {C::NoteOn{61, 0.0f}}, unchanged},
      {"note_off", edit(Edit::NoteOff{62}), {C::NoteOff{62}}, unchanged},
      {"all_notes_off", edit(Edit::AllNotesOff{}), {C::AllNotesOff{}}, unchanged},
      {"sustain_pedal", edit(Edit::SustainPedal{true}), {C::SustainPedal{true}}, unchanged},
      {"sostenuto_pedal", edit(Edit::SostenutoPedal{false}), {C::SostenutoPedal{false}}, unchanged},
      {"soft_pedal", edit(Edit::SoftPedal{true}), {C::SoftPedal{true}}, unchanged},
      {"set_quality automatic", edit(Edit::SetQuality{QualityChoice::Automatic}),
       {C::SetQuality{audio::Quality::Automatic}}, unchanged},
      {"set_quality full", edit(Edit::SetQuality{QualityChoice::Full}), {C::SetQuality{audio::Quality::Full}},
       unchanged},
      {"set_quality balanced", edit(Edit::SetQuality{QualityChoice::Balanced}),
       {C::SetQuality{audio::Quality::Balanced}}, unchanged},
      {"set_quality light", edit(Edit::SetQuality{QualityChoice::Light}), {C::SetQuality{audio::Quality::Light}},
       unchanged},
      {"set_string damping clamped", edit(Edit::SetString{62, 1, StringParameter::Damping, 2.0}),
       {C::SetStringDamping{62, 1, 1.0f}},
       string_changed(62, 1, [](ResolvedString& r) -> float& { return r.damping; }, 1.0f)},
      {"set_string sustain", edit(Edit::SetString{62, 1, StringParameter::Sustain, 0.1}),
       {C::SetStringSustain{62, 1, 0.1f}},
       string_changed(62, 1, [](ResolvedString& r) -> float& { return r.sustain; }, 0.1f)},
      {"set_string inharmonicity clamped", edit(Edit::SetString{62, 0, StringParameter::Inharmonicity, 1.0}),
       {C::SetStringInharmonicity{62, 0, 0.05f}},
       string_changed(62, 0, [](ResolvedString& r) -> float& { return r.inharmonicity; }, 0.05f)},
      {"set_string detune", edit(Edit::SetString{62, 2, StringParameter::DetuneCents, -250.0}),
       {C::SetStringDetune{62, 2, -100.0f}},
       string_changed(62, 2, [](ResolvedString& r) -> float& { return r.detune_cents; }, -100.0f)},
      {"set_string loop zero mix", edit(Edit::SetString{62, 2, StringParameter::LoopZeroMix, 0.3}),
       {C::SetStringLoopZeroMix{62, 2, 0.3f}},
       string_changed(62, 2, [](ResolvedString& r) -> float& { return r.loop_zero_mix; }, 0.3f)},
      {"set_string strike position not a number", edit(Edit::SetString{62, 0, StringParameter::StrikePosition, kNaN}),
       {C::SetStringStrikePosition{62, 0, 0.0f}},
       string_changed(62, 0, [](ResolvedString& r) -> float& { return r.strike_position; }, 0.0f)},
      {"set_string hammer carries the whole hammer", edit(Edit::SetString{62, 0, StringParameter::HammerMass, 0.5}),
       {C::SetStringHammer{62, 0, hammer_62}},
       string_changed(62, 0, [](ResolvedString& r) -> float& { return r.hammer.mass; }, 0.1f)},
      {"set_string loss on a designed key is held back", edit(Edit::SetString{30, 0, StringParameter::Damping, 0.5}),
       {}, unchanged},
      {"set_string sustain on a designed key is held back", edit(Edit::SetString{60, 2, StringParameter::Sustain, 0.5}),
       {}, unchanged},
      {"set_string zero mix on a designed key is held back",
       edit(Edit::SetString{60, 0, StringParameter::LoopZeroMix, 0.1}), {}, unchanged},
      {"set_string strike position on a designed key works",
       edit(Edit::SetString{30, 0, StringParameter::StrikePosition, 0.2}), {C::SetStringStrikePosition{30, 0, 0.2f}},
       string_changed(30, 0, [](ResolvedString& r) -> float& { return r.strike_position; }, 0.2f)},
      {"set_string loss on a key whose block is unusable works",
       edit(Edit::SetString{61, 0, StringParameter::Damping, 0.25}), {C::SetStringDamping{61, 0, 0.25f}},
       string_changed(61, 0, [](ResolvedString& r) -> float& { return r.damping; }, 0.25f)},
      {"set_string on a string that does not exist", edit(Edit::SetString{30, 1, StringParameter::DetuneCents, 1.0}),
       {}, unchanged},
      {"set_string on a key off the keyboard", edit(Edit::SetString{120, 0, StringParameter::Damping, 0.5}), {},
       unchanged},
      {"set_strings in list order",
       edit(Edit::SetStrings{{{64, 2}, {63, 0}, {64, 0}}, StringParameter::DetuneCents, 1.5}),
       {C::SetStringDetune{64, 2, 1.5f}, C::SetStringDetune{63, 0, 1.5f}, C::SetStringDetune{64, 0, 1.5f}},
       [](const LiveState&, const LiveState& after) {
         EXPECT_EQ(after.find_string(64, 2)->detune_cents, 1.5f);
         EXPECT_EQ(after.find_string(63, 0)->detune_cents, 1.5f);
         EXPECT_EQ(after.find_string(64, 0)->detune_cents, 1.5f);
         // String 64/1 was not in the list, so its detune must not take the new value.
         EXPECT_NE(after.find_string(64, 1)->detune_cents, 1.5f);
       }},
      {"set_strings skips held-back and missing strings",
       edit(Edit::SetStrings{{{30, 0}, {25, 1}, {70, 1}}, StringParameter::Sustain, 0.75}),
       {C::SetStringSustain{70, 1, 0.75f}},
       string_changed(70, 1, [](ResolvedString& r) -> float& { return r.sustain; }, 0.75f)},
      {"set_strings with no strings", edit(Edit::SetStrings{{}, StringParameter::Sustain, 0.5}), {}, unchanged},
      {"set_mode gain clamped", edit(Edit::SetMode{3, ModeParameter::Gain, 5.0}), {C::SetSoundboardMode{3, mode_3}},
       [mode_3](const LiveState& before, const LiveState& after) {
         EXPECT_EQ(after.modes()[3], mode_3);
         EXPECT_EQ(after.modes()[2], before.modes()[2]);
       }},
      {"set_mode last mode", edit(Edit::SetMode{27, ModeParameter::FrequencyHz, -3.0}),
       {C::SetSoundboardMode{27, mode_27}},
       [mode_27](const LiveState&, const LiveState& after) { EXPECT_EQ(after.modes()[27], mode_27); }},
      {"set_mode index 28", edit(Edit::SetMode{28, ModeParameter::Gain, 1.0}), {}, unchanged},
      {"set_mode index 40", edit(Edit::SetMode{40, ModeParameter::DecaySeconds, 1.0}), {}, unchanged},
      {"set_instrument room_size above", edit(Edit::SetInstrument{InstrumentParameter::RoomSize, 5.0}),
       {C::SetRoomSize{2.0f}},
       [](const LiveState&, const LiveState& after) { EXPECT_EQ(after.instrument().room_size, 2.0f); }},
      {"set_instrument room_size below", edit(Edit::SetInstrument{InstrumentParameter::RoomSize, 0.1}),
       {C::SetRoomSize{0.5f}},
       [](const LiveState&, const LiveState& after) { EXPECT_EQ(after.instrument().room_size, 0.5f); }},
      {"set_bridge local clamped", edit(Edit::SetBridge{BridgeParameter::LocalCouplingGain, 1.5}),
       {C::SetLocalCouplingGain{1.0f}},
       [](const LiveState&, const LiveState& after) { EXPECT_EQ(after.local_coupling_gain(), 1.0f); }},
      {"set_bridge global not a number", edit(Edit::SetBridge{BridgeParameter::GlobalCouplingGain, kNaN}),
       {C::SetGlobalCouplingGain{0.0f}},
       [](const LiveState&, const LiveState& after) { EXPECT_EQ(after.global_coupling_gain(), 0.0f); }},
      {"set_bridge global", edit(Edit::SetBridge{BridgeParameter::GlobalCouplingGain, 0.45}),
       {C::SetGlobalCouplingGain{0.45f}},
       [](const LiveState&, const LiveState& after) { EXPECT_EQ(after.global_coupling_gain(), 0.45f); }},
  };

  // Every instrument parameter: its field and its command, with a value inside its range.
  struct InstrumentRow {
    InstrumentParameter parameter;
    StudioCommand command;
  };
  // 0.55 lies inside every instrument range except PhantomGain, whose top of 0.5 makes the
  // expected command carry 0.5.
  const float v = 0.55f;  // inside every range, so stored as given
  const InstrumentRow instrument_rows[] = {
      {InstrumentParameter::SoundboardMixGain, C::SetSoundboardMixGain{v}},
      {InstrumentParameter::MasterGain, C::SetMasterGain{v}},
      {InstrumentParameter::VelocityCurveExponent, C::SetVelocityCurve{v}},
      {InstrumentParameter::RoomMix, C::SetRoomMix{v}},
      {InstrumentParameter::ActionNoiseGain, C::SetActionNoiseGain{v}},
      {InstrumentParameter::PhantomGain, C::SetPhantomGain{0.5f}},  // range ends at 0.5
      {InstrumentParameter::DuplexGain, C::SetDuplexGain{v}},
      {InstrumentParameter::DamperStrength, C::SetDamperStrength{v}},
      {InstrumentParameter::RoomSize, C::SetRoomSize{v}},
      {InstrumentParameter::RoomReverbSeconds, C::SetRoomReverbSeconds{v}},
      {InstrumentParameter::RoomTrebleReverbSeconds, C::SetRoomTrebleReverbSeconds{v}},
      {InstrumentParameter::RoomPredelayMilliseconds, C::SetRoomPredelay{v}},
      {InstrumentParameter::LimiterThreshold, C::SetLimiterThreshold{v}},
      {InstrumentParameter::BoardLoadGain, C::SetBoardLoadGain{v}},
  };
  for (const InstrumentRow& row : instrument_rows) {
    // Reads the one float a settings command carries by testing member names in order with
    // requires-expressions; -1 marks a command with none of them. The value comes from the
    // expected command, so the PhantomGain row expects 0.5.
    const float stored = row.command.visit([](const auto& k) -> float {
      if constexpr (requires { k.gain; }) return k.gain;
      else if constexpr (requires { k.strength; }) return k.strength;
      else if constexpr (requires { k.size; }) return k.size;
      else if constexpr (requires { k.seconds; }) return k.seconds;
      else if constexpr (requires { k.milliseconds; }) return k.milliseconds;
      else if constexpr (requires { k.mix; }) return k.mix;
      else if constexpr (requires { k.threshold; }) return k.threshold;
      else if constexpr (requires { k.exponent; }) return k.exponent;
      else return -1.0f;
    });
    const InstrumentParameter parameter = row.parameter;
    rows.push_back({"set_instrument " + std::string(name_of(parameter)),
                    edit(Edit::SetInstrument{parameter, static_cast<double>(v)}),
                    {row.command},
                    [parameter, stored](const LiveState& before, const LiveState& after) {
                      // Only the edited setting may change, and it must hold the value the command
                      // carries.
                      InstrumentSettings expected = before.instrument();
                      expected.value(parameter) = stored;
                      EXPECT_EQ(after.instrument(), expected);
                    }});
  }
  return rows;
}

TEST(LiveStateApply, EveryKindOfEdit) {
  for (const ApplyRow& row : apply_rows()) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh copy, and its check receives the untouched shared state as
    // before.
    LiveState state = base_state();
    const std::vector<StudioCommand> commands = state.apply(row.edit);
    EXPECT_EQ(commands, row.expected);
    row.check(base_state(), state);
  }
}

TEST(LiveStateApply, SetStringReturnsWhatApplyReturns) {
  LiveState a = base_state();
  LiveState b = base_state();
  // 1e20 stiffness clamps to the range top of 1e14. set_string must return the same single command
  // apply wraps in a one-element vector, and leave the same strings.
  const auto one = a.set_string(70, 2, StringParameter::HammerStiffness, 1e20);
  const auto via_apply = b.apply(edit(Edit::SetString{70, 2, StringParameter::HammerStiffness, 1e20}));
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(via_apply.size(), 1u);
  EXPECT_EQ(*one, via_apply[0]);
  EXPECT_EQ(a.strings(), b.strings());
  EXPECT_EQ(a.find_string(70, 2)->hammer.stiffness, static_cast<float>(range_of(StringParameter::HammerStiffness).high));
  // A held-back edit, here sustain on designed key 30, gives an empty optional.
  EXPECT_FALSE(a.set_string(30, 0, StringParameter::Sustain, 0.5).has_value());
}

TEST(LiveStateApply, HeldBackLossEditsOnEveryStringOfADesignedKey) {
  LiveState state = base_state();
  for (std::uint8_t index = 0; index < 3; ++index) {
    for (StringParameter p : kStringParameters) {
      // Every string of designed key 60 is tried. Loss parameters must be refused and all others
      // accepted; values like 0.01 that fall below a range still clamp and send.
      const auto command = state.set_string(60, index, p, 0.01);
      EXPECT_EQ(command.has_value(), !is_loss_parameter(p)) << name_of(p) << " string " << int(index);
    }
  }
}

// Every editable parameter clamps to its own ends (written here as the decimals of the
// edit ranges): above the range or +inf stores the high end, below it, -inf or not a
// number the low end, each rounded to 32 bits; the command carries the stored value.
struct Ends {
  double low;
  double high;
};

// The one command a string edit returns, carrying the string's stored value(s).
StudioCommand string_command_of(const ResolvedString& s, StringParameter parameter) {
  // Hammer parameters fall to the default branch, because any hammer edit sends the whole hammer.
  switch (parameter) {
    case StringParameter::Damping: return C::SetStringDamping{s.midi, s.string_index, s.damping};
    case StringParameter::Sustain: return C::SetStringSustain{s.midi, s.string_index, s.sustain};
    case StringParameter::Inharmonicity: return C::SetStringInharmonicity{s.midi, s.string_index, s.inharmonicity};
    case StringParameter::DetuneCents: return C::SetStringDetune{s.midi, s.string_index, s.detune_cents};
    case StringParameter::LoopZeroMix: return C::SetStringLoopZeroMix{s.midi, s.string_index, s.loop_zero_mix};
    case StringParameter::StrikePosition:
      return C::SetStringStrikePosition{s.midi, s.string_index, s.strike_position};
    default: return C::SetStringHammer{s.midi, s.string_index, s.hammer};
  }
}

float mode_value(const core::SoundboardMode& mode, ModeParameter parameter) {
  switch (parameter) {
    case ModeParameter::FrequencyHz: return mode.frequency_hz;
    case ModeParameter::DecaySeconds: return mode.decay_seconds;
    case ModeParameter::Gain: return mode.gain;
  }
  // Reached only for a value outside the three enumerators; -1 is not a valid stored value, so
  // such a case fails the comparison.
  return -1.0f;
}

// The values sent and the end each one must store.
struct Probe {
  double value;
  bool high;
};
constexpr double kInf = std::numeric_limits<double>::infinity();
// Huge values and +inf must store the high end; the matching negatives and NaN must store the low
// end.
constexpr Probe kProbes[] = {{1e30, true}, {kInf, true}, {-1e30, false}, {-kInf, false}, {kNaN, false}};

TEST(LiveStateApply, EveryParameterClampsToItsOwnEnds) {
  const std::pair<StringParameter, Ends> strings[] = {
      {StringParameter::Damping, {0, 1}},
      {StringParameter::Sustain, {0, 1}},
      {StringParameter::Inharmonicity, {0, 0.05}},
      {StringParameter::DetuneCents, {-100, 100}},
      {StringParameter::LoopZeroMix, {0, 0.5}},
      {StringParameter::StrikePosition, {0, 0.5}},
      {StringParameter::HammerContactExponent, {1, 8}},
      {StringParameter::HammerStiffness, {1e6, 1e14}},
      {StringParameter::HammerMass, {0.0001, 0.1}},
      {StringParameter::HammerStringImpedance, {0.1, 1000}},
      {StringParameter::HammerHysteresisSeconds, {0, 0.001}},
  };
  const std::pair<ModeParameter, Ends> modes[] = {
      {ModeParameter::FrequencyHz, {1, 20000}},
      {ModeParameter::DecaySeconds, {0.01, 10}},
      {ModeParameter::Gain, {0, 4}},
  };
  const std::pair<InstrumentParameter, Ends> instrument[] = {
      {InstrumentParameter::SoundboardMixGain, {0, 2}},
      {InstrumentParameter::MasterGain, {0, 4}},
      {InstrumentParameter::VelocityCurveExponent, {0.25, 6}},
      {InstrumentParameter::RoomMix, {0, 1}},
      {InstrumentParameter::ActionNoiseGain, {0, 4}},
      {InstrumentParameter::PhantomGain, {0, 0.5}},
      {InstrumentParameter::DuplexGain, {0, 1}},
      {InstrumentParameter::DamperStrength, {0.05, 0.95}},
      {InstrumentParameter::RoomSize, {0.5, 2}},
      {InstrumentParameter::RoomReverbSeconds, {0.1, 8}},
      {InstrumentParameter::RoomTrebleReverbSeconds, {0.1, 8}},
      {InstrumentParameter::RoomPredelayMilliseconds, {0, 100}},
      {InstrumentParameter::LimiterThreshold, {0.3, 0.99}},
      {InstrumentParameter::BoardLoadGain, {0, 4}},
  };
  const auto want = [](const Ends& ends, const Probe& probe) {
    // Ends are written as decimals, so each is rounded to float before comparing, e.g. 0.05 and
    // 1e14, which a float cannot hold exactly.
    return static_cast<float>(probe.high ? ends.high : ends.low);
  };

  for (const Probe& probe : kProbes) {
    SCOPED_TRACE(probe.value);
    for (const auto& [parameter, ends] : strings) {
      LiveState state = base_state();
      // String 62/1 belongs to a key without a designed decay, so every parameter, loss ones
      // included, is accepted.
      const auto commands = state.apply(edit(Edit::SetString{62, 1, parameter, probe.value}));
      const ResolvedString& s = *state.find_string(62, 1);
      EXPECT_EQ(field_of(s, parameter), want(ends, probe)) << name_of(parameter);
      EXPECT_EQ(commands, std::vector<StudioCommand>{string_command_of(s, parameter)})
          << name_of(parameter);
    }
    for (const auto& [parameter, ends] : modes) {
      LiveState state = base_state();
      const auto commands = state.apply(edit(Edit::SetMode{6, parameter, probe.value}));
      EXPECT_EQ(mode_value(state.modes()[6], parameter), want(ends, probe)) << name_of(parameter);
      // A mode edit carries the whole stored mode, not just the changed field.
      EXPECT_EQ(commands, (std::vector<StudioCommand>{C::SetSoundboardMode{6, state.modes()[6]}})) << name_of(parameter);
    }
    for (const auto& [parameter, ends] : instrument) {
      LiveState state = base_state();
      const auto commands = state.apply(edit(Edit::SetInstrument{parameter, probe.value}));
      EXPECT_EQ(state.instrument().value(parameter), want(ends, probe)) << name_of(parameter);
      // instrument_command builds the expected command from the parameter and the clamped value.
      EXPECT_EQ(commands, std::vector<StudioCommand>{instrument_command(parameter, want(ends, probe))})
          << name_of(parameter);
    }
    for (const BridgeParameter parameter : kBridgeParameters) {
      LiveState state = base_state();
      const auto commands = state.apply(edit(Edit::SetBridge{parameter, probe.value}));
      const float stored = parameter == BridgeParameter::LocalCouplingGain ? state.local_coupling_gain()
                                                                           : state.global_coupling_gain();
      // Both bridge gains share the range 0 to 1. Only the command count is checked here; the
      // values are checked in the apply rows.
      EXPECT_EQ(stored, want({0, 1}, probe)) << name_of(parameter);
      EXPECT_EQ(commands.size(), 1u);
    }
    LiveState state = base_state();
    // Note velocity clamps the same way, with ends 0 and 1.
    EXPECT_EQ(state.apply(edit(Edit::NoteOn{60, probe.value})),
              (std::vector<StudioCommand>{C::NoteOn{60, want({0, 1}, probe)}}));
  }
}

TEST(LiveStateApply, SetPathReplacesThePath) {
  LiveState state = base_state();
  state.set_path(std::filesystem::path("/tmp/outro.piano.json"));
  EXPECT_EQ(state.path(), std::filesystem::path("/tmp/outro.piano.json"));
  state.set_path(std::nullopt);
  EXPECT_FALSE(state.path().has_value());
}

// ---- commands ----------------------------------------------------------------------

TEST(LiveStateCommands, CountWithoutDesignedDecays) {
  PianoFile file = test_file();
  file.decay.clear();
  const LiveState state = LiveState::from_file(file, std::nullopt, params::Tuning{}, kRate);
  const std::size_t key_gains = 2;
  // With no designed keys, each of the 222 strings sends 7 commands, followed by 28 modes, 14
  // settings, 2 coupling gains, 2 key gains and 10 tone bands: 1554 + 56 = 1610.
  EXPECT_EQ(state.commands().size(), 222u * 7 + 28 + 14 + 2 + key_gains + 10);
}

TEST(LiveStateCommands, DesignedKeysLoseTheirThreeLossCommandsPerString) {
  const LiveState& state = base_state();
  const std::vector<StudioCommand> commands = state.commands();
  // Key 30 has one string and key 60 three: four strings without loss commands.
  EXPECT_EQ(commands.size(), 222u * 7 + 28 + 14 + 2 + 2 + 10 - 4 * 3);
  // Whatever loss commands remain must belong to keys other than 30 and 60. The visitor reads midi
  // where a command has one and gives 0 otherwise.
  for (const StudioCommand& c : commands) {
    if (!is_loss_command(c)) continue;
    const std::uint8_t midi = c.visit([](const auto& k) -> std::uint8_t {
      if constexpr (requires { k.midi; }) return k.midi;
      else return 0;
    });
    EXPECT_NE(midi, 30);
    EXPECT_NE(midi, 60);
  }
}

TEST(LiveStateCommands, OrderAndValues) {
  LiveState state = base_state();
  // Master gain is edited first, so the tail must show 0.8, not the built-in value; commands
  // reflects the current state.
  state.apply(edit(Edit::SetInstrument{InstrumentParameter::MasterGain, 0.8}));
  const std::vector<StudioCommand> commands = state.commands();

  // The first string, key 21: all seven, in order.
  const ResolvedString& first = state.strings().front();
  const std::vector<StudioCommand> first_seven(commands.begin(), commands.begin() + 7);
  // String 21/0 comes first, with its seven commands in fixed field order, hammer last.
  EXPECT_EQ(first_seven, (std::vector<StudioCommand>{
                             C::SetStringDamping{21, 0, first.damping},
                             C::SetStringSustain{21, 0, first.sustain},
                             C::SetStringInharmonicity{21, 0, first.inharmonicity},
                             C::SetStringDetune{21, 0, first.detune_cents},
                             C::SetStringLoopZeroMix{21, 0, first.loop_zero_mix},
                             C::SetStringStrikePosition{21, 0, first.strike_position},
                             C::SetStringHammer{21, 0, first.hammer},
                         }));

  // Key 30 (designed): four commands only.
  const auto at_30 = std::find_if(commands.begin(), commands.end(), [](const StudioCommand& c) {
    const auto* d = c.get_if<C::SetStringInharmonicity>();
    return d != nullptr && d->midi == 30;
  });
  ASSERT_NE(at_30, commands.end());
  const ResolvedString& s30 = *state.find_string(30, 0);
  EXPECT_EQ(std::vector<StudioCommand>(at_30, at_30 + 4),
            (std::vector<StudioCommand>{C::SetStringInharmonicity{30, 0, s30.inharmonicity},
                                        C::SetStringDetune{30, 0, s30.detune_cents},
                                        C::SetStringStrikePosition{30, 0, s30.strike_position},
                                        C::SetStringHammer{30, 0, s30.hammer}}));
  EXPECT_TRUE((at_30 - 1)->holds<C::SetStringHammer>());
  // The command just before it is key 29's hammer, so strings go in key order and nothing is
  // inserted between keys.
  EXPECT_EQ((at_30 - 1)->get_if<C::SetStringHammer>()->midi, 29);

  // The tail: modes, settings, coupling, key gains, tone bands.
  const std::size_t tail = 28 + 14 + 2 + 2 + 10;
  // The last 56 commands: 28 modes, 14 settings, 2 coupling gains, 2 key gains and 10 tone bands.
  std::vector<StudioCommand> expected;
  for (std::size_t i = 0; i < 28; ++i) expected.push_back(C::SetSoundboardMode{i, state.modes()[i]});
  const InstrumentSettings& in = state.instrument();
  // The settings follow this fixed order, room settings first and master gain then limiter last,
  // which differs from the order of the enumerators above.
  expected.insert(expected.end(),
                  {C::SetRoomMix{in.room_mix}, C::SetRoomSize{in.room_size},
                   C::SetRoomReverbSeconds{in.room_reverb_seconds},
                   C::SetRoomTrebleReverbSeconds{in.room_treble_reverb_seconds},
                   C::SetRoomPredelay{in.room_predelay_milliseconds}, C::SetSoundboardMixGain{in.soundboard_mix_gain},
                   C::SetActionNoiseGain{in.action_noise_gain}, C::SetPhantomGain{in.phantom_gain},
                   C::SetDuplexGain{in.duplex_gain}, C::SetDamperStrength{in.damper_strength},
                   C::SetBoardLoadGain{in.board_load_gain}, C::SetVelocityCurve{in.velocity_curve_exponent},
                   C::SetMasterGain{0.8f}, C::SetLimiterThreshold{in.limiter_threshold},
                   C::SetLocalCouplingGain{0.87f}, C::SetGlobalCouplingGain{0.3f},
                   C::SetKeyLocalCouplingGain{40, 0.5f}, C::SetKeyLocalCouplingGain{41, 0.6f}});
  // test_file sets no tone correction, so all ten bands are sent as 0.
  for (std::size_t band = 0; band < 10; ++band) expected.push_back(C::SetToneBand{band, 0.0f});
  EXPECT_EQ(std::vector<StudioCommand>(commands.end() - static_cast<std::ptrdiff_t>(tail), commands.end()), expected);

  // No note, pedal or quality command.
  for (const StudioCommand& c : commands) EXPECT_GE(c.tag(), StudioCommand{C::SetStringDamping{}}.tag()) << c.name();
  // The tag check above relies on note and pedal kinds having lower tags than SetStringDamping;
  // quality is excluded by this separate check.
  for (const StudioCommand& c : commands) EXPECT_FALSE(c.holds<C::SetQuality>());
}

// ---- to_piano_file ------------------------------------------------------------------

TEST(LiveStateFile, ShapeOfTheWrittenFile) {
  const LiveState& state = base_state();
  const PianoFile file = state.to_piano_file();
  const PianoFile loaded = test_file();
  EXPECT_EQ(file.name, loaded.name);
  // Every string is written with a full override, so the written file leaves defaults and
  // registers empty.
  EXPECT_EQ(file.defaults, ParameterOverrides{});
  EXPECT_EQ(file.registers, Registers{});
  EXPECT_EQ(file.groups, loaded.groups);
  EXPECT_EQ(file.decay, loaded.decay);
  ASSERT_EQ(file.strings.size(), kStringCount);
  for (std::size_t i = 0; i < kStringCount; ++i) {
    const StringOverride& o = file.strings[i];
    const ResolvedString& s = state.strings()[i];
    EXPECT_EQ(o.midi, s.midi);
    EXPECT_EQ(o.string_index, s.string_index);
    // Override fields follow the order damping, sustain, inharmonicity, detune, zero mix, strike
    // position, hammer.
    const ParameterOverrides want{s.damping,        s.sustain,
                                  s.inharmonicity,  s.detune_cents,
                                  s.loop_zero_mix,  s.strike_position,
                                  HammerOverrides{s.hammer.contact_exponent, s.hammer.stiffness, s.hammer.mass,
                                                  s.hammer.string_impedance, s.hammer.hysteresis_seconds}};
    EXPECT_EQ(o.overrides, want) << int(s.midi) << "/" << int(s.string_index);
  }
  ASSERT_EQ(file.instrument.soundboard_modes.size(), 28u);
  for (std::size_t i = 0; i < 28; ++i) {
    const core::SoundboardMode& m = state.modes()[i];
    EXPECT_EQ(file.instrument.soundboard_modes[i],
              (SoundboardModeOverride{m.frequency_hz, m.decay_seconds, m.gain, m.bridge_coupling}));
  }
  for (InstrumentParameter p : kInstrumentParameters) {
    // Resolving the written settings must give back each current value, whether or not it was set
    // in the file.
    const InstrumentSettings read_back = resolve_settings(file.instrument);
    EXPECT_EQ(read_back.value(p), state.instrument().value(p)) << name_of(p);
  }
  EXPECT_TRUE(file.instrument.room_mix.has_value());
  EXPECT_TRUE(file.instrument.board_load_gain.has_value());
  // Tone correction is left out when all bands are 0; the next test sets one band.
  EXPECT_FALSE(file.instrument.tone_correction_db.has_value());
  EXPECT_EQ(file.instrument.bridge.local_coupling_gain, 0.87f);
  EXPECT_EQ(file.instrument.bridge.global_coupling_gain, 0.3f);
  EXPECT_EQ(file.instrument.bridge.key_local_coupling_gains, loaded.instrument.bridge.key_local_coupling_gains);
}

TEST(LiveStateFile, ToneCorrectionIsWrittenWhenAnyBandIsSet) {
  // Both -0.5 and NaN count as set bands, and a NaN must survive writing.
  for (float band : {-0.5f, std::numeric_limits<float>::quiet_NaN()}) {
    PianoFile file;
    std::array<float, 10> bands{};
    bands[7] = band;
    file.instrument.tone_correction_db = bands;
    const PianoFile written = LiveState::from_file(file, std::nullopt, params::Tuning{}, kRate).to_piano_file();
    ASSERT_TRUE(written.instrument.tone_correction_db.has_value()) << band;
    EXPECT_EQ((*written.instrument.tone_correction_db)[0], 0.0f);
    if (std::isnan(band)) {
      EXPECT_TRUE(std::isnan((*written.instrument.tone_correction_db)[7]));
    } else {
      EXPECT_EQ((*written.instrument.tone_correction_db)[7], band);
    }
  }
}

TEST(LiveStateFile, SaveLoadRoundTripKeepsEveryValue) {
  LiveState state = base_state();
  state.apply(edit(Edit::SetString{62, 1, StringParameter::DetuneCents, 3.3}));
  state.apply(edit(Edit::SetMode{5, ModeParameter::DecaySeconds, 0.7}));
  state.apply(edit(Edit::SetInstrument{InstrumentParameter::RoomPredelayMilliseconds, 33.3}));
  state.apply(edit(Edit::SetBridge{BridgeParameter::GlobalCouplingGain, 0.123}));
  const PianoFile file = state.to_piano_file();

  // The steady-clock count in the directory name keeps separate runs apart.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velmora-live-test-" + std::to_string(stamp));
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "volta.piano.json";
  ASSERT_TRUE(save(path, file).has_value());
  const auto loaded = load(path);
  // The directory is removed before the assertions, so a failure does not leave it behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(*loaded, file);

  // A state built from the written file is the same instrument.
  const LiveState again = LiveState::from_file(*loaded, path, params::Tuning{}, kRate);
  // A state rebuilt from the saved file must match in every part, including its commands and the
  // file it writes, so saving and loading lose nothing.
  EXPECT_EQ(again.strings(), state.strings());
  EXPECT_EQ(again.modes(), state.modes());
  EXPECT_EQ(again.instrument(), state.instrument());
  EXPECT_EQ(again.local_coupling_gain(), state.local_coupling_gain());
  EXPECT_EQ(again.global_coupling_gain(), state.global_coupling_gain());
  EXPECT_EQ(again.tone_correction_db(), state.tone_correction_db());
  EXPECT_EQ(again.designed(), state.designed());
  EXPECT_EQ(again.commands(), state.commands());
  EXPECT_EQ(again.to_piano_file(), file);
}

}  // namespace
}  // namespace velmora::studio
