/*
 * Classifies an event for the pages. Notes become note edits, and the three pedal controllers
 * become down-or-up edits, unlike the continuous sustain position the engine receives.
 */
#include "live/midi_map.hpp"

namespace velmora::live::midi_map {

std::optional<PlayedEdit> played_edit(const midi::MidiEvent& event) {
  if (const auto* on = std::get_if<midi::MidiEvent::NoteOn>(&event.kind)) {
    // The test is written as not-above-zero so that a NaN velocity also counts as a release.
    if (!(on->velocity > 0.0f)) return PlayedEdit{PlayedEdit::NoteOff{on->note}};
    return PlayedEdit{PlayedEdit::NoteOn{on->note, static_cast<double>(on->velocity)}};
  }
  if (const auto* off = std::get_if<midi::MidiEvent::NoteOff>(&event.kind)) {
    return PlayedEdit{PlayedEdit::NoteOff{off->note}};
  }
  // Any event that is neither note kind is taken to be a control change.
  const auto& change = std::get<midi::MidiEvent::ControlChange>(event.kind);
  const bool down = change.value >= kPedalDown;
  switch (change.controller) {
    case 64:
      return PlayedEdit{PlayedEdit::SustainPedal{down}};
    case 66:
      return PlayedEdit{PlayedEdit::SostenutoPedal{down}};
    case 67:
      return PlayedEdit{PlayedEdit::SoftPedal{down}};
    default:
      return std::nullopt;
  }
}

}  // namespace velmora::live::midi_map
