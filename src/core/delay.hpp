#pragma once
// Circular delay line with a first-order all-pass fractional read.
//
// The buffer holds the whole loop of a travelling wave; its length is a power of two
// so indices wrap with a mask. A delay of d samples is read as an integer delay
// N = floor(d) followed by the all-pass
//   H(z) = (eta + z^-1) / (1 + eta z^-1),   eta = (1 - f)/(1 + f),  f = d - N,
// whose phase delay is (1 - eta)/(1 + eta) = f at DC and stays nearly flat up to a
// good fraction of the Nyquist frequency. Unlike linear interpolation the all-pass
// has unit magnitude, so the fractional read adds no loss to the string loop.
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "core/math.hpp"

namespace velmora::core {

// eta = (1 - f)/(1 + f) for f = d - floor(d), clamped to [-0.9999, 0.9999]
// (a NaN becomes -0.9999).
float fractional_allpass_eta(float delay);

class DelayLine {
 public:
  // A zeroed buffer of `samples` rounded up to a power of two (at least one sample).
  static DelayLine with_capacity(std::size_t samples);
  DelayLine() : DelayLine(with_capacity(1)) {}

  // Advances the write index, then stores x there.
  void write(float x) {
    write_index_ = (write_index_ + 1) & mask_;
    buffer_[write_index_] = x;
  }

  // The sample `d` steps behind the last write (d = 0 is the sample just written).
  float read(std::size_t d) const { return buffer_[(write_index_ - d) & mask_]; }

  // Read-write access to the sample `d` steps behind the last write.
  float& at(std::size_t d) { return buffer_[(write_index_ - d) & mask_]; }

  // Fractional read at delay d (clamped to [0, max_delay()]) through the all-pass.
  float read_allpass(float d);

  // The same read with the integer part `whole` (at most max_delay() - 1) and the
  // all-pass coefficient `eta` computed beforehand, for callers that read at a fixed
  // delay every sample.
  float read_allpass_split(std::size_t whole, float eta) {
    const float newer = buffer_[(write_index_ - whole) & mask_];
    const float older = buffer_[(write_index_ - whole - 1) & mask_];
    // Only the last multiply-add waits for the previous output. The stored state is
    // flushed; the value passed on differs from it only below the flush threshold.
    const float y = (eta * newer + older) - eta * allpass_state_;
    allpass_state_ = flush_denormal(y);
    return y;
  }

  // The largest integer delay the buffer holds.
  std::size_t max_delay() const { return mask_; }
  std::size_t size() const { return buffer_.size(); }
  std::size_t write_index() const { return write_index_; }
  float allpass_state() const { return allpass_state_; }
  std::span<const float> samples() const { return buffer_; }

  // Phase delay in samples of a fractional read at delay d (clamped to
  // [0, max_delay()]) at w radians per sample: floor(d) + the all-pass's phase delay.
  float allpass_read_phase_delay(float d, float omega) const;

  // Zeroes the buffer, the write index and the all-pass state.
  void clear();

 private:
  friend class UnisonLanes;

  DelayLine(std::vector<float> buffer, std::size_t mask) : buffer_(std::move(buffer)), mask_(mask) {}

  std::vector<float> buffer_;
  std::size_t mask_ = 0;
  std::size_t write_index_ = 0;
  float allpass_state_ = 0.0f;
};

}  // namespace velmora::core
