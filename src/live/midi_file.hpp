#pragma once
// What a recorded piece asks of the engine: a Standard MIDI File's timeline as timed
// engine commands, mapped exactly as live MIDI input is (midi_map).
//
// Every channel message is read as the MIDI input layer reads a message from a keyboard
// (event::parse): notes of every channel play the one piano (velocity data / 127; a
// velocity of 0 is a note off). Of the controllers, the three pedals act at their times:
// 64, the sustain pedal, continuously; 66, the sostenuto pedal, and 67, the soft pedal,
// down from 64/127. Everything else in the file is ignored, including the controllers a
// live keyboard uses for sound settings (1 and 74): a piece carries no voicing.
#include <vector>

#include "audio/performance.hpp"
#include "midi/timeline.hpp"

namespace velmora::live {

// Every message that moves the piano, as commands at its frame, in timeline order.
std::vector<audio::TimedCommand> performance_of(const midi::Timeline& timeline);

}  // namespace velmora::live
