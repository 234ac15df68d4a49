/*
 * Checks that each kind of StudioCommand turns, through to_engine_command, into the audio::Command
 * of the same name with the same field values. every_kind builds one row per kind in tag order, so
 * a row's index is the tag it must report, and the tests walk that table. StudioCommand is also
 * checked to be trivially copyable and no larger than the engine command. A last test finds the
 * engine kinds no studio command reaches and expects exactly the three the MIDI mapping sends.
 */
#include "live/studio_command.hpp"

#include <gtest/gtest.h>

#include "audio/command_printing.hpp"

#include <ostream>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmora::live {

// Defined in the command's own namespace so that the test framework finds it when printing a
// failed comparison; it prints only the kind's name.
inline void PrintTo(const StudioCommand& command, std::ostream* os) { *os << command.name(); }

namespace {

using S = StudioCommand;
using C = audio::Command;

// Distinct non-default field values, so that a field dropped or swapped in the conversion makes
// the equality fail.
const core::SoundboardMode kMode{.frequency_hz = 220.0f, .decay_seconds = 0.3f, .gain = 1.2f,
                                 .bridge_coupling = 0.4f};
const core::HammerConfig kHammer{.contact_exponent = 3.1f,
                                 .stiffness = 5e10f,
                                 .mass = 0.007f,
                                 .string_impedance = 2.5f,
                                 .hysteresis_seconds = 2e-4f};

// Every studio kind in tag order, with distinct field values, and the engine command
// it must become.
struct Row {
  StudioCommand studio;
  std::string_view name;
  audio::Command engine;
};

// Rows must stay in tag order: a new kind goes in at its tag's position, and the count of 33
// checked below grows with it.
std::vector<Row> every_kind() {
  return {
      {S::NoteOn{60, 0.75f}, "NoteOn", C::NoteOn{60, 0.75f}},
      {S::NoteOff{61}, "NoteOff", C::NoteOff{61}},
      {S::AllNotesOff{}, "AllNotesOff", C::AllNotesOff{}},
      {S::SustainPedal{true}, "SustainPedal", C::SustainPedal{true}},
      {S::SostenutoPedal{true}, "SostenutoPedal", C::SostenutoPedal{true}},
      {S::SoftPedal{true}, "SoftPedal", C::SoftPedal{true}},
      {S::SetStringDamping{62, 1, 0.25f}, "SetStringDamping", C::SetStringDamping{62, 1, 0.25f}},
      {S::SetStringSustain{63, 2, 0.97f}, "SetStringSustain", C::SetStringSustain{63, 2, 0.97f}},
      {S::SetStringInharmonicity{64, 0, 3e-4f}, "SetStringInharmonicity",
       C::SetStringInharmonicity{64, 0, 3e-4f}},
      {S::SetStringDetune{65, 1, -1.25f}, "SetStringDetune", C::SetStringDetune{65, 1, -1.25f}},
      {S::SetStringLoopZeroMix{66, 2, 0.15f}, "SetStringLoopZeroMix",
       C::SetStringLoopZeroMix{66, 2, 0.15f}},
      {S::SetStringStrikePosition{67, 0, 0.115f}, "SetStringStrikePosition",
       C::SetStringStrikePosition{67, 0, 0.115f}},
      {S::SetStringHammer{68, 1, kHammer}, "SetStringHammer", C::SetStringHammer{68, 1, kHammer}},
      {S::SetSoundboardMode{27, kMode}, "SetSoundboardMode", C::SetSoundboardMode{27, kMode}},
      {S::SetSoundboardMixGain{0.8f}, "SetSoundboardMixGain", C::SetSoundboardMixGain{0.8f}},
      {S::SetActionNoiseGain{1.7f}, "SetActionNoiseGain", C::SetActionNoiseGain{1.7f}},
      {S::SetPhantomGain{0.2f}, "SetPhantomGain", C::SetPhantomGain{0.2f}},
      {S::SetDuplexGain{0.12f}, "SetDuplexGain", C::SetDuplexGain{0.12f}},
      {S::SetDamperStrength{0.65f}, "SetDamperStrength", C::SetDamperStrength{0.65f}},
      {S::SetRoomSize{1.3f}, "SetRoomSize", C::SetRoomSize{1.3f}},
      {S::SetRoomReverbSeconds{2.1f}, "SetRoomReverbSeconds", C::SetRoomReverbSeconds{2.1f}},
      {S::SetRoomTrebleReverbSeconds{1.4f}, "SetRoomTrebleReverbSeconds",
       C::SetRoomTrebleReverbSeconds{1.4f}},
      {S::SetRoomPredelay{250.0f}, "SetRoomPredelay", C::SetRoomPredelay{250.0f}},
      {S::SetRoomMix{3.5f}, "SetRoomMix", C::SetRoomMix{3.5f}},  // unclamped here
      {S::SetLimiterThreshold{0.93f}, "SetLimiterThreshold", C::SetLimiterThreshold{0.93f}},
      {S::SetToneBand{9, -4.5f}, "SetToneBand", C::SetToneBand{9, -4.5f}},
      {S::SetBoardLoadGain{1.05f}, "SetBoardLoadGain", C::SetBoardLoadGain{1.05f}},
      {S::SetMasterGain{0.85f}, "SetMasterGain", C::SetMasterGain{0.85f}},
      {S::SetQuality{audio::Quality::Light}, "SetQuality", C::SetQuality{audio::Quality::Light}},
      {S::SetVelocityCurve{1.6f}, "SetVelocityCurve", C::SetVelocityCurve{1.6f}},
      {S::SetLocalCouplingGain{0.35f}, "SetLocalCouplingGain", C::SetLocalCouplingGain{0.35f}},
      {S::SetKeyLocalCouplingGain{69, 0.45f}, "SetKeyLocalCouplingGain",
       C::SetKeyLocalCouplingGain{69, 0.45f}},
      {S::SetGlobalCouplingGain{0.02f}, "SetGlobalCouplingGain", C::SetGlobalCouplingGain{0.02f}},
  };
}

TEST(StudioCommand, IsAPlainValue) {
  static_assert(std::is_trivially_copyable_v<StudioCommand>);
  static_assert(sizeof(StudioCommand) <= sizeof(audio::Command));
  EXPECT_EQ(StudioCommand::kKindCount, 33u);
}

TEST(StudioCommand, EveryKindBecomesTheEngineCommandOfTheSameNameWithTheSameFields) {
  const auto rows = every_kind();
  // Comparing the table's size to the kind count first catches a missing row before the loop reads
  // the table by tag.
  ASSERT_EQ(rows.size(), StudioCommand::kKindCount);
  for (std::size_t tag = 0; tag < rows.size(); ++tag) {
    const auto& row = rows[tag];
    SCOPED_TRACE(row.name);
    // Index and tag agree only while the rows keep tag order.
    EXPECT_EQ(row.studio.tag(), tag);
    EXPECT_EQ(row.studio.name(), row.name);
    const audio::Command engine = to_engine_command(row.studio);
    EXPECT_EQ(engine.name(), row.name);
    EXPECT_EQ(engine, row.engine);
  }
}

TEST(StudioCommand, OnlyMidiControllersSendTheRemainingEngineKinds) {
  // The engine kinds no studio command becomes.
  std::vector<bool> reached(audio::Command::kKindCount, false);
  // Marks each engine tag that some studio kind turns into; any engine tag left unmarked is a kind
  // that only other sources send.
  for (const auto& row : every_kind()) reached[to_engine_command(row.studio).tag()] = true;
  std::vector<std::string_view> unreached;
  // Names are gathered in engine tag order, so the expected list below must follow that order too.
  for (std::size_t tag = 0; tag < reached.size(); ++tag) {
    if (!reached[tag]) unreached.push_back(audio::command_name(tag));
  }
  EXPECT_EQ(unreached,
            (std::vector<std::string_view>{"SetDamping", "SetSustain", "SustainPedalPosition"}));
}

}  // namespace
}  // namespace velmora::live
