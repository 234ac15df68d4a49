#pragma once
// What a MIDI event does to the engine, and what the studio's pages are told about it.
//
// Notes play and release their key. Controllers, on any channel:
//   64 sustain   -> the sustain pedal's position, continuously (0..1);
//   66 sostenuto -> the sostenuto pedal, down from 64/127;
//   67 soft      -> the soft pedal, down from 64/127;
//   74           -> the strings' damping, 1 - value;
//    1 modulation -> the strings' sustain, the value;
// every other controller does nothing. The pages see notes and the three pedals, each
// pedal down from 64/127 (compared in 32-bit float); a note on whose velocity is not above
// 0 is shown as a note off.
#include <cstdint>
#include <optional>
#include <variant>

#include "live/pages.hpp"
#include "live/sink.hpp"
#include "midi/event.hpp"

namespace velmora::live::midi_map {

inline constexpr float kPedalDown = 64.0f / 127.0f;

template <CommandSink Sink>
void apply_control_change(Sink& sink, std::uint8_t controller, float value) {
  switch (controller) {
    case 64:
      sink.set_sustain_pedal_position(value);
      break;
    case 66:
      sink.set_sostenuto_pedal(value >= kPedalDown);
      break;
    case 67:
      sink.set_soft_pedal(value >= kPedalDown);
      break;
    case 74:
      sink.set_damping(1.0f - value);
      break;
    case 1:
      sink.set_sustain(value);
      break;
    default:
      break;
  }
}

template <CommandSink Sink>
void apply_midi(Sink& sink, const midi::MidiEvent& event) {
  if (const auto* on = std::get_if<midi::MidiEvent::NoteOn>(&event.kind)) {
    sink.note_on(on->note, on->velocity);
  } else if (const auto* off = std::get_if<midi::MidiEvent::NoteOff>(&event.kind)) {
    sink.note_off(off->note);
  } else if (const auto* change = std::get_if<midi::MidiEvent::ControlChange>(&event.kind)) {
    apply_control_change(sink, change->controller, change->value);
  }
}

std::optional<PlayedEdit> played_edit(const midi::MidiEvent& event);

}  // namespace velmora::live::midi_map
