// Resolution of an instrument file into per-string values and instrument settings.
#include "studio/resolve.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "studio/format.hpp"

namespace velmora::studio {
namespace {

// Every resolve and voicing call in this file uses this rate and this tuning, so results can be
// compared exactly.
constexpr float kRate = 48000.0f;
const params::Tuning kTuning{};

// Searches linearly by key and string index. On a miss it records a non-fatal failure and returns
// a default-built static, so the caller's later checks still run on a reference that stays valid.
const ResolvedString& string_at(const std::vector<ResolvedString>& strings, int midi, int index) {
  for (const auto& s : strings) {
    if (s.midi == midi && s.string_index == index) return s;
  }
  static const ResolvedString none{};
  ADD_FAILURE() << "no string " << midi << "/" << index;
  return none;
}

params::KeyVoicing voicing(int midi, const params::RegisterOverrides& registers = {}) {
  // The built-in per-key voicing against which resolved strings are compared. from_midi is
  // dereferenced, so only keys on the keyboard may be passed.
  return params::voicing_for_key_with_registers(*params::PianoKey::from_midi(midi), registers, kTuning, kRate);
}

// An empty file yields the built-in values for keys 21 to 108. The last key has string index 2, so
// it has three strings. The loop checks string 0 only.
TEST(Resolve, EmptyFileGivesTheBuiltInVoicingForAll222Strings) {
  const ResolvedPiano piano = resolve(PianoFile{}, kTuning, kRate);
  ASSERT_EQ(piano.strings.size(), 222u);
  EXPECT_EQ(piano.strings.front().midi, 21);
  EXPECT_EQ(piano.strings.back().midi, 108);
  EXPECT_EQ(piano.strings.back().string_index, 2);
  for (int midi : {21, 40, 69, 108}) {
    const params::KeyVoicing v = voicing(midi);
    const ResolvedString& s = string_at(piano.strings, midi, 0);
    EXPECT_EQ(s.damping, v.damping);
    EXPECT_EQ(s.sustain, v.sustain);
    EXPECT_EQ(s.inharmonicity, v.inharmonicity);
    EXPECT_EQ(s.loop_zero_mix, v.zero_mix);
    EXPECT_EQ(s.strike_position, v.strike_position);
    EXPECT_EQ(s.hammer, v.hammer);
  }
  EXPECT_EQ(piano.soundboard_modes, core::default_soundboard_modes());
  EXPECT_EQ(piano.instrument, InstrumentSettings{});
  // These coupling gains and the ten zero tone corrections are what resolve uses when the file
  // sets none.
  EXPECT_EQ(piano.local_coupling_gain, 0.87f);
  EXPECT_EQ(piano.global_coupling_gain, 0.3f);
  EXPECT_EQ(piano.tone_correction_db, (std::array<float, 10>{}));
}

// Key 21 has a single string with no detune. Keys 33 to 50 have two strings placed symmetrically
// at ±half the spread, with the lower string flat. From key 51 up there are three strings at -0.6,
// +0.25 and +0.4 of the spread, so a 2-cent spread gives -1.2, 0.5 and 0.8.
TEST(Resolve, DetuneSpreadsAroundThePitchBySign) {
  const auto strings = resolve_strings(PianoFile{}, kTuning, kRate);
  EXPECT_EQ(string_at(strings, 21, 0).detune_cents, 0.0f);
  for (int midi = 33; midi <= 50; ++midi) {
    SCOPED_TRACE(midi);
    const float spread = params::unison::unison_spread_cents_for_key(*params::PianoKey::from_midi(midi), kTuning);
    // The spread must be positive for the sign checks below to mean anything.
    ASSERT_GT(spread, 0.0f);
    const float low = string_at(strings, midi, 0).detune_cents;
    const float high = string_at(strings, midi, 1).detune_cents;
    EXPECT_LT(low, 0.0f);
    EXPECT_EQ(low, -high);
    EXPECT_EQ(high, 0.5f * spread);
  }
  for (int midi : {51, 69, 108}) {
    SCOPED_TRACE(midi);
    const float spread = params::unison::unison_spread_cents_for_key(*params::PianoKey::from_midi(midi), kTuning);
    EXPECT_EQ(string_at(strings, midi, 0).detune_cents, -0.6f * spread);
    EXPECT_EQ(string_at(strings, midi, 1).detune_cents, 0.25f * spread);
    EXPECT_EQ(string_at(strings, midi, 2).detune_cents, 0.4f * spread);
    EXPECT_LT(string_at(strings, midi, 0).detune_cents, 0.0f);
    EXPECT_GT(string_at(strings, midi, 2).detune_cents, string_at(strings, midi, 1).detune_cents);
  }
}

// A default detune, even zero, replaces the computed spread on every string, unison strings
// included.
TEST(Resolve, DefaultDetuneReplacesTheSpreadEverywhere) {
  PianoFile file;
  file.defaults.detune_cents = 0.0f;
  for (const auto& s : resolve_strings(file, kTuning, kRate)) EXPECT_EQ(s.detune_cents, 0.0f);
}

// Values are layered in this order: the file's defaults, then each group in file order, then only
// the first string override matching a string. Hammer values merge field by field, so a single
// hammer can take its mass from the defaults, its stiffness from a group and its contact exponent
// from the built-in voicing.
TEST(Resolve, DefaultsThenGroupsInOrderThenTheFirstStringOverride) {
  PianoFile file;
  file.defaults.strike_position = 0.2f;
  file.defaults.hammer.mass = 0.02f;
  file.defaults.damping = 0.9f;  // defaults take no part in the loop losses
  file.defaults.sustain = 0.1f;
  // The group also refers to a string key 30 lacks and to key 200; neither reference is an error.
  Group first{"first", {StringRef{60, 1}, StringRef{30, 1}, StringRef{200, 0}}, {}};
  first.overrides.damping = 0.3f;
  first.overrides.sustain = 0.95f;
  first.overrides.hammer.stiffness = 5e9f;
  Group second{"second", {StringRef{60, 1}}, {}};
  second.overrides.damping = 0.4f;
  second.overrides.strike_position = 0.25f;
  file.groups = {first, second};
  StringOverride one{60, 1, {}};
  one.overrides.strike_position = 0.3f;
  StringOverride again{60, 1, {}};
  again.overrides.strike_position = 0.4f;
  again.overrides.damping = 0.5f;
  // The second override for 60/1 is ignored entirely, its damping included. The empty override for
  // 30/1 matches no string.
  file.strings = {one, again, StringOverride{30, 1, {}}};

  const auto strings = resolve_strings(file, kTuning, kRate);
  const params::KeyVoicing v = voicing(60);
  const ResolvedString& target = string_at(strings, 60, 1);
  EXPECT_EQ(target.damping, 0.4f);          // the second group wins
  EXPECT_EQ(target.sustain, 0.95f);         // the first group's, untouched by the second
  EXPECT_EQ(target.strike_position, 0.3f);  // the first string override only
  EXPECT_EQ(target.hammer.mass, 0.02f);     // defaults
  EXPECT_EQ(target.hammer.stiffness, 5e9f);
  EXPECT_EQ(target.hammer.contact_exponent, v.hammer.contact_exponent);

  const ResolvedString& neighbour = string_at(strings, 60, 0);
  // String 0 of key 60 belongs to no group, so it keeps the built-in losses even though the file's
  // defaults set damping and sustain.
  EXPECT_EQ(neighbour.damping, v.damping);
  EXPECT_EQ(neighbour.sustain, v.sustain);
  EXPECT_EQ(neighbour.strike_position, 0.2f);
  EXPECT_EQ(neighbour.hammer.mass, 0.02f);
  EXPECT_EQ(neighbour.hammer.stiffness, v.hammer.stiffness);

  // Key 30 has one string: references to its string 1 and to key 200 match nothing.
  EXPECT_EQ(strings.size(), 222u);
  EXPECT_EQ(string_at(strings, 30, 0).damping, voicing(30).damping);
}

TEST(Resolve, AnchorOffTheKeyboardStandsForTheStandardAnchor) {
  // The anchor's fields are positional; only its key varies between calls.
  const auto with_bass_anchor = [](std::uint8_t midi) {
    PianoFile file;
    file.registers.bass = RegisterAnchor{midi, 30.0f, 0.3f, std::nullopt};
    return resolve_strings(file, kTuning, kRate);
  };
  const auto standard = with_bass_anchor(21);
  EXPECT_EQ(with_bass_anchor(200), standard);
  EXPECT_EQ(with_bass_anchor(0), standard);  // what an absent "anchor_midi" reads as
  // The anchor is in force: its damping pins key 21 and its decay bends the bass.
  EXPECT_EQ(string_at(standard, 21, 0).damping, 0.3f);
  EXPECT_NE(string_at(standard, 28, 0).sustain, voicing(28).sustain);
  // A real key moves the anchor.
  EXPECT_NE(with_bass_anchor(30), standard);

  // register_overrides_of passes the anchor key through unchanged, 200 here, and leaves unset
  // fields unset. Standing in for the standard anchor happens later, during resolution.
  params::RegisterOverrides expected;
  expected.bass.anchor_midi = 200;
  expected.bass.damping = 0.3f;
  expected.hammer_unevenness = 0.1f;
  Registers registers;
  registers.bass = RegisterAnchor{200, std::nullopt, 0.3f, std::nullopt};
  registers.hammer_unevenness = 0.1f;
  EXPECT_EQ(register_overrides_of(registers), expected);
}

// Mode overrides replace the built-in modes by index and leave the rest untouched. An absent
// fourth value still resolves to a number, 0.5 for mode 2 here.
TEST(Resolve, InstrumentValuesTakeTheFileOrTheirDefaults) {
  PianoFile file;
  for (int i = 0; i < 3; ++i) {
    file.instrument.soundboard_modes.push_back(
        SoundboardModeOverride{100.0f + static_cast<float>(i), 0.5f, 1.5f, i == 0 ? std::optional<float>(0.7f) : std::nullopt});
  }
  file.instrument.room_size = 2.5f;  // kept unclamped
  file.instrument.bridge.global_coupling_gain = 0.1f;
  file.instrument.bridge.key_local_coupling_gains = {KeyCouplingGain{40, 0.6f}};
  file.instrument.tone_correction_db = std::array<float, 10>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const ResolvedPiano piano = resolve(file, kTuning, kRate);
  const auto& builtin = core::default_soundboard_modes();
  EXPECT_EQ(piano.soundboard_modes[0], (core::SoundboardMode{100.0f, 0.5f, 1.5f, 0.7f}));
  EXPECT_EQ(piano.soundboard_modes[2], (core::SoundboardMode{102.0f, 0.5f, 1.5f, 0.5f}));
  // There are 28 modes in all; indices 3 to 27 keep the built-in values.
  for (std::size_t i = 3; i < 28; ++i) EXPECT_EQ(piano.soundboard_modes[i], builtin[i]);
  InstrumentSettings expected;
  expected.room_size = 2.5f;
  // Only room_size differs from the default settings; the mode, bridge and tone values live
  // outside InstrumentSettings.
  EXPECT_EQ(piano.instrument, expected);
  EXPECT_EQ(piano.instrument.value(InstrumentParameter::RoomSize), 2.5f);
  // A per-key gain list leaves the default local coupling gain of 0.87 as it is; the list itself
  // is passed through unchanged.
  EXPECT_EQ(piano.local_coupling_gain, 0.87f);
  EXPECT_EQ(piano.global_coupling_gain, 0.1f);
  EXPECT_EQ(piano.key_local_coupling_gains, file.instrument.bridge.key_local_coupling_gains);
  EXPECT_EQ(piano.tone_correction_db[9], 10.0f);

  // Thirty modes: the last two are ignored.
  file.instrument.soundboard_modes.assign(30, SoundboardModeOverride{1.0f, 1.0f, 1.0f, 1.0f});
  const auto modes = resolve_modes(file.instrument);
  for (const auto& m : modes) EXPECT_EQ(m, (core::SoundboardMode{1.0f, 1.0f, 1.0f, 1.0f}));
}

TEST(Resolve, SettingsFieldsFollowTheParameterNames) {
  InstrumentSettings settings;
  float next = 1.0f;
  // value() returns an assignable reference. Numbering the parameters 1, 2, 3 in list order shows
  // which field each position reaches: the 1st, 3rd, 12th and 14th below.
  for (auto p : kInstrumentParameters) settings.value(p) = next++;
  EXPECT_EQ(settings.soundboard_mix_gain, 1.0f);
  EXPECT_EQ(settings.velocity_curve_exponent, 3.0f);
  EXPECT_EQ(settings.room_predelay_milliseconds, 12.0f);
  EXPECT_EQ(settings.board_load_gain, 14.0f);
}

}  // namespace
}  // namespace velmora::studio
