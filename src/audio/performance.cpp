/*
 * Plays a timed command list through the engine frame-exactly and passes the stereo result to a
 * sink. Each step applies the commands that are due, then renders up to the next 128-frame grid
 * line, command frame or stop frame. Output collects in two 4096-frame scratch vectors, which are
 * flushed to the sink whenever the next block would not fit. With a quiet tail, the stop frame
 * moves back to the end of the first quiet run that is long enough.
 */
#include "audio/performance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/limits.hpp"

namespace velmora::audio {

namespace {
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Clamps at the uint64 maximum instead of wrapping, so a huge tail after a late piece end still
  // gives a usable stop frame.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t frames_in(double seconds, core::SampleRate sample_rate) {
  // Rounds to the nearest frame: 0.5 s at 44100 Hz gives 22050.
  return static_cast<std::uint64_t>(std::llround(seconds * static_cast<double>(sample_rate)));
}
}  // namespace

QuietTail automatic_tail(core::SampleRate sample_rate) {
  // -90 dB becomes the linear level 10^(-4.5) ≈ 3.16e-5.
  return {static_cast<float>(std::pow(10.0, kQuietTailLevelDb / 20.0)), frames_in(kQuietTailSeconds, sample_rate),
          frames_in(kMaxQuietTailSeconds, sample_rate)};
}

PerformanceResult perform(Engine& engine, std::span<const TimedCommand> commands, std::uint64_t end_frame,
                          const Tail& tail, const StereoSink& sink) {
  PerformanceResult result;
  result.piece_frames = end_frame;
  for (const TimedCommand& timed : commands) result.piece_frames = std::max(result.piece_frames, timed.frame);
  const QuietTail* quiet = std::get_if<QuietTail>(&tail);
  std::uint64_t stop =
      saturating_add(result.piece_frames, quiet != nullptr ? quiet->max_frames : std::get<FixedTail>(tail).frames);
  // A quiet run of zero frames is already met at the piece's end, so no tail is rendered at all.
  if (quiet != nullptr && quiet->quiet_frames == 0) stop = result.piece_frames;

  std::vector<float> left(kPerformancePieceFrames);
  std::vector<float> right(kPerformancePieceFrames);
  std::size_t filled = 0;
  auto flush = [&] {
    // An empty flush never calls the sink and counts as going on.
    const bool go_on = filled == 0 || sink(std::span(left).first(filled), std::span(right).first(filled));
    filled = 0;
    return go_on;
  };

  std::uint64_t done = 0;
  std::uint64_t quiet_run = 0;
  std::size_t next = 0;
  while (done < stop) {
    while (next < commands.size() && commands[next].frame <= done) engine.apply(commands[next++].command);
    // The end of this block: the grid, the next command or the end of the sound.
    std::uint64_t boundary = (done / kBlockFrames + 1) * kBlockFrames;
    if (next < commands.size()) boundary = std::min(boundary, commands[next].frame);
    boundary = std::min(boundary, stop);
    // Flushes before a block would overflow the scratch. If the sink refuses, the loop stops
    // before rendering this block.
    if (filled + (boundary - done) > kPerformancePieceFrames && !flush()) {
      result.stopped = true;
      break;
    }
    const auto frames = static_cast<std::size_t>(boundary - done);
    const std::span<float> l = std::span(left).subspan(filled, frames);
    const std::span<float> r = std::span(right).subspan(filled, frames);
    engine.process_stereo_chunk(l, r);

    std::size_t keep = frames;
    if (quiet != nullptr && boundary > result.piece_frames) {
      // Only frames from the piece's end onward count toward the quiet run; in a block that
      // straddles the end, counting starts at the offset of the end.
      const std::size_t first = done >= result.piece_frames ? 0 : static_cast<std::size_t>(result.piece_frames - done);
      for (std::size_t i = first; i < frames; ++i) {
        const bool is_quiet = std::fabs(l[i]) < quiet->threshold && std::fabs(r[i]) < quiet->threshold;
        quiet_run = is_quiet ? quiet_run + 1 : 0;
        if (quiet_run >= quiet->quiet_frames) {
          keep = i + 1;
          // Drops the frames after the run and pulls stop in, so the loop ends. Example: done =
          // 1000 and the run completes at i = 9, so 10 frames are kept and stop becomes 1010.
          stop = done + keep;
          break;
        }
      }
    }
    filled += keep;
    done += keep;
  }
  // Sends the remainder; a sink that refuses this last piece also marks the performance stopped.
  if (!result.stopped && !flush()) result.stopped = true;
  result.frames = done;
  return result;
}

}  // namespace velmora::audio
