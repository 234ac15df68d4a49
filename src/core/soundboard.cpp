/*
 * Builds the soundboard's modes and the stereo spread of each one. lowest_plate_modes lists every
 * (across, deep) pair up to 16 and keeps the lowest by frequency rank. create samples each of
 * those plate modes at two listening points to get its spread, turns the spread into left and
 * right weights, and passes the matching default mode to set_mode. set_mode builds the resonator
 * and stores its band-pass normaliser, which process_stereo reads.
 */
#include "core/soundboard.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora::core {

double PlateMode::frequency_rank() const {
  const double a = static_cast<double>(across) / 1.25;
  const double d = static_cast<double>(deep);
  return a * a + d * d;
}

double PlateMode::shape_at(double x, double y) const {
  return std::sin(static_cast<double>(across) * kPi * x) * std::sin(static_cast<double>(deep) * kPi * y);
}

float PlateMode::stereo_spread() const { return static_cast<float>(shape_at(0.25, 0.4) - shape_at(0.7, 0.4)); }

std::array<PlateMode, kSoundboardModeCount> lowest_plate_modes() {
  // Runs once per soundboard construction; not on the audio path.
  std::vector<PlateMode> all;
  all.reserve(std::size_t{16} * 16);
  for (std::uint8_t across = 1; across <= 16; ++across) {
    for (std::uint8_t deep = 1; deep <= 16; ++deep) all.push_back(PlateMode{across, deep});
  }
  // stable_sort keeps pairs of equal rank in the order they were listed (across outer, deep
  // inner), so the same modes come out on every run.
  std::stable_sort(all.begin(), all.end(),
                   [](const PlateMode& a, const PlateMode& b) { return a.frequency_rank() < b.frequency_rank(); });
  std::array<PlateMode, kSoundboardModeCount> lowest{};
  std::copy_n(all.begin(), kSoundboardModeCount, lowest.begin());
  return lowest;
}

Soundboard Soundboard::create(SampleRate sample_rate) {
  Soundboard board;
  board.sample_rate_ = sample_rate;
  const auto plates = lowest_plate_modes();
  const auto& modes = default_soundboard_modes();
  for (std::size_t i = 0; i < kSoundboardModeCount; ++i) {
    const float spread = plates[i].stereo_spread();
    board.stereo_spread_[i] = spread;
    // The left and right weights always sum to 2, so a mode's spread moves it between the channels
    // without changing its total level.
    board.left_weights_[i] = 1.0f + spread;
    board.right_weights_[i] = 1.0f - spread;
    board.set_mode(i, modes[i]);
  }
  return board;
}

void Soundboard::set_mode(std::size_t index, const SoundboardMode& mode) {
  if (index >= kSoundboardModeCount) return;
  const Resonator resonator = Resonator::create(mode.frequency_hz, mode.decay_seconds, mode.gain, sample_rate_);
  bank_.set(index, resonator);
  // The normaliser is stored apart from the bank so that process_stereo can scale every lane's
  // band-pass output in one row operation.
  bandpass_gains_[index] = resonator.bandpass_normaliser();
}

}  // namespace velmora::core
