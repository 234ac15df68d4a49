/*
 * Exercises SettingsLog, which keeps the latest value of each setting for replay. record takes any
 * Command but ignores note events. sent counts the settings recorded, latest holds one entry per
 * distinct setting, and replay lists those entries in the order each was last sent. The cases show
 * how settings are keyed: per string and per index, with the sustain pedal switch and its position
 * sharing one key.
 */
#include "audio/settings_log.hpp"

#include <gtest/gtest.h>

#include "audio/command_printing.hpp"

#include <vector>

#include "core/limits.hpp"

namespace velmora::audio {
namespace {

using C = Command;

// Records the commands into a fresh log in the given order and returns only its replay, for cases
// where the final order is all that is checked.
std::vector<Command> replay_of(std::initializer_list<Command> sent) {
  SettingsLog log;
  for (const auto& command : sent) log.record(command);
  return log.replay();
}

TEST(SettingsLog, StartsEmpty) {
  const SettingsLog log;
  EXPECT_EQ(log.sent(), 0u);
  EXPECT_TRUE(log.replay().empty());
}

TEST(SettingsLog, NoteEventsAreNeverRecorded) {
  SettingsLog log;
  // NoteOn, NoteOff and AllNotesOff all leave sent at zero and are absent from replay.
  log.record(C::NoteOn{60, 0.8f});
  log.record(C::NoteOff{60});
  log.record(C::AllNotesOff{});
  EXPECT_EQ(log.sent(), 0u);
  EXPECT_TRUE(log.replay().empty());

  log.record(C::SetRoomMix{0.3f});
  log.record(C::NoteOn{62, 0.5f});
  // One SetRoomMix counts and the NoteOn after it does not, so sent is 1.
  EXPECT_EQ(log.sent(), 1u);
  EXPECT_EQ(log.replay(), std::vector<Command>{C::SetRoomMix{0.3f}});
}

// Trace: six sends touch four keys: room size, master gain, detune (60,0) and detune (60,1).
// Re-sending room size moves it behind detune (60,1). Re-sending detune (60,0) moves it to the
// end.
TEST(SettingsLog, ReplaysTheLastValueOfEachSettingInLastSentOrder) {
  SettingsLog log;
  log.record(C::SetRoomSize{1.0f});
  log.record(C::SetMasterGain{0.5f});
  log.record(C::SetStringDetune{60, 0, 1.0f});
  log.record(C::SetStringDetune{60, 1, -1.0f});
  log.record(C::SetRoomSize{1.5f});           // moves room size after the rest
  log.record(C::SetStringDetune{60, 0, 2.0f});  // replaces string 0 only
  EXPECT_EQ(log.sent(), 6u);
  // latest has four entries while sent counts all six records, repeats included.
  EXPECT_EQ(log.latest().size(), 4u);
  const std::vector<Command> expected{
      C::SetMasterGain{0.5f},
      C::SetStringDetune{60, 1, -1.0f},
      C::SetRoomSize{1.5f},
      C::SetStringDetune{60, 0, 2.0f},
  };
  EXPECT_EQ(log.replay(), expected);
}

// Whichever of SustainPedal and SustainPedalPosition comes last replaces the other, while
// sostenuto and soft pedal keep their own entries.
TEST(SettingsLog, SustainPedalSwitchAndPositionAreOneSetting) {
  struct Case {
    const char* what;
    std::vector<Command> sent;
    std::vector<Command> replay;
  };
  const Case cases[] = {
      {"switch then position",
       {C::SustainPedal{true}, C::SustainPedalPosition{0.3f}},
       {C::SustainPedalPosition{0.3f}}},
      {"position then switch",
       {C::SustainPedalPosition{0.3f}, C::SustainPedal{false}},
       {C::SustainPedal{false}}},
      {"the other pedals stay apart",
       {C::SustainPedal{true}, C::SostenutoPedal{true}, C::SoftPedal{true},
        C::SustainPedalPosition{0.6f}},
       {C::SostenutoPedal{true}, C::SoftPedal{true}, C::SustainPedalPosition{0.6f}}},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case name, because all cases share one loop.
    SCOPED_TRACE(c.what);
    SettingsLog log;
    for (const auto& command : c.sent) log.record(command);
    EXPECT_EQ(log.replay(), c.replay);
  }
}

TEST(SettingsLog, QualityReplacedAfterAToneBandComesAfterIt) {
  // Quality is one key whatever its value, so Balanced replaces Light and moves behind the tone
  // band sent between them.
  EXPECT_EQ(replay_of({C::SetQuality{Quality::Light}, C::SetToneBand{0, 3.0f},
                       C::SetQuality{Quality::Balanced}}),
            (std::vector<Command>{C::SetToneBand{0, 3.0f}, C::SetQuality{Quality::Balanced}}));
}

TEST(SettingsLog, IndexedSettingsAreKeptPerIndex) {
  const core::SoundboardMode low{.frequency_hz = 90.0f, .decay_seconds = 0.5f, .gain = 1.0f,
                                 .bridge_coupling = 0.3f};
  const core::SoundboardMode high{.frequency_hz = 900.0f, .decay_seconds = 0.1f, .gain = 0.5f,
                                  .bridge_coupling = 0.1f};
  // Mode 0 is re-sent with high, which moves it after tone band 9. Tone bands 0 and 9 and coupling
  // gains for keys 21 and 108 stay separate entries.
  EXPECT_EQ(replay_of({C::SetSoundboardMode{0, low}, C::SetToneBand{0, 1.0f},
                       C::SetSoundboardMode{1, high}, C::SetToneBand{9, -1.0f},
                       C::SetSoundboardMode{0, high}, C::SetKeyLocalCouplingGain{21, 0.2f},
                       C::SetKeyLocalCouplingGain{108, 0.4f}}),
            (std::vector<Command>{C::SetToneBand{0, 1.0f}, C::SetSoundboardMode{1, high},
                                  C::SetToneBand{9, -1.0f}, C::SetSoundboardMode{0, high},
                                  C::SetKeyLocalCouplingGain{21, 0.2f},
                                  C::SetKeyLocalCouplingGain{108, 0.4f}}));
}

TEST(SettingsLog, EveryStringOfTheKeyboardIsItsOwnSetting) {
  SettingsLog log;
  std::vector<Command> expected;
  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi) {
    for (std::size_t s = 0; s < string_count_for_midi(midi); ++s) {
      const Command first = C::SetStringSustain{static_cast<std::uint8_t>(midi),
                                                static_cast<std::uint8_t>(s), 0.5f};
      log.record(first);
    }
  }
  // Send them all again, highest string first: the replay follows the second pass.
  for (int midi = kHighestMidi; midi >= kLowestMidi; --midi) {
    // s-- > 0 tests before decrementing, so the unsigned s visits count-1 down to 0 and the loop
    // stops without wrapping.
    for (std::size_t s = string_count_for_midi(midi); s-- > 0;) {
      const Command again = C::SetStringSustain{static_cast<std::uint8_t>(midi),
                                                static_cast<std::uint8_t>(s),
                                                0.9f + 0.0001f * static_cast<float>(midi)};
      log.record(again);
      expected.push_back(again);
    }
  }
  // Both passes count toward sent, so the first pass must have recorded exactly kStringCount
  // commands.
  EXPECT_EQ(log.sent(), 2 * kStringCount);
  EXPECT_EQ(log.replay(), expected);
}

}  // namespace
}  // namespace velmora::audio
