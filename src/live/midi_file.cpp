/*
 * Turns a parsed MIDI timeline into engine commands. Each stored message is re-parsed as a
 * three-byte live message and routed through the same mapping the live keyboard uses, with a
 * Recorder standing in for the audio session. The recorder's frame is set before each mapping
 * call, so every command it appends carries its own message's frame.
 */
#include "live/midi_file.hpp"

#include <array>
#include <cstdint>
#include <variant>

#include "live/midi_map.hpp"
#include "midi/event.hpp"

namespace velmora::live {

namespace {

// A command sink that writes down what it is told, at one frame.
struct Recorder {
  // Borrowed from performance_of, which owns the vector.
  std::vector<audio::TimedCommand>& commands;
  std::uint64_t frame = 0;

  void add(audio::Command command) { commands.push_back({frame, command}); }
  void note_on(std::uint8_t note, float velocity) { add(audio::Command::NoteOn{note, velocity}); }
  void note_off(std::uint8_t note) { add(audio::Command::NoteOff{note}); }
  void set_sustain_pedal_position(float position) { add(audio::Command::SustainPedalPosition{position}); }
  void set_sostenuto_pedal(bool down) { add(audio::Command::SostenutoPedal{down}); }
  void set_soft_pedal(bool down) { add(audio::Command::SoftPedal{down}); }
  void set_damping(float damping) { add(audio::Command::SetDamping{damping}); }
  void set_sustain(float sustain) { add(audio::Command::SetSustain{sustain}); }
};
static_assert(CommandSink<Recorder>);

constexpr std::uint8_t kSustainController = 64;
constexpr std::uint8_t kSostenutoController = 66;
constexpr std::uint8_t kSoftController = 67;

// Keeps every non-controller event and the three pedal controllers. Controllers 1, 74 and all
// others are dropped here, before the mapping could turn them into sound settings.
bool plays(const midi::MidiEvent& event) {
  const auto* change = std::get_if<midi::MidiEvent::ControlChange>(&event.kind);
  return change == nullptr || change->controller == kSustainController || change->controller == kSostenutoController ||
         change->controller == kSoftController;
}

}  // namespace

std::vector<audio::TimedCommand> performance_of(const midi::Timeline& timeline) {
  std::vector<audio::TimedCommand> commands;
  // Each event yields at most one command, so this reservation is never exceeded.
  commands.reserve(timeline.messages.size());
  Recorder recorder{commands};
  for (const midi::TimedMessage& timed : timeline.messages) {
    const std::array<std::uint8_t, 3> bytes{timed.message.status, timed.message.data[0], timed.message.data[1]};
    const auto event = midi::event::parse(bytes);
    if (!event || !plays(*event)) continue;
    recorder.frame = timed.frame;
    midi_map::apply_midi(recorder, *event);
  }
  return commands;
}

}  // namespace velmora::live
