#pragma once
// Where the commands of a MIDI controller go: anything with the sound output's typed
// wrappers for notes, pedals and the two continuous controllers. The control loop's sink
// is the `AudioSession`; tests give a recording one.
#include <concepts>
#include <cstdint>

#include "audio/audio_session.hpp"

namespace velmora::live {

template <class S>
concept CommandSink = requires(S& sink, std::uint8_t note, float value, bool down) {
  sink.note_on(note, value);
  sink.note_off(note);
  sink.set_sustain_pedal_position(value);
  sink.set_sostenuto_pedal(down);
  sink.set_soft_pedal(down);
  sink.set_damping(value);
  sink.set_sustain(value);
};

static_assert(CommandSink<audio::AudioSession>);

}  // namespace velmora::live
