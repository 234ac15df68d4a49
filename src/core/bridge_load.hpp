#pragma once
// The soundboard as one key's bridge point feels it.
//
// A string does not end on a rigid support: its bridge pin rides on a plate whose
// resonances give way and push back. Seen from the bridge, the board is a sum of
// band-pass mode responses (a mobility), one per soundboard resonance, each weighted
// by how strongly that mode moves under this key's bridge point. A key only feels the
// modes from 80 % of its own fundamental up to 1 kHz: lower modes cannot follow its
// motion, and above 1 kHz the bridge is so stiff that the load is negligible. The
// load's output is fed back into the key's strings, so notes lying on a board
// resonance lose energy sooner.
//
// The per-key load runs up to 28 two-pole sections for every sample of every sounding
// key, so its resonators are held as a structure of arrays and run a row of eight at
// a time.
#include <array>
#include <cstddef>
#include <span>

#include "core/resonator.hpp"
#include "core/units.hpp"

namespace velmora::core {

inline constexpr std::size_t kSoundboardModeCount = 28;

// One soundboard resonance.
struct SoundboardMode {
  float frequency_hz = 0.0f;
  float decay_seconds = 0.0f;  // 1/e time of the amplitude envelope
  float gain = 0.0f;
  float bridge_coupling = 0.0f;
  bool operator==(const SoundboardMode&) const = default;
};

// The instrument's 28 built-in soundboard modes (decay_seconds = Q / (pi f)).
const std::array<SoundboardMode, kSoundboardModeCount>& default_soundboard_modes();

// One board mode as loaded on a key's bridge.
struct LoadMode {
  std::size_t board_index = 0;
  Resonator resonator;
  float weight = 0.0f;
};

// The active load modes of a bridge, in their slot order.
struct LoadList {
  std::array<LoadMode, kSoundboardModeCount> items{};
  std::size_t count = 0;

  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const LoadMode& operator[](std::size_t i) const { return items[i]; }
  const LoadMode* begin() const { return items.data(); }
  const LoadMode* end() const { return items.data() + count; }
};

class BridgeLoad {
 public:
  // Empty, then every default board mode offered in index order.
  static BridgeLoad create(float fundamental_hz, SampleRate sample_rate);

  // Replaces board mode `board_index` (above 27: ignored). The mode's old entry, if
  // active, is removed (the last active entry takes its slot); the new one is added
  // only when 0.8 f0 <= frequency <= 1000 Hz, as a unit-gain resonator whose weight is
  // clamp(bridge_coupling, 0, 2) (NaN gives 0) times its band-pass normaliser.
  void set_mode(std::size_t board_index, const SoundboardMode& mode);

  // Input clamped to [-1e6, 1e6] (NaN gives -1e6); returns the weighted sum of the
  // active band-pass outputs (0 with no active mode).
  float process(float x) {
    const float in = clamp_or_low(x, -1e6f, 1e6f);
    LaneRow acc{};
    bank_.process_bandpass_rows(in, Bank::rows_for(active_count_), [&](std::size_t row, const LaneRow& band) {
      LaneRow weight;
      load_row(weight, &weights_[row * Bank::kRowLanes]);
      acc += weight * band;
    });
    return sum_row(acc);
  }

  // All resonator states to 0; modes and weights stay.
  void reset() { bank_.reset(); }

  // The active modes with their resonators' current state.
  LoadList loads() const;

  std::size_t active_count() const { return active_count_; }
  SampleRate sample_rate() const { return sample_rate_; }
  float fundamental_hz() const { return fundamental_hz_; }

 private:
  using Bank = ResonatorBank<kSoundboardModeCount>;

  void remove_slot(std::size_t slot);

  Bank bank_;
  alignas(32) std::array<float, Bank::kLanes> weights_{};
  std::array<std::size_t, kSoundboardModeCount> board_indices_{};
  std::size_t active_count_ = 0;
  SampleRate sample_rate_ = 48000.0f;
  float fundamental_hz_ = 0.0f;
};

}  // namespace velmora::core
