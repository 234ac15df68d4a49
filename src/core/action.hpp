#pragma once
// Mechanical noise of the piano action.
//
// A key that hits its keybed, or a damper that lands on its strings, knocks the case:
// a short impulse that the soundboard and the body then colour. Each knock is a
// half-sine bump, sin(pi e / length) * amplitude over `length` samples, started after
// `delay` samples. Sixteen bumps may overlap; a new one always takes the next slot of
// the ring, overwriting the oldest.
#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora::core {

struct Thump {
  std::uint32_t delay = 0;    // samples before it starts
  std::uint32_t elapsed = 0;  // samples played
  std::uint32_t length = 0;   // 0: the slot is free
  float amplitude = 0.0f;
};

class ActionNoise {
 public:
  static constexpr std::size_t kSlots = 16;
  static constexpr float kDefaultGain = 0.36f;

  explicit ActionNoise(float sample_rate) : sample_rate_(sample_rate) {}

  // Key thump of a strike at warped velocity v: starts 3 ms later, lasts
  // (4 - 2.5 v) ms, amplitude v^1.5 * gain.
  void schedule_key_thump(float velocity);
  // Damper landing: immediate, 6 ms, amplitude 0.05 * gain.
  void schedule_damper_thump();
  void schedule(const Thump& thump);

  // The sum of every active bump for the next sample.
  float next_sample();

  void set_gain(float gain);  // clamped to [0, 8]
  float gain() const { return gain_; }
  float sample_rate() const { return sample_rate_; }
  const std::array<Thump, kSlots>& thumps() const { return thumps_; }
  std::size_t next_slot() const { return next_slot_; }

 private:
  std::array<Thump, kSlots> thumps_{};
  std::size_t next_slot_ = 0;
  float sample_rate_;
  float gain_ = kDefaultGain;
};

}  // namespace velmora::core
