#pragma once
// Two-pole resonator: one damped mode of a vibrating body.
//
//   y[n] = 2r cos(theta) y[n-1] - r^2 y[n-2] + g x[n]
//
// The poles sit at r e^(+-j theta) with theta = 2 pi f / fs; r = e^(-1/(d fs)) makes
// the impulse response's envelope fall by 1/e every d seconds (a 60 dB decay takes
// d ln 1000 seconds). The input gain g includes the reciprocal of the section's peak
// magnitude, (1 - r) |1 - r e^(-2j theta)|, so a sine at the resonance comes out with
// the requested gain. Taking y[n] - y[n-2] adds zeros at DC and Nyquist and turns the
// section into a band-pass around the mode; its peak is then 2 sin(theta) times the
// resonator's, which bandpass_normaliser() undoes.
//
// Every resonant part of the instrument is built from this section: the soundboard
// modes, each key's bridge load and the duplex segment.
#include <array>
#include <cstddef>
#include <cstring>

#include "core/math.hpp"
#include "core/units.hpp"

namespace velmora::core {

// A resonance is representable only below 0.45 of the sample rate.
bool resonance_fits_rate(float frequency, SampleRate sample_rate);

// 1 / peak magnitude of 1 / (1 - 2r cos(theta) z^-1 + r^2 z^-2), evaluated at the
// resonance: (1 - r) sqrt((1 - r cos 2theta)^2 + (r sin 2theta)^2).
float resonant_peak_reciprocal(float r, float theta);

struct Resonator {
  float two_r_cos_theta = 0.0f;
  float neg_r_squared = 0.0f;
  float input_gain = 0.0f;
  float state1 = 0.0f;
  float state2 = 0.0f;

  // frequency clamped to [1, 20000] Hz (NaN gives 1); decay_seconds clamped to
  // [1e-4, max] (NaN gives 1e-4) and the pole radius limited to 0.9999; gain used only
  // when it is >= 0 and the resonance fits the rate, then limited to 4. Never fails.
  static Resonator create(float frequency, float decay_seconds, float gain, SampleRate sample_rate);

  // One sample of the two-pole section; the new state is flushed below 1e-25.
  float process(float x) {
    const float y = flush_denormal(two_r_cos_theta * state1 + neg_r_squared * state2 + input_gain * x);
    state2 = state1;
    state1 = y;
    return y;
  }

  // y[n] - y[n-2]: the band-pass form of the section.
  float process_bandpass(float x) {
    const float before = state2;
    return process(x) - before;
  }

  // Gain that gives process_bandpass unit gain at the resonance:
  // 1 / max(2 sqrt(1 - c^2), 1.3e-4) with c = cos(theta) recovered from the poles.
  float bandpass_normaliser() const;

  void reset() { state1 = state2 = 0.0f; }
};

// Eight floats as one value: a GCC/Clang vector type, held in one 256-bit register
// where the target has them and in two 128-bit ones otherwise. Only used inside inline
// code and passed by reference, so no calling convention depends on the target.
using LaneRow = float __attribute__((vector_size(32)));

inline void load_row(LaneRow& row, const float* from) { std::memcpy(&row, from, sizeof(LaneRow)); }
inline void store_row(float* to, const LaneRow& row) { std::memcpy(to, &row, sizeof(LaneRow)); }
// Sum of the eight lanes as a fixed pairwise tree.
inline float sum_row(const LaneRow& v) { return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7])); }

// A bank of resonators laid out as structure of arrays, padded to whole rows of
// eight lanes, so that one sample of a row of sections is a handful of vector
// operations. Unused lanes hold zero coefficients and states and so produce exactly 0.
// Each lane computes what Resonator::process_bandpass computes, in the same order.
template <std::size_t Capacity>
struct ResonatorBank {
  static constexpr std::size_t kRowLanes = 8;
  static constexpr std::size_t kRows = (Capacity + kRowLanes - 1) / kRowLanes;
  static constexpr std::size_t kLanes = kRows * kRowLanes;

  alignas(32) std::array<float, kLanes> two_r_cos_theta{};
  alignas(32) std::array<float, kLanes> neg_r_squared{};
  alignas(32) std::array<float, kLanes> input_gain{};
  alignas(32) std::array<float, kLanes> state1{};
  alignas(32) std::array<float, kLanes> state2{};

  // Rows needed to cover the first `count` lanes.
  static constexpr std::size_t rows_for(std::size_t count) { return (count + kRowLanes - 1) / kRowLanes; }

  void set(std::size_t lane, const Resonator& r) {
    two_r_cos_theta[lane] = r.two_r_cos_theta;
    neg_r_squared[lane] = r.neg_r_squared;
    input_gain[lane] = r.input_gain;
    state1[lane] = r.state1;
    state2[lane] = r.state2;
  }
  Resonator get(std::size_t lane) const {
    Resonator r;
    r.two_r_cos_theta = two_r_cos_theta[lane];
    r.neg_r_squared = neg_r_squared[lane];
    r.input_gain = input_gain[lane];
    r.state1 = state1[lane];
    r.state2 = state2[lane];
    return r;
  }
  void clear_lane(std::size_t lane) { set(lane, Resonator{}); }
  void reset() {
    state1.fill(0.0f);
    state2.fill(0.0f);
  }

  // Runs process_bandpass(x) on the eight lanes of each of the first `rows` rows and
  // hands every row's outputs to sink(row, band).
  template <typename RowSink>
  void process_bandpass_rows(float x, std::size_t rows, RowSink&& sink) {
    const LaneRow input = LaneRow{} + x;
    const LaneRow threshold = LaneRow{} + kDenormalThreshold;
    for (std::size_t row = 0; row < rows; ++row) {
      const std::size_t base = row * kRowLanes;
      LaneRow a1, a2, g, s1, s2;
      load_row(a1, &two_r_cos_theta[base]);
      load_row(a2, &neg_r_squared[base]);
      load_row(g, &input_gain[base]);
      load_row(s1, &state1[base]);
      load_row(s2, &state2[base]);
      LaneRow y = a1 * s1 + a2 * s2 + g * input;
      y = ((y < threshold) & (y > -threshold)) ? LaneRow{} : y;  // flush_denormal, lane by lane
      const LaneRow band = y - s2;
      store_row(&state2[base], s1);
      store_row(&state1[base], y);
      sink(row, band);
    }
  }
};

}  // namespace velmora::core
