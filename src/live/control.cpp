/*
 * Runs one control tick: keeps the audio alive, applies a capped number of polled MIDI events to
 * the session, announcing played edits when pages are attached, then passes queued studio commands
 * on.
 */
#include "live/control.hpp"

#include "core/limits.hpp"
#include "live/health.hpp"
#include "live/midi_map.hpp"
#include "live/studio_commands.hpp"

namespace velmora::live {

void LiveControl::tick(audio::AudioSession& session, Clock::time_point now) {
  health::keep_audio_alive(session);
  if (midi::MidiListener* listener = link_.listener(now)) {
    for (std::size_t i = 0; i < kMidiEventsPerTick; ++i) {
      const auto event = listener->poll();
      // An empty poll ends the MIDI work early; events past the cap wait for the next tick.
      if (!event) break;
      midi_map::apply_midi(session, *event);
      if (pages_) {
        if (const auto edit = midi_map::played_edit(*event)) pages_->announce_played(*edit);
      }
    }
  }
  studio_commands::drain_studio_commands(session, commands_);
}

}  // namespace velmora::live
