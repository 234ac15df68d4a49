/*
 * Builds the default soundboard modes once, at compile time, and keeps each key's active modes
 * packed in slots 0 to active_count_ - 1. create offers every default mode to set_mode. set_mode
 * first drops that mode's old slot through remove_slot, then appends the mode if it passes the
 * band test. bank_, weights_ and board_indices_ always move together slot by slot, and loads()
 * copies the slots out in that order.
 */
#include "core/bridge_load.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::core {

namespace {

struct ModeRow {
  double hz;
  double q;
  float gain;
  float coupling;
};

constexpr std::array<ModeRow, kSoundboardModeCount> kModeRows{{
    {52, 20, 0.34f, 0.95f},   {55, 27, 0.30f, 0.94f},    {78, 18, 0.52f, 0.90f},    {96, 33, 0.60f, 0.86f},
    {101, 24, 0.48f, 0.84f},  {132, 41, 0.72f, 0.79f},   {160, 22, 0.85f, 0.75f},   {164, 30, 0.66f, 0.74f},
    {214, 17, 1.00f, 0.67f},  {262, 36, 0.78f, 0.61f},   {271, 26, 0.90f, 0.60f},   {348, 21, 0.72f, 0.53f},
    {410, 38, 0.83f, 0.48f},  {505, 29, 0.60f, 0.43f},   {548, 19, 0.68f, 0.40f},   {690, 34, 0.50f, 0.35f},
    {760, 44, 0.58f, 0.32f},  {930, 25, 0.42f, 0.28f},   {1150, 40, 0.46f, 0.24f},  {1210, 23, 0.36f, 0.23f},
    {1560, 31, 0.32f, 0.19f}, {1760, 44, 0.38f, 0.17f},  {2280, 27, 0.26f, 0.14f},  {2560, 20, 0.30f, 0.12f},
    {3350, 37, 0.20f, 0.10f}, {4020, 28, 0.24f, 0.083f}, {5180, 35, 0.15f, 0.064f}, {6280, 30, 0.18f, 0.05f},
}};

constexpr std::array<SoundboardMode, kSoundboardModeCount> build_default_modes() {
  std::array<SoundboardMode, kSoundboardModeCount> modes{};
  for (std::size_t i = 0; i < kSoundboardModeCount; ++i) {
    const ModeRow& row = kModeRows[i];
    modes[i].frequency_hz = static_cast<float>(row.hz);
    // Q over pi f gives the 1/e amplitude decay time: the row {214, 17} gives 17 / (pi * 214),
    // about 0.0253 s.
    modes[i].decay_seconds = static_cast<float>(row.q / (kPi * row.hz));
    modes[i].gain = row.gain;
    modes[i].bridge_coupling = row.coupling;
  }
  return modes;
}

constexpr std::array<SoundboardMode, kSoundboardModeCount> kDefaultModes = build_default_modes();

}  // namespace

const std::array<SoundboardMode, kSoundboardModeCount>& default_soundboard_modes() { return kDefaultModes; }

BridgeLoad BridgeLoad::create(float fundamental_hz, SampleRate sample_rate) {
  BridgeLoad load;
  load.sample_rate_ = sample_rate;
  load.fundamental_hz_ = fundamental_hz;
  const auto& modes = default_soundboard_modes();
  for (std::size_t i = 0; i < kSoundboardModeCount; ++i) load.set_mode(i, modes[i]);
  return load;
}

// The last active entry fills the freed slot, so slot order changes but no gap appears. slot must
// be below active_count_, which set_mode ensures by only passing slots it found in the active
// range.
void BridgeLoad::remove_slot(std::size_t slot) {
  const std::size_t last = active_count_ - 1;
  if (slot != last) {
    bank_.set(slot, bank_.get(last));
    weights_[slot] = weights_[last];
    board_indices_[slot] = board_indices_[last];
  }
  // Keep the freed lane silent: the row loop runs it whenever its row is in use.
  bank_.clear_lane(last);
  weights_[last] = 0.0f;
  board_indices_[last] = 0;
  active_count_ = last;
}

void BridgeLoad::set_mode(std::size_t board_index, const SoundboardMode& mode) {
  if (board_index >= kSoundboardModeCount) return;

  for (std::size_t slot = 0; slot < active_count_; ++slot) {
    if (board_indices_[slot] == board_index) {
      remove_slot(slot);
      break;
    }
  }

  const float f = mode.frequency_hz;
  // The negated test also rejects a NaN frequency. With a 100 Hz fundamental the band is 80 to
  // 1000 Hz, so 15 of the default modes stay active.
  if (!(0.8f * fundamental_hz_ <= f && f <= 1000.0f) || active_count_ >= kSoundboardModeCount) return;

  const Resonator resonator = Resonator::create(f, mode.decay_seconds, 1.0f, sample_rate_);
  const std::size_t slot = active_count_;
  bank_.set(slot, resonator);
  // Resonators run at unit gain, so the bridge's share of each mode lives only in this weight,
  // which process multiplies into that slot's band output.
  weights_[slot] = clamp_or_low(mode.bridge_coupling, 0.0f, 2.0f) * resonator.bandpass_normaliser();
  board_indices_[slot] = board_index;
  active_count_ = slot + 1;
}

LoadList BridgeLoad::loads() const {
  LoadList list;
  for (std::size_t slot = 0; slot < active_count_; ++slot) {
    list.items[slot] = LoadMode{board_indices_[slot], bank_.get(slot), weights_[slot]};
  }
  list.count = active_count_;
  return list;
}

}  // namespace velmora::core
