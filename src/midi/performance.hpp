#pragma once
// What a recorded piece asks of the engine: a file's timeline as timed engine
// commands, mapped as live MIDI input is.
//
// Notes of every channel play the one piano: note on (velocity data / 127; a velocity
// of 0 is a note off) and note off. Three controllers act at their times: 64, the
// sustain pedal, continuously (position data / 127); 66, the sostenuto pedal, and 67,
// the soft pedal, down from a value of 64. Everything else in the file is ignored,
// including the controllers a live keyboard may use for sound settings.
#include <optional>
#include <vector>

#include "audio/commands.hpp"
#include "audio/performance.hpp"
#include "midi/smf.hpp"
#include "midi/timeline.hpp"

namespace velmora::midi {

// The engine command of one channel message, if it has one.
std::optional<audio::Command> command_for(const ChannelMessage& message);

// Every message that has a command, at its frame, in timeline order.
std::vector<audio::TimedCommand> performance_of(const Timeline& timeline);

}  // namespace velmora::midi
