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
// gives 0, a ratio of 0 or less gives 0.999.
double pole_for_gain_at(double ratio, double cos_omega);

// In-place unnormalised Sylvester-Hadamard transform of 8 values:
// v_j <- sum_i (-1)^popcount(i & j) v_i.
inline void hadamard(std::span<float, 8> v) {
  for (std::size_t h = 1; h < 8; h *= 2) {
    for (std::size_t i = 0; i < 8; i += 2 * h) {
      for (std::size_t j = i; j < i + h; ++j) {
        const float a = v[j];
        const float b = v[j + h];
        v[j] = a + b;
        v[j + h] = a - b;
      }
    }
  }
}

}  // namespace fdn
}  // namespace velmora::core
