// Cost of the bridge load, soundboard and case body per 128-frame block.
#include <benchmark/benchmark.h>

#include <array>
#include <random>

#include "core/body.hpp"
#include "core/bridge_load.hpp"
#include "core/limits.hpp"
#include "core/math.hpp"
#include "core/soundboard.hpp"

namespace {

using namespace velmora::core;

constexpr float kRate = 48000.0f;

// Seeded with a fixed 3, so every benchmark gets the same 128 samples, each drawn uniformly from
// -1 to 1.
std::array<float, velmora::kBlockFrames> noise_block() {
  std::array<float, velmora::kBlockFrames> block{};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (float& x : block) x = dist(rng);
  return block;
}

// The bass key's load (18 modes), or every one of the 28 board modes moved into the
// key's range.
BridgeLoad bridge_load_with(std::size_t modes) {
  // Built for the bass key at 27.5 Hz; with no further changes it holds the 18 modes that the 18
  // argument measures.
  BridgeLoad load = BridgeLoad::create(27.5f, kRate);
  // Only indices 18 up to modes-1 are replaced, so modes = 18 runs no rounds; modes = 28 moves
  // modes 18 to 27 to 940, 945, … Hz, e.g. i = 27 gives 940 + 5·9 = 985 Hz.
  for (std::size_t i = 18; i < modes; ++i) {
    SoundboardMode mode = default_soundboard_modes()[i];
    mode.frequency_hz = 940.0f + 5.0f * static_cast<float>(i - 18);
    load.set_mode(i, mode);
  }
  return load;
}

void BM_BridgeLoadBlock(benchmark::State& state) {
  // Held for the whole function, so the timed loop runs under it.
  ScopedFlushDenormals flush;
  BridgeLoad load = bridge_load_with(static_cast<std::size_t>(state.range(0)));
  const auto block = noise_block();
  // The load keeps its state from one iteration to the next; each iteration is one block of the
  // same input.
  for (auto _ : state) {
    float acc = 0.0f;
    for (float x : block) acc += load.process(x);
    // Keeps the summed output alive so the per-sample work is not dropped.
    benchmark::DoNotOptimize(acc);
  }
  state.counters["modes"] = static_cast<double>(load.active_count());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_BridgeLoadBlock)->Arg(18)->Arg(28);

// The same load as one resonator object per mode, summed in order: what the
// structure-of-arrays layout is measured against.
void BM_BridgeLoadScalarBlock(benchmark::State& state) {
  ScopedFlushDenormals flush;
  const BridgeLoad source = bridge_load_with(static_cast<std::size_t>(state.range(0)));
  // The items are copied into a local array because the source is const and each resonator's state
  // changes as it runs.
  const LoadList loads = source.loads();
  std::array<LoadMode, kSoundboardModeCount> modes = loads.items;
  // Only the first count entries of the full-size array are live and run.
  const std::size_t count = loads.size();
  const auto block = noise_block();
  for (auto _ : state) {
    float acc = 0.0f;
    for (float x : block) {
      float sum = 0.0f;
      for (std::size_t i = 0; i < count; ++i) sum += modes[i].weight * modes[i].resonator.process_bandpass(x);
      acc += sum;
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_BridgeLoadScalarBlock)->Arg(18)->Arg(28);

void BM_SoundboardBlock(benchmark::State& state) {
  ScopedFlushDenormals flush;
  Soundboard board = Soundboard::create(kRate);
  const auto block = noise_block();
  for (auto _ : state) {
    float acc = 0.0f;
    for (float x : block) {
      // Both channels are summed so neither output can be left unused.
      const auto [l, r] = board.process_stereo(x);
      acc += l + r;
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_SoundboardBlock);

void BM_BodyBlock(benchmark::State& state) {
  ScopedFlushDenormals flush;
  BoardBody body = BoardBody::create(kRate);
  const auto block = noise_block();
  for (auto _ : state) {
    float acc = 0.0f;
    for (float x : block) {
      // The second input is the negated first one, so the two inputs are driven with opposite
      // signs.
      const auto [l, r] = body.process(x, -x);
      acc += l + r;
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_BodyBlock);

}  // namespace
