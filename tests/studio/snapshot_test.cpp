/*
 * Checks that a LiveState built from a PianoFile becomes a PianoSnapshot with the 88 keys in MIDI
 * order, and that each key carries its strings and the decay block in force. The snapshot also
 * holds the soundboard modes, bridge, instrument settings, groups, name, path and the constant
 * range table. The tests also check that write_snapshot turns it into one compact JSON text.
 * Helpers build decay blocks and fully set string overrides with known values, and test_file
 * combines them so each chosen key exercises one decay rule. The JSON tests compare exact
 * substrings, so member order and number formatting are part of what is checked.
 */
#include "studio/snapshot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "studio/decay.hpp"
#include "studio/json_reader.hpp"

namespace velmora::studio {
namespace {

// Every LiveState in these tests is built at this one rate through state_of.
constexpr core::SampleRate kRate = 48000.0f;

// Only the slow rates vary between blocks, because they decide whether a block is usable: key 40's
// {0, -1} and key 45's second {0, 0} are the unusable ones.
KeyDecayBlock decay_block(std::uint8_t midi, std::vector<float> slow) {
  KeyDecayBlock block;
  block.midi = midi;
  block.harmonics = {1, 2};
  block.prompt_db_s = {5.5f, 7.0f};
  block.slow_db_s = std::move(slow);
  return block;
}

// Sets every override of one string, all five hammer values included, so the JSON for keys 21 and
// 34 can be compared member by member; string 0 gets detune 0 and any other string -0.15, which is
// what key 34's second string shows.
StringOverride full_string(std::uint8_t midi, std::uint8_t index, float damping) {
  StringOverride o;
  o.midi = midi;
  o.string_index = index;
  o.overrides.damping = damping;
  o.overrides.sustain = 0.998f;
  o.overrides.inharmonicity = 0.0004f;
  o.overrides.detune_cents = index == 0 ? 0.0f : -0.15f;
  o.overrides.loop_zero_mix = 0.1f;
  o.overrides.strike_position = 0.125f;
  o.overrides.hammer = HammerOverrides{2.5f, 1e9f, 0.0087f, 3.0f, 0.0f};
  return o;
}

// Default tuning and the fixed rate; without a path the snapshot shows a null path.
LiveState state_of(const PianoFile& file, std::optional<std::filesystem::path> path = std::nullopt) {
  return LiveState::from_file(file, std::move(path), params::Tuning{}, kRate);
}

// key 21: a measured block in force; key 30: two blocks, the later with every optional
// aftersound value; key 40: an unusable block;
// key 45: a usable block followed by an unusable one; key 34: values given.
PianoFile test_file() {
  PianoFile file;
  KeyDecayBlock first = decay_block(21, {1.25f, 2.0f});
  first.load_spread = 0.9f;
  first.drop_db = {-12.0f, -15.0f};
  KeyDecayBlock later = decay_block(30, {3.0f, 4.0f});
  later.load_spread = 1.5f;
  later.polarisation_load = 0.25f;
  later.polarisation_strike_share = 0.125f;
  // Order within the list matters: key 30's later block follows its first, and key 45's unusable
  // block follows its usable one, so the tests can see which block takes effect.
  file.decay = {first,
                decay_block(30, {1.0f, 2.0f}),
                later,
                decay_block(40, {0.0f, -1.0f}),
                decay_block(45, {1.0f, 1.5f}),
                decay_block(45, {0.0f, 0.0f})};
  // Key 21 has one string and key 34 two, as the JSON test below shows, so these overrides cover
  // every string of both keys.
  file.strings = {full_string(21, 0, 0.25f), full_string(34, 0, 0.5f), full_string(34, 1, 0.5f)};
  return file;
}

// Keys are stored from MIDI 21 up, so key 60 is at index 39; at() throws for a number off the
// keyboard.
const KeySnapshot& key_of(const PianoSnapshot& snapshot, int midi) {
  return snapshot.keys.at(static_cast<std::size_t>(midi - 21));
}

// A default file gives 88 keys from 21 to 108, each with as many strings as string_count_for_midi
// gives, indexed from 0, and adding up to kStringCount.
TEST(Snapshot, KeysInOrderWithNamesSharpsAndStrings) {
  const PianoSnapshot snapshot = state_of(PianoFile{}).snapshot();
  ASSERT_EQ(snapshot.keys.size(), 88u);
  std::size_t strings = 0;
  for (std::size_t i = 0; i < 88; ++i) {
    const KeySnapshot& key = snapshot.keys[i];
    EXPECT_EQ(key.midi, 21 + i);
    ASSERT_EQ(key.strings.size(), string_count_for_midi(key.midi));
    for (std::size_t s = 0; s < key.strings.size(); ++s) EXPECT_EQ(key.strings[s].string_index, s);
    strings += key.strings.size();
  }
  EXPECT_EQ(strings, kStringCount);

  struct Row {
    int midi;
    const char* name;
    bool sharp;
    std::size_t strings;
  };
  // The rows cover naturals and sharps in low, middle and top octaves and one key per string
  // count: one string at A0, two at D3, three from C4 up.
  for (const Row& row : {Row{21, "A0", false, 1}, Row{22, "A#0", true, 1}, Row{60, "C4", false, 3},
                         Row{61, "C#4", true, 3}, Row{66, "F#4", true, 3}, Row{69, "A4", false, 3},
                         Row{70, "A#4", true, 3}, Row{108, "C8", false, 3}, Row{50, "D3", false, 2}}) {
    const KeySnapshot& key = key_of(snapshot, row.midi);
    EXPECT_EQ(key.name, row.name);
    EXPECT_EQ(key.sharp, row.sharp) << row.name;
    EXPECT_EQ(key.strings.size(), row.strings) << row.name;
  }
}

// Numbers outside 21 to 108 get no note name, only their decimal form; is_sharp works on any
// number, 63 being a sharp and 64 not.
TEST(Snapshot, NamesOffTheKeyboardAreTheNumber) {
  EXPECT_EQ(key_name(20), "20");
  EXPECT_EQ(key_name(109), "109");
  EXPECT_EQ(key_name(0), "0");
  EXPECT_EQ(key_name(21), "A0");
  EXPECT_TRUE(is_sharp(63));
  EXPECT_FALSE(is_sharp(64));
}

// The decay shown for a key is the last usable block for that key, compared whole against the
// block in the file.
TEST(Snapshot, DecayIsTheBlockInForce) {
  const PianoFile file = test_file();
  const PianoSnapshot snapshot = state_of(file).snapshot();

  ASSERT_TRUE(key_of(snapshot, 21).decay.has_value());
  EXPECT_EQ(*key_of(snapshot, 21).decay, file.decay[0]);
  // Two blocks: the later one.
  ASSERT_TRUE(key_of(snapshot, 30).decay.has_value());
  EXPECT_EQ(*key_of(snapshot, 30).decay, file.decay[2]);
  // A block without usable slow rates designs nothing: no decay shown.
  EXPECT_FALSE(key_of(snapshot, 40).decay.has_value());
  // A later unusable block does not replace the usable one in the table, so the usable
  // one is shown.
  ASSERT_TRUE(key_of(snapshot, 45).decay.has_value());
  EXPECT_EQ(*key_of(snapshot, 45).decay, file.decay[4]);
  // No block at all.
  EXPECT_FALSE(key_of(snapshot, 60).decay.has_value());
}

// Edits go through apply and the snapshot shows the stored value: damping 7 is clamped to 1, room
// mix -1 to 0, and the detune is held as a float.
TEST(Snapshot, ShowsEditedValuesClampedAndRounded) {
  LiveState state = state_of(test_file());
  state.apply(Edit{Edit::SetString{62, 1, StringParameter::DetuneCents, 12.3456789}});
  state.apply(Edit{Edit::SetString{62, 2, StringParameter::Damping, 7.0}});
  state.apply(Edit{Edit::SetString{62, 0, StringParameter::HammerMass, 0.0123}});
  state.apply(Edit{Edit::SetMode{4, ModeParameter::Gain, 2.2}});
  state.apply(Edit{Edit::SetInstrument{InstrumentParameter::RoomMix, -1.0}});
  state.apply(Edit{Edit::SetBridge{BridgeParameter::LocalCouplingGain, 0.7}});
  const PianoSnapshot snapshot = state.snapshot();
  const KeySnapshot& key = key_of(snapshot, 62);
  EXPECT_EQ(key.strings[1].detune_cents, static_cast<float>(12.3456789));
  EXPECT_EQ(key.strings[2].damping, 1.0f);
  EXPECT_EQ(key.strings[0].hammer_mass, 0.0123f);
  EXPECT_EQ(snapshot.modes[4].gain, 2.2f);
  EXPECT_EQ(snapshot.instrument.room_mix, 0.0f);
  EXPECT_EQ(snapshot.bridge.local_coupling_gain, 0.7f);
  const std::string text = write_snapshot(snapshot);
  // The JSON carries that float's value as 12.345679, not the double that was posted.
  EXPECT_NE(text.find("\"detune_cents\":12.345679,"), std::string::npos);
}

// The snapshot's modes are the state's own 28 modes. Bridge and instrument are the defaults, since
// test_file sets neither, and groups are copied as given.
TEST(Snapshot, ModesBridgeInstrumentGroupsNameAndPath) {
  PianoFile file = test_file();
  file.name = "Sala grande";
  Group group;
  group.name = "baixos";
  group.strings = {{21, 0}, {22, 0}};
  group.overrides.strike_position = 0.11f;
  file.groups = {group};
  const LiveState state = state_of(file, std::filesystem::path("/tmp/sala.piano.json"));
  const PianoSnapshot snapshot = state.snapshot();

  EXPECT_EQ(snapshot.name, "Sala grande");
  EXPECT_EQ(snapshot.path, "/tmp/sala.piano.json");
  ASSERT_EQ(snapshot.modes.size(), 28u);
  for (std::size_t i = 0; i < 28; ++i) {
    const core::SoundboardMode& mode = state.modes()[i];
    EXPECT_EQ(snapshot.modes[i], (ModeSnapshot{i, mode.frequency_hz, mode.decay_seconds, mode.gain}));
  }
  EXPECT_EQ(snapshot.bridge, (BridgeSnapshot{0.87f, 0.3f}));
  EXPECT_EQ(snapshot.instrument, InstrumentSettings{});
  EXPECT_EQ(snapshot.groups, file.groups);

  const PianoSnapshot nameless = state_of(PianoFile{}).snapshot();
  EXPECT_FALSE(nameless.name.has_value());
  EXPECT_FALSE(nameless.path.has_value());
  // rfind with position 0 is a starts-with test: a nameless state writes null name and path before
  // the keys.
  EXPECT_EQ(write_snapshot(nameless).rfind("{\"name\":null,\"path\":null,\"keys\":[{\"midi\":21,", 0), 0u);
}

// Ranges come from one fixed table, so two unrelated files give equal ranges, each entry equal to
// range_of for its parameter.
TEST(Snapshot, RangesAreTheConstantTableWhateverTheInstrument) {
  PianoFile other;
  other.instrument.room_size = 1.7f;
  other.decay = {decay_block(50, {1.0f, 2.0f})};
  const PianoSnapshot a = state_of(test_file()).snapshot();
  const PianoSnapshot b = state_of(other).snapshot();
  EXPECT_EQ(a.ranges, b.ranges);
  EXPECT_EQ(a.ranges, Ranges::constant());
  for (std::size_t i = 0; i < kStringParameters.size(); ++i) EXPECT_EQ(a.ranges.strings[i], range_of(kStringParameters[i]));
  for (std::size_t i = 0; i < kModeParameters.size(); ++i) EXPECT_EQ(a.ranges.modes[i], range_of(kModeParameters[i]));
  for (std::size_t i = 0; i < kBridgeParameters.size(); ++i) EXPECT_EQ(a.ranges.bridge[i], range_of(kBridgeParameters[i]));
  for (std::size_t i = 0; i < kInstrumentParameters.size(); ++i) {
    EXPECT_EQ(a.ranges.instrument[i], range_of(kInstrumentParameters[i]));
  }
  const std::string text_a = write_snapshot(a);
  const std::string text_b = write_snapshot(b);
  // Comparing from the "ranges" member to the end also shows that ranges is the last member
  // written.
  EXPECT_EQ(text_a.substr(text_a.find("\"ranges\":")), text_b.substr(text_b.find("\"ranges\":")));
}

// ---- the JSON text ---------------------------------------------------------------

TEST(SnapshotJson, OneKeyExactly) {
  // Whole numbers are written with ".0", and small and large ones in exponent form, as 4e-4 and
  // 1e9 show.
  const std::string text = write_snapshot(state_of(test_file()).snapshot());
  const std::string key_21 =
      R"({"midi":21,"name":"A0","sharp":false,"strings":[{"string_index":0,"damping":0.25,"sustain":0.998,)"
      R"("inharmonicity":4e-4,"detune_cents":0.0,"loop_zero_mix":0.1,"strike_position":0.125,)"
      R"("hammer_contact_exponent":2.5,"hammer_stiffness":1e9,"hammer_mass":0.0087,"hammer_string_impedance":3.0,)"
      R"("hammer_hysteresis_seconds":0.0}],"decay":{"midi":21,"harmonics":[1.0,2.0],"prompt_db_s":[5.5,7.0],)"
      R"("slow_db_s":[1.25,2.0],"load_spread":0.9,"drop_db":[-12.0,-15.0]}})";
  // The text up to key 22 must be exactly the header plus key 21, so name and path come first and
  // key 21's decay omits the polarisation members it never set.
  EXPECT_EQ(text.substr(0, text.find(",{\"midi\":22,")), R"({"name":null,"path":null,"keys":[)" + key_21);

  const std::string key_34 =
      R"({"midi":34,"name":"A#1","sharp":true,"strings":[{"string_index":0,"damping":0.5,"sustain":0.998,)"
      R"("inharmonicity":4e-4,"detune_cents":0.0,"loop_zero_mix":0.1,"strike_position":0.125,)"
      R"("hammer_contact_exponent":2.5,"hammer_stiffness":1e9,"hammer_mass":0.0087,"hammer_string_impedance":3.0,)"
      R"("hammer_hysteresis_seconds":0.0},{"string_index":1,"damping":0.5,"sustain":0.998,)"
      R"("inharmonicity":4e-4,"detune_cents":-0.15,"loop_zero_mix":0.1,"strike_position":0.125,)"
      R"("hammer_contact_exponent":2.5,"hammer_stiffness":1e9,"hammer_mass":0.0087,"hammer_string_impedance":3.0,)"
      R"("hammer_hysteresis_seconds":0.0}],"decay":null})";
  // With a comma on each side and key 35 after it, key 34 must appear whole, with decay null as it
  // has no block.
  EXPECT_NE(text.find("," + key_34 + ",{\"midi\":35,"), std::string::npos);

  // A block with every optional member: the three aftersound values in file order.
  const std::string decay_30 =
      R"("decay":{"midi":30,"harmonics":[1.0,2.0],"prompt_db_s":[5.5,7.0],"slow_db_s":[3.0,4.0],)"
      R"("load_spread":1.5,"polarisation_load":0.25,"polarisation_strike_share":0.125}},{"midi":31,)";
  // The three optional aftersound members follow the slow rates in the order load_spread,
  // polarisation_load, polarisation_strike_share.
  EXPECT_NE(text.find(decay_30), std::string::npos);
}

// The members after the keys come in the order modes, bridge, instrument, groups, ranges; group
// overrides left unset are written as null, with the hammer values nested in their own object.
TEST(SnapshotJson, TailMembersInOrder) {
  PianoFile file;
  Group group;
  group.name = "tenor";
  group.strings = {{50, 1}};
  group.overrides.sustain = 0.99f;
  file.groups = {group};
  const std::string text = write_snapshot(state_of(file).snapshot());

  const std::string after_modes =
      R"(],"bridge":{"local_coupling_gain":0.87,"global_coupling_gain":0.3},)"
      R"("instrument":{"soundboard_mix_gain":0.5,"master_gain":0.25,"velocity_curve_exponent":1.0,"room_mix":0.25,)"
      R"("action_noise_gain":0.36,"phantom_gain":0.1,"duplex_gain":0.2,"damper_strength":0.6,"room_size":1.0,)"
      R"("room_reverb_seconds":1.8,"room_treble_reverb_seconds":0.5,"room_predelay_milliseconds":12.0,)"
      R"("limiter_threshold":0.9,"board_load_gain":1.0},)"
      R"("groups":[{"name":"tenor","strings":[{"midi":50,"string_index":1}],"overrides":{"damping":null,)"
      R"("sustain":0.99,"inharmonicity":null,"detune_cents":null,"loop_zero_mix":null,"strike_position":null,)"
      R"("hammer":{"contact_exponent":null,"stiffness":null,"mass":null,"string_impedance":null,)"
      R"("hysteresis_seconds":null}}}],)"
      R"("ranges":{"strings":{"damping":{"low":0.0,"high":1.0,"step":0.001,"scale":"linear"},)";
  EXPECT_NE(text.find(after_modes), std::string::npos);

  // Mode values come from the default table and are formatted with json::format_f32, so the
  // expected text needs no literal numbers for them.
  const core::SoundboardMode& first = core::default_soundboard_modes()[0];
  const std::string first_mode = R"("modes":[{"index":0,"frequency_hz":)" + json::format_f32(first.frequency_hz) +
                                 R"(,"decay_seconds":)" + json::format_f32(first.decay_seconds) + R"(,"gain":)" +
                                 json::format_f32(first.gain) + "},{\"index\":1,";
  EXPECT_NE(text.find(first_mode), std::string::npos);

  // Ranges held at 32 bits travel as their widened values.
  EXPECT_NE(text.find(R"("inharmonicity":{"low":0.0,"high":0.05000000074505806,)"), std::string::npos);
  // Ranges held as floats travel widened to double: 0.1f shows as 0.10000000149011612, while
  // values a float holds exactly, such as 1e6 and 1000.0, stay short.
  EXPECT_NE(text.find(R"("hammer_stiffness":{"low":1e6,)"), std::string::npos);
  EXPECT_NE(text.find(R"("hammer_string_impedance":{"low":0.10000000149011612,"high":1000.0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("frequency_hz":{"low":1.0,"high":20000.0,"step":1.0,"scale":"logarithmic"})"),
            std::string::npos);
  const std::string end =
      R"("limiter_threshold":{"low":0.30000001192092896,"high":0.9900000095367432,"step":0.01,"scale":"linear"},)"
      R"("board_load_gain":{"low":0.0,"high":4.0,"step":0.05,"scale":"linear"}}}})";
  // Guards the substr below, whose start would wrap around if the text were shorter than the
  // expected ending.
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  // No space or newline anywhere: the writer produces compact text.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);

  // The text is one JSON value.
  EXPECT_TRUE(json::parse(text).has_value());
}

}  // namespace
}  // namespace velmora::studio
