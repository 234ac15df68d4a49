// Cost of the shared output stage per 128-frame stereo block: radiation, tone
// correction and room, as the engine chains them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <random>

#include "core/limits.hpp"
#include "core/math.hpp"
#include "core/radiation.hpp"
#include "core/room.hpp"
#include "core/tone.hpp"

namespace {

using namespace velmora;
using namespace velmora::core;

constexpr float kRate = 48000.0f;
using Block = std::array<float, kBlockFrames>;

// Fixed seed 7; left and right samples are drawn alternately from one generator, each uniform in
// −0.5 to 0.5.
struct Input {
  Block left{}, right{};
  Input() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (std::size_t i = 0; i < kBlockFrames; ++i) left[i] = d(rng), right[i] = d(rng);
  }
};

void voiced_tone(ToneCorrection& tone) {
  // Band gains cycle through −2, 0 and 2 (i % 3 · 2 − 2: i = 0 → −2, 1 → 0, 2 → 2), so the bands
  // are not all flat.
  for (std::size_t i = 0; i < kToneBandCount; ++i) tone.set_band(i, static_cast<float>(i % 3) * 2.0f - 2.0f);
}

// Radiation, tone and room over one block; room_mix 0 leaves the room idle.
void BM_OutputStage(benchmark::State& state) {
  ScopedFlushDenormals flush;
  const Input input;
  Radiation radiation(kRate);
  ToneCorrection tone(kRate);
  voiced_tone(tone);
  Room room(kRate);
  // Argument 1 gives mix 0.25; argument 0 gives mix 0.
  room.set_mix(static_cast<float>(state.range(0)) * 0.25f);
  Block left{}, right{}, mono{}, room_left{}, room_right{};
  for (auto _ : state) {
    // Copied afresh each iteration because the stages work in place and would otherwise feed on
    // their own output.
    left = input.left;
    right = input.right;
    radiation.process(left, right);
    tone.process(left, right);
    // The room input is the mean of both channels, clamped to ±1e6.
    for (std::size_t i = 0; i < kBlockFrames; ++i) mono[i] = std::clamp((left[i] + right[i]) * 0.5f, -1e6f, 1e6f);
    room.process(mono, room_left, room_right);
    // The room's stereo output is added on top of the corrected signal.
    for (std::size_t i = 0; i < kBlockFrames; ++i) left[i] += room_left[i], right[i] += room_right[i];
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    // Forces the block writes to count as done, so the loop body cannot be folded away.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBlockFrames));
}
BENCHMARK(BM_OutputStage)->Arg(1)->Arg(0)->ArgName("room_mix_quarters");

void BM_Radiation(benchmark::State& state) {
  ScopedFlushDenormals flush;
  const Input input;
  Radiation radiation(kRate);
  Block left{}, right{};
  for (auto _ : state) {
    left = input.left;
    right = input.right;
    radiation.process(left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Radiation);

void BM_ToneCorrection(benchmark::State& state) {
  ScopedFlushDenormals flush;
  const Input input;
  ToneCorrection tone(kRate);
  voiced_tone(tone);
  Block left{}, right{};
  for (auto _ : state) {
    left = input.left;
    right = input.right;
    tone.process(left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ToneCorrection);

void BM_Room(benchmark::State& state) {
  ScopedFlushDenormals flush;
  const Input input;
  Room room(kRate);
  room.set_mix(0.25f);
  Block left{}, right{};
  for (auto _ : state) {
    // The room reads one mono block (here the left input) and writes both output channels.
    room.process(input.left, left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Room);

}  // namespace
