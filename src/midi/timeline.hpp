#pragma once
// A Standard MIDI File laid out in time: every channel message of every track at the
// sample frame where it happens.
//
// A tick lasts (microseconds per quarter note) / (ticks per quarter note) microseconds
// under the tempo in force, which the tempo map changes at its ticks; with SMPTE
// division it lasts 1 / (frames per second × ticks per frame) seconds whatever the
// tempo (29 standing for 30000/1001 frames per second). Times are kept as exact
// fractions of a second, so that a frame is the exact time rounded to the nearest
// sample (halves up), however long the piece: no rounding error accumulates.
#include <cstdint>
#include <vector>

#include "midi/smf.hpp"

namespace velmora::midi {

// Exact tick → time conversion for one file.
class TickClock {
 public:
  explicit TickClock(const MidiFile& file);

  // The frame at `sample_rate` nearest to the start of `tick` (saturating).
  std::uint64_t frame_at(std::uint64_t tick, std::uint32_t sample_rate) const;
  // The same instant in seconds (rounded to a double).
  double seconds_at(std::uint64_t tick) const;

 private:
  // Time is numerator / denominator seconds.
  unsigned __int128 numerator_at(std::uint64_t tick) const;

  struct Segment {
    std::uint64_t tick;                // where this tempo starts
    unsigned __int128 numerator;       // the time there
    std::uint64_t numerator_per_tick;  // the time of one tick under it
  };
  std::vector<Segment> segments_;  // in tick order; one at tick 0 at least
  unsigned __int128 denominator_ = 1;
};

struct TimedMessage {
  std::uint64_t frame = 0;
  ChannelMessage message;
  bool operator==(const TimedMessage&) const = default;
};

struct Timeline {
  // Every channel message of every track by time; messages at the same tick keep
  // their order in the file (track by track, in track order).
  std::vector<TimedMessage> messages;
  // Where the last track ends (its End of Track event), at or after every message.
  std::uint64_t end_frame = 0;
  double end_seconds = 0.0;
};

Timeline timeline_of(const MidiFile& file, std::uint32_t sample_rate);

}  // namespace velmora::midi
