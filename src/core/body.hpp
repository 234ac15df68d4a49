#pragma once
// The case body: the short, dense reverberation of the piano's rim, frame and
// air cavity.
//
// Each channel is a diffuse field: eight delay lines of 2.5 to 9 ms (odd lengths, so
// their echoes do not line up), mixed at every pass through the orthogonal 8 x 8
// Hadamard matrix so that each reflection feeds every line. Each line absorbs just
// enough per pass that the field falls 60 dB in 0.12 s in the bass and in 0.018 s at
// 24 kHz (at the Nyquist frequency for rates of 48 kHz and below). The two channels use
// different line lengths and output taps, which keeps them uncorrelated. The output is
// scaled so that the impulse response carries unit energy per 48000 samples' worth of
// time, whatever the sample rate.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "core/fdn.hpp"
#include "core/units.hpp"

namespace velmora::core {

inline constexpr std::size_t kDiffuseLines = 8;

class DiffuseField {
 public:
  // Lines of lengths_ms at `rate`, read out through `taps`; the output gain is set from
  // the impulse response, after which the lines are cleared.
  static DiffuseField create(SampleRate rate, const std::array<float, kDiffuseLines>& lengths_ms,
                             const std::array<float, kDiffuseLines>& taps);

  // Input clamped to [-1e6, 1e6] (NaN gives 0). Every line is read, the reads are mixed
  // through the normalised Hadamard matrix and written back with the input added;
  // returns output_gain times the tapped sum of the reads.
  float process(float x) {
    const float in = std::isnan(x) ? 0.0f : std::clamp(x, -1e6f, 1e6f);
    std::array<float, kDiffuseLines> v{};
    for (std::size_t i = 0; i < kDiffuseLines; ++i) v[i] = lines_[i].read_absorbed();
    float out = 0.0f;
    for (std::size_t i = 0; i < kDiffuseLines; ++i) out += taps_[i] * v[i];
    fdn::hadamard(v);
    for (std::size_t j = 0; j < kDiffuseLines; ++j) lines_[j].write(in + v[j] * fdn::kHadamardScale8);
    return output_gain_ * out;
  }

  // Silences every line.
  void clear();

  const AbsorbingLine& line(std::size_t i) const { return lines_[i]; }
  float tap(std::size_t i) const { return taps_[i]; }
  float output_gain() const { return output_gain_; }

 private:
  std::array<AbsorbingLine, kDiffuseLines> lines_;
  std::array<float, kDiffuseLines> taps_{};
  float output_gain_ = 1.0f;
};

class BoardBody {
 public:
  // Rate clamped to [1000, 1e6] Hz (NaN gives 1000).
  static BoardBody create(SampleRate sample_rate);

  // (left field fed with left_in, right field fed with right_in).
  std::pair<float, float> process(float left_in, float right_in) {
    return {left_.process(left_in), right_.process(right_in)};
  }

  const DiffuseField& left() const { return left_; }
  const DiffuseField& right() const { return right_; }

 private:
  DiffuseField left_;
  DiffuseField right_;
};

}  // namespace velmora::core
