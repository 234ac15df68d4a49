#pragma once
// What a MIDI controller plays, as the control loop needs it: note on, note off and
// control change, on any channel (every channel plays the same piano).
//
// `parse` reads one message of the MIDI input layer. Only complete three-byte channel
// messages count: note off (0x8n), note on (0x9n; velocity 0 is a note off) and control
// change (0xBn), with data bytes scaled to 0..1 by 127. Everything else is ignored:
// shorter messages (program change, channel pressure), pitch bend, system messages, a
// message that starts with a data byte (running status), and data bytes with the top bit
// set (not MIDI).
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace velmora::midi {

struct MidiEvent {
  struct NoteOn {
    std::uint8_t note = 0;
    float velocity = 0.0f;  // data byte / 127
    bool operator==(const NoteOn&) const = default;
  };
  struct NoteOff {
    std::uint8_t note = 0;
    bool operator==(const NoteOff&) const = default;
  };
  struct ControlChange {
    std::uint8_t controller = 0;
    float value = 0.0f;  // data byte / 127
    bool operator==(const ControlChange&) const = default;
  };
  std::variant<NoteOn, NoteOff, ControlChange> kind;
  bool operator==(const MidiEvent&) const = default;
};

namespace event {

// A data byte scaled to 0..1.
inline float normalize(std::uint8_t data) { return static_cast<float>(data) / 127.0f; }

std::optional<MidiEvent> parse(std::span<const std::uint8_t> message);

}  // namespace event
}  // namespace velmora::midi
