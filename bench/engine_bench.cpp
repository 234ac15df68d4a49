// The whole instrument under full load: every key struck at velocity 0.8 with the
// sustain pedal down, rendered in blocks of 128 frames at 48 kHz with quality Full.
// The "audio_s" rate is seconds of audio per second of wall time: the real-time
// factor. Runs on the calling thread alone (serial) and through the pool with 2 and 7
// workers at offline pace (no deadline, so every voice is rendered and the work is
// the same as serial). Also: building an engine, with and without designed decays.
#include <benchmark/benchmark.h>

#include <array>

#include "audio/engine.hpp"
#include "audio/engine_support.hpp"
#include "core/loss_fir.hpp"
#include "core/math.hpp"
#include "params/decay.hpp"

namespace {

using namespace velmora;
using velmora::audio::Engine;

constexpr float kRate = 48000.0f;
// One iteration renders this much audio: 375 blocks of 128 frames.
constexpr std::size_t kFramesPerIteration = 48000;
// Frames handed to the engine per call, three blocks at a time, as a device buffer of 384 frames would.
constexpr std::size_t kBlockFramesPerRender = 384;

const params::DecayTable& decays(bool designed) {
  static const params::DecayTable none{};
  static const params::DecayTable measured = audio::testing::decays_for_every_key();
  return designed ? measured : none;
}

void strike_everything(Engine& engine) {
  engine.set_sustain_pedal(true);
  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi) engine.note_on(midi, 0.8f);
}

// range(0): workers (0 = serial); range(1): 1 with designed decays for every key.
void BM_Engine88KeysSustained(benchmark::State& state) {
  core::ScopedFlushDenormals flush;
  const auto workers = static_cast<std::size_t>(state.range(0));
  Engine engine = Engine::built(kRate, params::Tuning{}, std::nullopt, decays(state.range(1) != 0));
  if (workers > 0) engine.spread_over(workers, audio::Pace::Offline);
  std::array<float, kBlockFramesPerRender> left{};
  std::array<float, kBlockFramesPerRender> right{};
  for (auto _ : state) {
    state.PauseTiming();
    strike_everything(engine);
    state.ResumeTiming();
    for (std::size_t done = 0; done < kFramesPerIteration; done += left.size()) {
      engine.process_block_stereo(left, right);
    }
    benchmark::DoNotOptimize(left.data());
  }
  state.counters["audio_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFramesPerIteration / kRate,
                         benchmark::Counter::kIsRate);
  state.counters["running"] = static_cast<double>(engine.schedule().running_count());
  state.counters["workers"] = static_cast<double>(engine.pool().worker_count());
}
BENCHMARK(BM_Engine88KeysSustained)
    ->ArgNames({"workers", "designed"})
    ->Args({0, 0})
    ->Args({2, 0})
    ->Args({7, 0})
    ->Args({0, 1})
    ->Args({2, 1})
    ->Args({7, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// range(0): build threads (0 = automatic); range(1): designed decays for every key.
// Every loss is designed afresh (the process's design cache emptied, untimed).
void BM_EngineBuild(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  const params::DecayTable& table = decays(state.range(1) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    core::loss_fir::DesignCache::shared().clear();
    state.ResumeTiming();
    Engine engine = Engine::built(kRate, params::Tuning{}, std::nullopt, table, threads);
    benchmark::DoNotOptimize(engine.sample_rate());
  }
}
BENCHMARK(BM_EngineBuild)
    ->ArgNames({"threads", "designed"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
