#pragma once
// Building blocks of the feedback delay networks (the case body and the room).
//
// An AbsorbingLine is a delay line followed by the absorption of one pass through
// it: a one-pole low-pass y = p y + (1 - p) x, scaled by a broadband gain. A network
// of such lines mixed through an orthogonal matrix (the normalised Hadamard matrix)
// loses energy only in the lines, so the gain per pass alone sets the decay: a line of
// L samples that must fall 60 dB in T seconds passes 10^(-3 L / (fs T)) per trip. The
// low-pass makes that trip gain fall with frequency, so treble dies sooner than bass,
// as it does in real wood and air.
#include <cstddef>
#include <span>
#include <vector>

#include "core/math.hpp"

namespace velmora::core {

class AbsorbingLine {
 public:
  // A one-sample line (use with_capacity for a real one).
  AbsorbingLine() : buffer_(1, 0.0f) {}

  // A zeroed ring of n samples rounded up to a power of two; length 1, dc gain 1, pole 0.
  static AbsorbingLine with_capacity(std::size_t n);

  // Rounds, then clamps to [1, max(mask, 1)]; NaN or anything below 1 gives 1.
  void set_length(double samples);
  // Pole clamped to [-0.999, 0.999] (NaN gives 0); dc gain 0 when gain < 0 or NaN, else
  // min(gain, (1 + pole)/(1 - pole), 1), so the low-pass's peak times the dc gain
  // never exceeds 1.
  void set_absorption(float dc_gain, float pole);

  // The sample written `length` writes before the latest one, through the absorption.
  float read_absorbed() {
    const float raw = buffer_[(write_index_ - length_) & mask_];
    state_ = flush_denormal(pole_ * state_ + (1.0f - pole_) * raw);
    return state_ * dc_gain_;
  }
  // Advances the write position and stores x (flushed below 1e-25).
  void write(float x) {
    write_index_ = (write_index_ + 1) & mask_;
    buffer_[write_index_] = flush_denormal(x);
  }
  // Zeroes the ring and the low-pass state; length and absorption stay.
  void clear();

  std::size_t length() const { return length_; }
  std::size_t max_delay() const { return mask_; }
  float dc_gain() const { return dc_gain_; }
  float pole() const { return pole_; }
  float state() const { return state_; }

 private:
  std::vector<float> buffer_;
  std::size_t mask_ = 0;
  std::size_t write_index_ = 0;
  std::size_t length_ = 1;
  float dc_gain_ = 1.0f;
  float pole_ = 0.0f;
  float state_ = 0.0f;
};

namespace fdn {

// 1 / sqrt(8): normalises the 8 x 8 Hadamard matrix to an orthogonal one.
inline constexpr float kHadamardScale8 = 0.3535534f;

// Per-pass gain of a line of `length` samples for a 60 dB decay in `seconds`:
// 10^(-3 length / (rate seconds)).
double decay_gain(double length, double seconds, double rate);

// The pole p of y = p y + (1 - p) x whose magnitude at the frequency with cosine
// cos_omega is `ratio` times its DC magnitude, in [0, 0.999]. A ratio of 1 or more
// gives 0, a ratio of 0 or less gives 0.999 (and a NaN ratio 0).
double pole_for_gain_at(double ratio, double cos_omega);

// In-place unnormalised Sylvester-Hadamard transform of 8 values:
// v_j <- sum_i (-1)^popcount(i & j) v_i.
inline void hadamard(std::span<float, 8> v) {
  // Three butterfly stages (pairs 1, 2 and 4 apart), written out so the compiler keeps
  // the eight values in registers.
  const float a0 = v[0] + v[1], a1 = v[0] - v[1], a2 = v[2] + v[3], a3 = v[2] - v[3];
  const float a4 = v[4] + v[5], a5 = v[4] - v[5], a6 = v[6] + v[7], a7 = v[6] - v[7];
  const float b0 = a0 + a2, b1 = a1 + a3, b2 = a0 - a2, b3 = a1 - a3;
  const float b4 = a4 + a6, b5 = a5 + a7, b6 = a4 - a6, b7 = a5 - a7;
  v[0] = b0 + b4;
  v[1] = b1 + b5;
  v[2] = b2 + b6;
  v[3] = b3 + b7;
  v[4] = b0 - b4;
  v[5] = b1 - b5;
  v[6] = b2 - b6;
  v[7] = b3 - b7;
}

}  // namespace fdn
}  // namespace velmora::core
