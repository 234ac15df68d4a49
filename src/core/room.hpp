#pragma once
// Room: the hall around the instrument, an 8-line feedback delay network.
//
// Late reverberation is a dense, exponentially decaying field of reflections. Eight
// delay lines of mutually prime-ish lengths (29.7 to 73.1 ms at size 1, scaled by
// the room size) feed each other through the normalised 8 x 8 Hadamard matrix,
// which is orthogonal: the mixing itself neither adds nor removes energy, so the
// decay is set entirely by each line's per-pass gain. A line of L samples passes
// 10^(-3 L / (fs T)) per trip for a 60 dB decay in T seconds (reverb_seconds), and a
// one-pole low-pass in the line brings the gain at the Nyquist frequency down to the
// value for treble_reverb_seconds: air and walls absorb treble sooner than bass.
//
// The instrument's mono sum enters through a pre-delay (the gap between the direct
// sound and the first reflections); two orthogonal sign patterns over the lines give
// decorrelated left and right outputs:
//   left  = mix/sqrt(8) * (v0 - v1 + v2 - v3 + v4 - v5 + v6 - v7)
//   right = mix/sqrt(8) * (v0 + v1 - v2 - v3 + v4 + v5 - v6 - v7)
// With a mix of 0 the room does no work at all and its lines keep their contents.
#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "core/delay.hpp"
#include "core/fdn.hpp"
#include "core/units.hpp"

namespace velmora::core {

inline constexpr std::size_t kRoomLines = 8;

struct RoomShape {
  float size = 1.0f;                   // 0.5 to 2, scales every line length
  float reverb_seconds = 1.8f;         // 0.1 to 8, the 60 dB decay at low frequencies
  float treble_reverb_seconds = 0.5f;  // 0.1 to 8, the 60 dB decay at the Nyquist frequency
};

namespace room {

// Line lengths at size 1, in milliseconds.
inline constexpr std::array<double, kRoomLines> kBaseLineMilliseconds = {29.7, 37.1, 41.3, 43.9,
                                                                          53.1, 59.3, 67.7, 73.1};
// clamp(seconds, 0.1, 8); not-a-number gives 0.1.
float clamp_reverb_seconds(float seconds);

}  // namespace room

class Room {
 public:
  // rate = fs clamped to [1000, 1e6] (NaN gives 1000); shape (1, 1.8, 0.5), mix 0,
  // pre-delay 12 ms.
  explicit Room(SampleRate sample_rate);

  // Clamps to [0, 2] (not-a-number gives 0).
  void set_mix(float mix);
  // Clamps to [0.5, 2] (not-a-number gives 0.5) and re-derives the lines from the
  // current reverb times, so the decay times stay.
  void set_size(float size);
  void set_reverb_seconds(float seconds);
  void set_treble_reverb_seconds(float seconds);
  // ms clamped to [0, 100] (not-a-number gives 0), rounded to samples, at most the
  // pre-delay line's largest delay.
  void set_predelay_milliseconds(float milliseconds);

  // One mono sample in, (left, right) out. (0, 0) without running when mix <= 0.
  std::pair<float, float> process(float x);
  // A block: left[i], right[i] = process(mono[i]) over the shortest of the three
  // slices (zeros when mix <= 0).
  void process(std::span<const float> mono, std::span<float> left, std::span<float> right);

  float mix() const { return mix_; }
  const RoomShape& shape() const { return shape_; }
  std::size_t predelay_samples() const { return predelay_samples_; }
  SampleRate sample_rate() const { return sample_rate_; }
  const std::array<AbsorbingLine, kRoomLines>& lines() const { return lines_; }
  const DelayLine& predelay() const { return predelay_; }

 private:
  void retune_lines();

  std::array<AbsorbingLine, kRoomLines> lines_;
  DelayLine predelay_;
  std::size_t predelay_samples_ = 0;
  SampleRate sample_rate_;
  RoomShape shape_;
  float mix_ = 0.0f;
};

}  // namespace velmora::core
