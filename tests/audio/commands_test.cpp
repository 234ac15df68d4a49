/*
 * Tests the Command value and the setting keys derived from it. A table holds one command of every
 * kind in tag order, with its expected name and setting target. That table drives the tag, name
 * and key tests. The other tests check that Command is a 32-byte trivially copyable value that
 * survives a raw byte copy. They also check that equality looks at kind and every field, and that
 * setting keys tell distinct settings apart while ignoring their values.
 */
#include "audio/commands.hpp"

#include <gtest/gtest.h>

#include "audio/command_printing.hpp"

#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace velmora::audio {
namespace {

using C = Command;

// Fixed soundboard mode and hammer settings, used as nested payloads that equality and the byte
// copy must preserve field by field.
const core::SoundboardMode kMode{.frequency_hz = 110.0f, .decay_seconds = 0.4f, .gain = 0.7f,
                                 .bridge_coupling = 0.2f};
const core::HammerConfig kHammer{.contact_exponent = 2.8f,
                                 .stiffness = 3e9f,
                                 .mass = 0.009f,
                                 .string_impedance = 4.0f,
                                 .hysteresis_seconds = 1e-4f};

// One command of every kind, in tag order, with the name it must report and the
// target its setting key must carry (nothing for the note events).
struct Row {
  Command command;
  std::string_view name;
  // Empty for NoteOn, AllNotesOff and NoteOff, the three kinds with no setting key.
  std::optional<SettingTarget> target;
};

// The target of a setting for the whole instrument. Fields go key, string, index, as
// SettingTarget{64, 0, 0} for a key and {70, 1, 0} for one of its strings show.
const SettingTarget kWhole{0, 0, 0};

// Rows must stay in tag order and cover every kind, because the row index is checked against tag()
// and command_name.
std::vector<Row> every_kind() {
  return {
      {C::NoteOn{60, 0.5f}, "NoteOn", std::nullopt},
      {C::AllNotesOff{}, "AllNotesOff", std::nullopt},
      {C::SetDamping{0.3f}, "SetDamping", kWhole},
      {C::SetSustain{0.9f}, "SetSustain", kWhole},
      {C::NoteOff{61}, "NoteOff", std::nullopt},
      {C::SustainPedal{true}, "SustainPedal", kWhole},
      {C::SustainPedalPosition{0.3f}, "SustainPedalPosition", kWhole},
      {C::SostenutoPedal{true}, "SostenutoPedal", kWhole},
      {C::SetActionNoiseGain{1.5f}, "SetActionNoiseGain", kWhole},
      {C::SetPhantomGain{0.2f}, "SetPhantomGain", kWhole},
      {C::SetDuplexGain{0.1f}, "SetDuplexGain", kWhole},
      {C::SetDamperStrength{0.8f}, "SetDamperStrength", kWhole},
      {C::SetRoomMix{0.25f}, "SetRoomMix", kWhole},
      {C::SetRoomSize{1.2f}, "SetRoomSize", kWhole},
      {C::SetRoomReverbSeconds{1.8f}, "SetRoomReverbSeconds", kWhole},
      {C::SetRoomTrebleReverbSeconds{1.1f}, "SetRoomTrebleReverbSeconds", kWhole},
      {C::SetRoomPredelay{12.0f}, "SetRoomPredelay", kWhole},
      {C::SoftPedal{true}, "SoftPedal", kWhole},
      {C::SetSoundboardMode{5, kMode}, "SetSoundboardMode", SettingTarget{0, 0, 5}},
      {C::SetSoundboardMixGain{0.6f}, "SetSoundboardMixGain", kWhole},
      {C::SetMasterGain{0.9f}, "SetMasterGain", kWhole},
      {C::SetBoardLoadGain{1.1f}, "SetBoardLoadGain", kWhole},
      {C::SetToneBand{3, -2.5f}, "SetToneBand", SettingTarget{0, 0, 3}},
      {C::SetLimiterThreshold{0.9f}, "SetLimiterThreshold", kWhole},
      {C::SetQuality{Quality::Balanced}, "SetQuality", kWhole},
      {C::SetVelocityCurve{1.4f}, "SetVelocityCurve", kWhole},
      {C::SetLocalCouplingGain{0.3f}, "SetLocalCouplingGain", kWhole},
      {C::SetKeyLocalCouplingGain{64, 0.4f}, "SetKeyLocalCouplingGain", SettingTarget{64, 0, 0}},
      {C::SetGlobalCouplingGain{0.05f}, "SetGlobalCouplingGain", kWhole},
      {C::SetStringDamping{70, 1, 0.2f}, "SetStringDamping", SettingTarget{70, 1, 0}},
      {C::SetStringSustain{71, 2, 0.95f}, "SetStringSustain", SettingTarget{71, 2, 0}},
      {C::SetStringInharmonicity{72, 0, 1e-4f}, "SetStringInharmonicity", SettingTarget{72, 0, 0}},
      {C::SetStringDetune{73, 1, 1.5f}, "SetStringDetune", SettingTarget{73, 1, 0}},
      {C::SetStringLoopZeroMix{74, 2, 0.1f}, "SetStringLoopZeroMix", SettingTarget{74, 2, 0}},
      {C::SetStringStrikePosition{75, 0, 0.12f}, "SetStringStrikePosition",
       SettingTarget{75, 0, 0}},
      {C::SetStringHammer{76, 1, kHammer}, "SetStringHammer", SettingTarget{76, 1, 0}},
  };
}

TEST(Command, IsAThirtyTwoByteTriviallyCopyableValue) {
  static_assert(sizeof(Command) == 32);
  static_assert(std::is_trivially_copyable_v<Command>);
  // Through raw bytes and back, as the ring copies it.
  const Command original = C::SetStringHammer{76, 1, kHammer};
  // A memcpy into a plain byte array and back is only valid for a trivially copyable type, which
  // the static_assert above guarantees.
  unsigned char bytes[sizeof(Command)];
  std::memcpy(bytes, &original, sizeof bytes);
  // The copy starts as another kind, so a match shows the bytes replaced the tag as well as the
  // payload.
  Command copy = C::AllNotesOff{};
  std::memcpy(static_cast<void*>(&copy), bytes, sizeof bytes);
  EXPECT_EQ(copy, original);
  ASSERT_NE(copy.get_if<C::SetStringHammer>(), nullptr);
  EXPECT_EQ(copy.get_if<C::SetStringHammer>()->hammer, kHammer);
}

TEST(Command, TagsFollowTheKindOrderAndNameEachKind) {
  const auto rows = every_kind();
  // The row count must equal kKindCount, so adding a kind without a row fails here before the
  // loop.
  ASSERT_EQ(rows.size(), Command::kKindCount);
  for (std::size_t tag = 0; tag < rows.size(); ++tag) {
    SCOPED_TRACE(rows[tag].name);
    EXPECT_EQ(rows[tag].command.tag(), tag);
    EXPECT_EQ(rows[tag].command.name(), rows[tag].name);
    EXPECT_EQ(command_name(tag), rows[tag].name);
  }
  // command_name of the tag one past the last kind gives an empty name.
  EXPECT_EQ(command_name(Command::kKindCount), "");
}

TEST(Command, EqualityComparesKindAndEveryField) {
  const Command band = C::SetToneBand{3, -2.5f};
  const Command same = C::SetToneBand{3, -2.5f};
  const Command other_band = C::SetToneBand{4, -2.5f};
  const Command other_gain = C::SetToneBand{3, -2.0f};
  EXPECT_EQ(band, same);
  EXPECT_NE(band, other_band);
  EXPECT_NE(band, other_gain);
  // Same payload, different kind.
  const Command reverb = C::SetRoomReverbSeconds{1.0f};
  const Command treble = C::SetRoomTrebleReverbSeconds{1.0f};
  EXPECT_NE(reverb, treble);
  // Only bridge_coupling changes, which shows that equality reaches into the nested mode struct.
  auto moved = kMode;
  moved.bridge_coupling = 0.3f;
  const Command mode = C::SetSoundboardMode{5, kMode};
  const Command moved_mode = C::SetSoundboardMode{5, moved};
  EXPECT_NE(mode, moved_mode);
}

TEST(SettingKey, EventsHaveNoneAndSettingsTheirTarget) {
  for (const auto& row : every_kind()) {
    SCOPED_TRACE(row.name);
    const auto key = setting_key(row.command);
    // A key must exist exactly for the rows that list a target; a mismatch stops the row before
    // the target is read.
    ASSERT_EQ(key.has_value(), row.target.has_value());
    if (key) {
      EXPECT_EQ(key->target, *row.target);
    }
  }
}

TEST(SettingKey, EveryDistinctSettingHasADistinctKey) {
  // Kinds: every setting kind has its own, except that the sustain pedal's switch
  // and its continuous position are one setting.
  std::set<std::uint8_t> kinds;
  for (const auto& row : every_kind()) {
    const auto key = setting_key(row.command);
    // SustainPedalPosition shares SustainPedal's kind, so inserting it would wrongly fail the
    // uniqueness check.
    if (!key || row.command.holds<C::SustainPedalPosition>()) continue;
    EXPECT_TRUE(kinds.insert(key->kind).second) << row.name;
  }
  EXPECT_EQ(kinds.size(), Command::kKindCount - 4);  // three events, one shared kind
  EXPECT_EQ(setting_key(C::SustainPedal{false}), setting_key(C::SustainPedalPosition{0.7f}));

  // Targets: one key per string, per key and per index; the value does not matter.
  struct Case {
    Command a, b;
    bool same;
  };
  // Pairs marked true differ only in value. Pairs marked false differ in key, string, index or
  // kind.
  const Case cases[] = {
      {C::SetStringDetune{60, 0, 1.0f}, C::SetStringDetune{60, 0, -3.0f}, true},
      {C::SetStringDetune{60, 0, 1.0f}, C::SetStringDetune{60, 1, 1.0f}, false},
      {C::SetStringDetune{60, 0, 1.0f}, C::SetStringDetune{61, 0, 1.0f}, false},
      {C::SetStringDetune{60, 0, 1.0f}, C::SetStringDamping{60, 0, 1.0f}, false},
      {C::SetStringHammer{60, 2, kHammer}, C::SetStringHammer{60, 2, {}}, true},
      {C::SetKeyLocalCouplingGain{60, 0.1f}, C::SetKeyLocalCouplingGain{60, 0.5f}, true},
      {C::SetKeyLocalCouplingGain{60, 0.1f}, C::SetKeyLocalCouplingGain{61, 0.1f}, false},
      {C::SetSoundboardMode{0, kMode}, C::SetSoundboardMode{0, {}}, true},
      {C::SetSoundboardMode{0, kMode}, C::SetSoundboardMode{1, kMode}, false},
      {C::SetToneBand{2, 1.0f}, C::SetToneBand{2, -1.0f}, true},
      {C::SetToneBand{2, 1.0f}, C::SetToneBand{9, 1.0f}, false},
      {C::SetToneBand{2, 1.0f}, C::SetSoundboardMode{2, kMode}, false},
      {C::SetQuality{Quality::Light}, C::SetQuality{Quality::Full}, true},
      {C::SustainPedal{true}, C::SostenutoPedal{true}, false},
      {C::SoftPedal{true}, C::SoftPedal{false}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a.name()) + " / " + std::string(c.b.name()));
    const auto a = setting_key(c.a);
    const auto b = setting_key(c.b);
    // Every case uses setting kinds, so both keys must exist before they are compared.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a == *b, c.same);
  }
}

}  // namespace
}  // namespace velmora::audio
