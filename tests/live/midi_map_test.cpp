// From MIDI events to engine commands and to what the pages are told.
#include "live/midi_map.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "audio/commands.hpp"

namespace velmora::live {
namespace {

using audio::Command;
using midi::MidiEvent;

struct RecordingSink {
  std::vector<Command> sent;
  void note_on(std::uint8_t note, float velocity) { sent.push_back(Command::NoteOn{note, velocity}); }
  void note_off(std::uint8_t note) { sent.push_back(Command::NoteOff{note}); }
  void set_sustain_pedal_position(float position) { sent.push_back(Command::SustainPedalPosition{position}); }
  void set_sostenuto_pedal(bool down) { sent.push_back(Command::SostenutoPedal{down}); }
  void set_soft_pedal(bool down) { sent.push_back(Command::SoftPedal{down}); }
  void set_damping(float damping) { sent.push_back(Command::SetDamping{damping}); }
  void set_sustain(float sustain) { sent.push_back(Command::SetSustain{sustain}); }
};
static_assert(CommandSink<RecordingSink>);

MidiEvent cc(std::uint8_t controller, std::uint8_t value) {
  // Builds the value through normalize, so the cases below give raw 0–127 values and expect, for
  // instance, 63 to reach the sustain pedal as 63/127.
  return MidiEvent{MidiEvent::ControlChange{controller, midi::event::normalize(value)}};
}

TEST(MidiMap, EventsBecomeTheirCommands) {
  struct Case {
    MidiEvent event;
    std::optional<Command> command;
  };
  // Sustain is passed as a continuous position, while sostenuto and soft switch between 63 and 64;
  // controller 74 is inverted into damping (127 gives 0, 0 gives 1), controller 1 sets sustain,
  // and volume and controller 65 send nothing.
  const Case cases[] = {
      {MidiEvent{MidiEvent::NoteOn{60, 0.5f}}, Command{Command::NoteOn{60, 0.5f}}},
      {MidiEvent{MidiEvent::NoteOff{60}}, Command{Command::NoteOff{60}}},
      {cc(64, 63), Command{Command::SustainPedalPosition{63.0f / 127.0f}}},
      {cc(64, 127), Command{Command::SustainPedalPosition{1.0f}}},
      {cc(66, 63), Command{Command::SostenutoPedal{false}}},
      {cc(66, 64), Command{Command::SostenutoPedal{true}}},
      {cc(67, 63), Command{Command::SoftPedal{false}}},
      {cc(67, 127), Command{Command::SoftPedal{true}}},
      {cc(74, 127), Command{Command::SetDamping{0.0f}}},
      {cc(74, 0), Command{Command::SetDamping{1.0f}}},
      {cc(1, 127), Command{Command::SetSustain{1.0f}}},
      {cc(7, 100), std::nullopt},  // volume: nothing
      {cc(65, 127), std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh sink per case means each event must send exactly one command, or none when none is
    // expected.
    RecordingSink sink;
    midi_map::apply_midi(sink, c.event);
    if (c.command) {
      ASSERT_EQ(sink.sent.size(), 1u);
      EXPECT_EQ(sink.sent[0], *c.command) << c.command->name();
    } else {
      EXPECT_TRUE(sink.sent.empty());
    }
  }
}

TEST(MidiMap, ThePagesSeeNotesAndPedalsDownFromSixtyFour) {
  struct Case {
    MidiEvent event;
    std::optional<PlayedEdit> edit;
  };
  // Unlike the engine, the pages see sustain as down only from 64, and a note on with velocity 0
  // as a note off; controllers 74 and 1 give them nothing.
  const Case cases[] = {
      {MidiEvent{MidiEvent::NoteOn{60, 0.5f}}, PlayedEdit{PlayedEdit::NoteOn{60, 0.5}}},
      {MidiEvent{MidiEvent::NoteOn{60, 0.0f}}, PlayedEdit{PlayedEdit::NoteOff{60}}},
      {MidiEvent{MidiEvent::NoteOff{61}}, PlayedEdit{PlayedEdit::NoteOff{61}}},
      {cc(64, 63), PlayedEdit{PlayedEdit::SustainPedal{false}}},
      {cc(64, 64), PlayedEdit{PlayedEdit::SustainPedal{true}}},
      {cc(66, 64), PlayedEdit{PlayedEdit::SostenutoPedal{true}}},
      {cc(67, 10), PlayedEdit{PlayedEdit::SoftPedal{false}}},
      {cc(74, 100), std::nullopt},
      {cc(1, 100), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(midi_map::played_edit(c.event), c.edit);
  // The velocity is widened, not rounded again.
  const auto edit = midi_map::played_edit(MidiEvent{MidiEvent::NoteOn{60, 100.0f / 127.0f}});
  // The float velocity 100/127 must come back as exactly that float widened to double.
  EXPECT_EQ(std::get<PlayedEdit::NoteOn>(edit->kind).velocity, static_cast<double>(100.0f / 127.0f));
}

}  // namespace
}  // namespace velmora::live
