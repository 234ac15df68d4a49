#pragma once
// A timed list of commands played through the engine: the offline performance of a
// recorded piece.
//
// Every command takes effect at its exact frame. Blocks follow the usual grid of 128
// frames from the start, and a block that a command falls inside is cut at the
// command's frame, so the command lands between two blocks, as commands from the
// command ring do; commands at the same frame apply in their order. The engine allows
// blocks of any length up to 128 frames, so nothing is rounded. After the piece's end
// the sound runs on for a fixed time, or until it has stayed quiet for a while (within
// a limit), and the sound is cut at that exact frame.
#include <cstdint>
#include <functional>
#include <span>
#include <variant>

#include "audio/commands.hpp"
#include "audio/engine.hpp"
#include "core/units.hpp"

namespace velmora::audio {

struct TimedCommand {
  std::uint64_t frame = 0;
  Command command;
  bool operator==(const TimedCommand&) const = default;
};

// The sound after the piece's end lasts exactly `frames`.
struct FixedTail {
  std::uint64_t frames = 0;
};
// The sound after the piece's end lasts until both channels have stayed below
// `threshold` (in magnitude) for `quiet_frames` frames in a row, at most `max_frames`.
struct QuietTail {
  float threshold = 0.0f;
  std::uint64_t quiet_frames = 0;
  std::uint64_t max_frames = 0;
};
using Tail = std::variant<FixedTail, QuietTail>;

// The automatic tail: until 0.5 s below -90 dBFS, at most 30 s.
inline constexpr float kQuietTailLevelDb = -90.0f;
inline constexpr double kQuietTailSeconds = 0.5;
inline constexpr double kMaxQuietTailSeconds = 30.0;
QuietTail automatic_tail(core::SampleRate sample_rate);

// Takes the rendered sound in order, in pieces of at most `kPerformancePieceFrames`;
// returning false stops the performance.
using StereoSink = std::function<bool(std::span<const float> left, std::span<const float> right)>;
inline constexpr std::size_t kPerformancePieceFrames = 4096;

struct PerformanceResult {
  std::uint64_t frames = 0;        // frames rendered
  std::uint64_t piece_frames = 0;  // where the piece ended and the tail began
  bool stopped = false;            // the sink asked to stop
};

// Renders `commands` through `engine` from frame 0: the piece lasts until `end_frame`
// (or the last command's frame, when later), then the tail. Commands are expected in
// frame order; one found later than its frame applies at the next block.
PerformanceResult perform(Engine& engine, std::span<const TimedCommand> commands, std::uint64_t end_frame,
                          const Tail& tail, const StereoSink& sink);

}  // namespace velmora::audio
