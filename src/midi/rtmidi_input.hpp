#pragma once
// The MIDI input layer over RtMidi: the ALSA sequencer, and JACK MIDI when the sequencer
// cannot be opened but a JACK server is running (same client and port names).
//
// With neither, creating a client fails with the layer's text "MIDI support could not be
// initialized". ALSA's diagnostics about a missing sequencer are not printed (the failure
// is reported as a value); RtMidi and JACK may still print a line of their own when no
// JACK server answers.
#include "midi/input.hpp"

namespace velmora::midi::input {

// The system's MIDI input.
Layer& rtmidi_layer();

}  // namespace velmora::midi::input
