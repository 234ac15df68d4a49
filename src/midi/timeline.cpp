#include "midi/timeline.hpp"

#include <algorithm>
#include <limits>
#include <variant>

namespace velmora::midi {

namespace {
using Wide = unsigned __int128;

constexpr std::uint64_t kMicrosPerSecond = 1'000'000;

// Whole multiples of a tick's time: microseconds per quarter note per tick for
// tempo-based files (over ticks per quarter × 10^6), or 1001 or 1 per tick for SMPTE
// files (over frames per second × ticks per frame, 30000 for drop-frame rates).
struct Scale {
  Wide denominator;
  std::uint64_t smpte_per_tick;  // 0 for tempo-based files
};

Scale scale_of(const Division& division) {
  if (const auto* quarter = std::get_if<TicksPerQuarter>(&division)) {
    return {Wide{quarter->ticks} * kMicrosPerSecond, 0};
  }
  const auto& smpte = std::get<SmpteTicks>(division);
  if (smpte.frames_per_second == 29) return {Wide{30000} * smpte.ticks_per_frame, 1001};
  return {Wide{smpte.frames_per_second} * smpte.ticks_per_frame, 1};
}
}  // namespace

TickClock::TickClock(const MidiFile& file) {
  const Scale scale = scale_of(file.division);
  denominator_ = std::max<Wide>(scale.denominator, 1);
  if (scale.smpte_per_tick != 0) {
    segments_.push_back({0, 0, scale.smpte_per_tick});
    return;
  }
  segments_.push_back({0, 0, kDefaultMicrosPerQuarter});
  for (const TempoChange& change : file.tempo_map) {
    const Segment& last = segments_.back();
    const Wide at = last.numerator + Wide{change.tick - last.tick} * last.numerator_per_tick;
    if (change.tick == last.tick) {
      segments_.back().numerator_per_tick = change.micros_per_quarter;  // the later change wins
    } else {
      segments_.push_back({change.tick, at, change.micros_per_quarter});
    }
  }
}

Wide TickClock::numerator_at(std::uint64_t tick) const {
  // The last segment starting at or before the tick.
  auto after = std::ranges::upper_bound(segments_, tick, {}, &Segment::tick);
  const Segment& segment = *std::prev(after);
  return segment.numerator + Wide{tick - segment.tick} * segment.numerator_per_tick;
}

std::uint64_t TickClock::frame_at(std::uint64_t tick, std::uint32_t sample_rate) const {
  // Twice a tick count (< 2^64) times a tempo (< 2^24) times a rate (< 2^32) stays below 2^121.
  const Wide frames = (2 * numerator_at(tick) * sample_rate + denominator_) / (2 * denominator_);
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  return frames > Wide{kMost} ? kMost : static_cast<std::uint64_t>(frames);
}

double TickClock::seconds_at(std::uint64_t tick) const {
  return static_cast<double>(numerator_at(tick)) / static_cast<double>(denominator_);
}

Timeline timeline_of(const MidiFile& file, std::uint32_t sample_rate) {
  const TickClock clock(file);
  Timeline timeline;
  std::size_t count = 0;
  for (const SmfTrack& track : file.tracks) count += track.messages.size();
  timeline.messages.reserve(count);
  for (const SmfTrack& track : file.tracks) {
    for (const ChannelMessage& message : track.messages) timeline.messages.push_back({0, message});
  }
  // Each track is in tick order and the tracks were appended in order, so a stable
  // sort by tick keeps the file's order between messages at the same tick.
  std::ranges::stable_sort(timeline.messages, {}, [](const TimedMessage& m) { return m.message.tick; });
  for (TimedMessage& timed : timeline.messages) timed.frame = clock.frame_at(timed.message.tick, sample_rate);
  const std::uint64_t end_tick = file.end_tick();
  timeline.end_frame = clock.frame_at(end_tick, sample_rate);
  timeline.end_seconds = clock.seconds_at(end_tick);
  return timeline;
}

}  // namespace velmora::midi
