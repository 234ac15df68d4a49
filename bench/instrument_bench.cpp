// The built-in instrument as `velmora render --all-keys --sustain-pedal` plays it:
// the engine built from the compiled-in instrument file (its designed decays and every
// setting applied as commands), all 88 keys struck at velocity 0.8 under the sustain
// pedal, rendered at 48 kHz. The render is timed apart from the engine build.
//
// "audio_s" is seconds of sound per second of wall time: the real-time factor. Serial,
// and through the voice pool with 2 and 7 workers at offline pace (every voice is
// rendered, so the work is the serial work).
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>

#include "audio/offline.hpp"
#include "core/limits.hpp"
#include "core/loss_fir.hpp"
#include "core/math.hpp"
#include "studio/default_instrument.hpp"
#include "studio/offline.hpp"

namespace {

using namespace velmora;

constexpr float kRate = 48000.0f;
// One iteration renders a second of sound, in pieces of 1024 frames.
constexpr std::size_t kFramesPerIteration = 48000;
constexpr std::size_t kFramesPerRender = 1024;

void strike_everything(audio::OfflineEngine& offline) {
  offline.set_sustain_pedal(true);
  for (int midi = kLowestMidi; midi <= kHighestMidi; ++midi) offline.note_on(midi, 0.8f);
}

// range(0): voice workers (0 = serial). range(1): 1 runs the keys side by side in vector
// lanes (as the engine does by default), 0 one by one. The keys are struck again before
// each second.
void BM_BuiltInAllKeysPedal(benchmark::State& state) {
  const auto workers = static_cast<std::size_t>(state.range(0));
  audio::OfflineEngine offline = studio::offline_engine(studio::default_instrument(), params::Tuning{}, kRate);
  offline.engine().set_voice_lanes(state.range(1) != 0);
  if (workers > 0) offline.engine().spread_over(workers, audio::Pace::Offline);
  std::array<float, kFramesPerRender> left{};
  std::array<float, kFramesPerRender> right{};
  for (auto _ : state) {
    state.PauseTiming();
    strike_everything(offline);
    state.ResumeTiming();
    for (std::size_t done = 0; done < kFramesPerIteration; done += left.size()) {
      offline.engine().process_block_stereo(left, right);
    }
    benchmark::DoNotOptimize(left.data());
  }
  state.counters["audio_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFramesPerIteration / kRate,
                                                 benchmark::Counter::kIsRate);
  state.counters["workers"] = static_cast<double>(offline.engine().pool().worker_count());
}
BENCHMARK(BM_BuiltInAllKeysPedal)
    ->ArgNames({"workers", "lanes"})
    ->ArgsProduct({{0, 2, 7}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// range(0): build threads (0 = as many as help). The whole offline engine of the
// built-in instrument: parsing, voicing, every loss, drain and leak design, settings.
// range(1): 0 designs every loss afresh (the process's design cache emptied first, as
// at start-up); 1 finds them in the cache, as a rebuild for the studio's render does
// when nothing that shapes a design changed.
void BM_BuiltInEngineBuild(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  const bool cached = state.range(1) != 0;
  const studio::PianoFile file = studio::default_instrument();
  core::loss_fir::DesignCache& designs = core::loss_fir::DesignCache::shared();
  if (cached) (void)studio::offline_engine(file, params::Tuning{}, kRate, threads);
  for (auto _ : state) {
    if (!cached) {
      state.PauseTiming();
      designs.clear();
      state.ResumeTiming();
    }
    audio::OfflineEngine offline = studio::offline_engine(file, params::Tuning{}, kRate, threads);
    benchmark::DoNotOptimize(offline.engine().sample_rate());
  }
}
BENCHMARK(BM_BuiltInEngineBuild)
    ->ArgNames({"threads", "cached"})
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
