#pragma once
// The soundboard: the plate that turns string motion into sound.
//
// The board is modelled by its 28 lowest resonances, each a two-pole section in
// band-pass form, driven by the sum of all keys at the bridge. Where each mode is heard
// depends on its shape: the board is treated as a rectangular plate 1.25 times as long
// across as deep, whose mode (m, n) has the shape sin(m pi x) sin(n pi y) and ranks in
// frequency by (m / 1.25)^2 + n^2. The i-th lowest plate mode is sampled at two
// listening points, one toward the bass end and one toward the treble end, and the
// difference spreads soundboard mode i between the left and right channels.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/bridge_load.hpp"
#include "core/resonator.hpp"
#include "core/units.hpp"

namespace velmora::core {

// A mode of the rectangular plate: half-wavelengths across (along the keyboard) and deep.
struct PlateMode {
  std::uint8_t across = 1;
  std::uint8_t deep = 1;

  // (across / 1.25)^2 + deep^2: orders the modes by frequency.
  double frequency_rank() const;
  // sin(across pi x) sin(deep pi y) at the normalised point (x, y).
  double shape_at(double x, double y) const;
  // shape_at(0.25, 0.4) - shape_at(0.7, 0.4).
  float stereo_spread() const;

  bool operator==(const PlateMode&) const = default;
};

// The 28 lowest plate modes with across and deep in 1 ... 16, lowest first.
std::array<PlateMode, kSoundboardModeCount> lowest_plate_modes();

class Soundboard {
 public:
  // The 28 default modes at this rate, spread by the 28 lowest plate modes.
  static Soundboard create(SampleRate sample_rate);

  // Rebuilds mode `index` (above 27: ignored), restarting its resonator from rest; its
  // stereo spread stays.
  void set_mode(std::size_t index, const SoundboardMode& mode);

  // Input clamped to [-1e6, 1e6] (NaN gives -1e6). Each mode's normalised band-pass
  // output b_i goes (1 + spread_i) b_i to the left and (1 - spread_i) b_i to the right.
  std::pair<float, float> process_stereo(float x) {
    const float in = clamp_or_low(x, -1e6f, 1e6f);
    LaneRow left{};
    LaneRow right{};
    bank_.process_bandpass_rows(in, Bank::kRows, [&](std::size_t row, const LaneRow& band) {
      const std::size_t base = row * Bank::kRowLanes;
      LaneRow gain, to_left, to_right;
      load_row(gain, &bandpass_gains_[base]);
      load_row(to_left, &left_weights_[base]);
      load_row(to_right, &right_weights_[base]);
      const LaneRow b = gain * band;
      left += to_left * b;
      right += to_right * b;
    });
    return {sum_row(left), sum_row(right)};
  }

  // Resonator i with its current state.
  Resonator resonator(std::size_t index) const { return bank_.get(index); }
  float bandpass_gain(std::size_t index) const { return bandpass_gains_[index]; }
  float stereo_spread(std::size_t index) const { return stereo_spread_[index]; }
  SampleRate sample_rate() const { return sample_rate_; }

 private:
  using Bank = ResonatorBank<kSoundboardModeCount>;

  Bank bank_;
  alignas(32) std::array<float, Bank::kLanes> bandpass_gains_{};
  // 1 + spread and 1 - spread per mode (0 in the padding lanes).
  alignas(32) std::array<float, Bank::kLanes> left_weights_{};
  alignas(32) std::array<float, Bank::kLanes> right_weights_{};
  std::array<float, kSoundboardModeCount> stereo_spread_{};
  SampleRate sample_rate_ = 48000.0f;
};

}  // namespace velmora::core
