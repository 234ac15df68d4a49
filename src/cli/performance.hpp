#pragma once
// Playing a list of timed events on an instrument and rendering the result to memory:
// what `render`, `demo` and every other verb that writes sound share.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "cli/arguments.hpp"
#include "studio/format.hpp"

namespace velmora::cli {

// Something happening to the instrument at a point in time.
struct Event {
  double seconds = 0.0;
  enum class Kind { Press, Release, PedalDown, PedalUp } kind = Kind::Press;
  KeyPress key{};
};

struct Performance {
  int sample_rate = kDefaultSampleRate;
  unsigned threads = 0;  // voice workers; 0: everything on the calling thread
  double seconds = 4.0;
  std::vector<Event> events;  // any order; played in time order, ties in list order
};

// Builds the instrument's offline engine (printing its build time and silent keys),
// plays the events and renders `seconds` of interleaved stereo sound, with a progress
// bar on a terminal when it takes long; prints the rendering's wall time and real-time
// factor on standard error.
std::expected<std::vector<float>, std::string> perform(const studio::PianoFile& instrument, Performance performance);

}  // namespace velmora::cli
