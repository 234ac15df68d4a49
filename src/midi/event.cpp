#include "midi/event.hpp"

namespace velmora::midi::event {

std::optional<MidiEvent> parse(std::span<const std::uint8_t> message) {
  if (message.size() < 3) return std::nullopt;
  const std::uint8_t status = message[0];
  const std::uint8_t first = message[1];
  const std::uint8_t second = message[2];
  // Data bytes have the top bit clear; anything else is not a channel message.
  if ((first | second) & 0x80) return std::nullopt;
  switch (status & 0xF0) {
    case 0x80:
      return MidiEvent{MidiEvent::NoteOff{first}};
    case 0x90:
      if (second == 0) return MidiEvent{MidiEvent::NoteOff{first}};
      return MidiEvent{MidiEvent::NoteOn{first, normalize(second)}};
    case 0xB0:
      return MidiEvent{MidiEvent::ControlChange{first, normalize(second)}};
    default:
      return std::nullopt;
  }
}

}  // namespace velmora::midi::event
