#pragma once
// ToneCorrection: ten adjustable octave bells on each output channel.
//
// A graphic equaliser in octaves: band i is a peaking bell centred on
// 31.25 * 2^i Hz (31.25 Hz to 16 kHz) with Q sqrt(2), about one octave wide, so
// neighbouring bands overlap into a smooth curve. Each band's gain is bounded to
// +-24 dB. Bands are redesigned in place while the sound runs (the state-variable
// structure keeps its states through a coefficient change), so a voicer can sweep
// a band without clicks. The ten bells run in series on each channel.
#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "core/limits.hpp"
#include "core/svf.hpp"

namespace velmora::core {

// One peaking band's design values.
struct Bell {
  float centre_hz = 1000.0f;
  float gain_db = 0.0f;
  float q = 1.0f;
};

namespace tone {

// The bands' bandwidth: Q sqrt(2).
inline constexpr float kBandQ = 1.4142135f;

// 31.25 * 2^i Hz.
float band_centre_hz(std::size_t index);
// clamp(db, -24, 24); not-a-number gives 0.
float bounded_gain(float db);
// The design of band i at the given gain (bounded).
Bell band_bell(std::size_t index, float gain_db);

}  // namespace tone

class ToneChannel {
 public:
  ToneChannel(const std::array<float, kToneBandCount>& gains_db, SampleRate sample_rate);

  float process(float x) {
    for (auto& bell : bells_) x = bell.process(x);
    return x;
  }
  void process(std::span<float> block);

  // Redesigns band i (i <= 9) keeping its states.
  void retune(std::size_t index, float gain_db, SampleRate sample_rate);
  double magnitude_at(double frequency, double sample_rate) const;

  const std::array<StateVariableFilter, kToneBandCount>& bells() const { return bells_; }

 private:
  std::array<StateVariableFilter, kToneBandCount> bells_;
};

class ToneCorrection {
 public:
  // Every gain goes through tone::bounded_gain. The engine builds it flat.
  ToneCorrection(const std::array<float, kToneBandCount>& gains_db, SampleRate sample_rate);
  // All bands at 0 dB.
  explicit ToneCorrection(SampleRate sample_rate);

  // Band index > 9 is ignored; otherwise stores the bounded gain and redesigns the
  // band on both channels, keeping the filter states.
  void set_band(std::size_t index, float gain_db);

  std::pair<float, float> process(float left, float right) { return {left_.process(left), right_.process(right)}; }
  // Filters a stereo block in place (over the shorter of the two slices).
  void process(std::span<float> left, std::span<float> right);

  const std::array<float, kToneBandCount>& gains_db() const { return gains_db_; }
  SampleRate sample_rate() const { return sample_rate_; }
  const ToneChannel& left() const { return left_; }
  const ToneChannel& right() const { return right_; }

 private:
  static std::array<float, kToneBandCount> bounded(const std::array<float, kToneBandCount>& gains_db);

  std::array<float, kToneBandCount> gains_db_;
  SampleRate sample_rate_;
  ToneChannel left_;
  ToneChannel right_;
};

}  // namespace velmora::core
