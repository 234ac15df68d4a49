// Cost of one key's strings per sample, and of building every key's unison group.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "core/bridge_tap.hpp"
#include "core/leak.hpp"
#include "core/limits.hpp"
#include "core/loss_fir.hpp"
#include "core/math.hpp"
#include "core/string.hpp"
#include "core/unison.hpp"
#include "params/decay.hpp"
#include "params/piano_key.hpp"
#include "params/scale.hpp"
#include "params/voicing.hpp"

namespace {

using namespace velmora;
using core::UnisonGroup;

constexpr float kRate = 48000.0f;
// Strikes are repeated about once a second of sound.
constexpr int kBlocksPerStrike = 375;

// A measured-looking decay for every key: slow rates from the voicing's decay-time
// scale (80 dB over the scale's time, partials 1, 3 and 8), prompt rates three times
// faster, the aftersound 8 dB down at the fundamental and 16 dB at partial 8.
params::KeyDecay decay_for(params::PianoKey key, const params::Tuning& tuning) {
  const float f = key.frequency(tuning).get();
  const float reference = tuning.reference.get();
  const std::array<float, 3> harmonics{1.0f, 3.0f, 8.0f};
  const std::array<float, 3> seconds{
      params::scale::scale_seconds(params::DecayCurve::Fundamental, f, reference),
      params::scale::scale_seconds(params::DecayCurve::MidPartial, f, reference),
      params::scale::scale_seconds(params::DecayCurve::Brightness, f, reference)};
  std::array<float, 3> slow{};
  std::array<float, 3> prompt{};
  for (std::size_t i = 0; i < 3; ++i) {
    slow[i] = 80.0f / seconds[i];
    prompt[i] = 3.0f * slow[i];
  }
  const std::array<float, 2> drop_harmonics{1.0f, 8.0f};
  const std::array<float, 2> drops{-8.0f, -16.0f};
  params::KeyDecay decay;
  decay.slow = params::decay::partial_rates(harmonics, slow);
  decay.prompt = params::decay::partial_rates(harmonics, prompt);
  decay.aftersound.drops_db = params::decay::partial_drops(drop_harmonics, drops);
  return decay;
}

// Voices and builds the group of one key as the engine does.
std::optional<UnisonGroup> voice_key(std::size_t key_index, std::size_t weighing_skip) {
  const params::Tuning tuning{};
  const auto key = params::PianoKey::from_midi(static_cast<int>(key_index + kLowestMidi));
  if (!key) return std::nullopt;
  const core::StringConfig config = params::config_for_key(*key, tuning, kRate, decay_for(*key, tuning));
  auto group = core::tuned_unison(params::unison_count_for_key(*key), config, kRate, key_index,
                                  params::unison::unison_spread_cents_for_key(*key, tuning), weighing_skip);
  if (!group) return std::nullopt;
  return std::move(*group);
}

using Keyboard = std::vector<std::optional<UnisonGroup>>;

Keyboard build_serial() {
  const std::size_t skip = core::leak::Weighing::skip_for(kRate);
  Keyboard groups(kKeyCount);
  for (std::size_t k = 0; k < kKeyCount; ++k) groups[k] = voice_key(k, skip);
  return groups;
}

// Keys are handed out one at a time (the bass keys cost the most), each written into
// its own slot.
Keyboard build_parallel(unsigned threads) {
  const std::size_t skip = core::leak::Weighing::skip_for(kRate);
  Keyboard groups(kKeyCount);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k = next.fetch_add(1); k < kKeyCount; k = next.fetch_add(1)) groups[k] = voice_key(k, skip);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return groups;
}

// Same groups: every key struck on copies and rendered for a while, sample for sample.
bool same_keyboard(const Keyboard& a, const Keyboard& b) {
  for (std::size_t k = 0; k < kKeyCount; ++k) {
    if (a[k].has_value() != b[k].has_value()) return false;
    if (!a[k]) continue;
    UnisonGroup x = *a[k];
    UnisonGroup y = *b[k];
    if (x.count() != y.count() || x.has_leak() != y.has_leak() || x.has_drain() != y.has_drain()) return false;
    x.pluck(0.7f);
    y.pluck(0.7f);
    core::BridgeTap tx;
    core::BridgeTap ty;
    for (std::size_t i = 0; i < 2048; ++i) {
      if (x.process_with_tap(tx, i % kBlockFrames) != y.process_with_tap(ty, i % kBlockFrames)) return false;
    }
  }
  return true;
}

// One key's per-sample cost, rendered block by block and struck again every second.
void run_key(benchmark::State& state, std::size_t key_index) {
  core::ScopedFlushDenormals flush;
  auto group = voice_key(key_index, core::leak::Weighing::skip_for(kRate));
  if (!group) {
    state.SkipWithError("the key could not be built");
    return;
  }
  core::BridgeTap tap;
  int blocks = 0;
  for (auto _ : state) {
    if (blocks++ % kBlocksPerStrike == 0) group->pluck(0.7f);
    float acc = 0.0f;
    for (std::size_t s = 0; s < kBlockFrames; ++s) acc += group->process_with_tap(tap, s);
    benchmark::DoNotOptimize(acc);
  }
  state.counters["strings"] = static_cast<double>(group->count());
  state.counters["board_modes"] = static_cast<double>(group->board().active_count());
  state.counters["leak"] = group->has_leak() ? 1.0 : 0.0;
  // Time per key-sample (shown with an SI prefix: "200n" is 200 ns).
  state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlockFrames,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBlockFrames));
}

// A4: three drained strings with the leak; its bridge loads the board modes from 352 Hz
// to 1 kHz.
void BM_UnisonSampleTrichordDrained(benchmark::State& state) { run_key(state, 48); }
BENCHMARK(BM_UnisonSampleTrichordDrained);

// A0: two polarisations with drain and leak, loading 18 board modes.
void BM_UnisonSampleBassKey(benchmark::State& state) { run_key(state, 0); }
BENCHMARK(BM_UnisonSampleBassKey);

// Eight three-string keys (C4 up in whole tones) rendered a block at a time, as the
// voice jobs render them: width 1 runs each key's block in turn; width N runs groups
// of N keys sample by sample side by side, which gives the processor independent
// work to overlap but no fewer operations. The per key-sample cost is what strings
// in vector lanes have to beat.
void BM_UnisonKeysSideBySide(benchmark::State& state) {
  core::ScopedFlushDenormals flush;
  const std::size_t width = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kKeys = 8;
  std::vector<UnisonGroup> groups;
  for (std::size_t k = 0; k < kKeys; ++k) {
    auto group = voice_key(39 + 2 * k, core::leak::Weighing::skip_for(kRate));
    if (!group) {
      state.SkipWithError("a key could not be built");
      return;
    }
    groups.push_back(std::move(*group));
  }
  std::vector<core::BridgeTap> taps(kKeys);
  int blocks = 0;
  for (auto _ : state) {
    if (blocks++ % kBlocksPerStrike == 0)
      for (auto& g : groups) g.pluck(0.7f);
    float acc = 0.0f;
    for (std::size_t first = 0; first < kKeys; first += width) {
      for (std::size_t s = 0; s < kBlockFrames; ++s) {
        for (std::size_t k = first; k < first + width; ++k) acc += groups[k].process_with_tap(taps[k], s);
      }
    }
    benchmark::DoNotOptimize(acc);
  }
  state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlockFrames * kKeys,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UnisonKeysSideBySide)->ArgName("width")->Arg(1)->Arg(2)->Arg(4);

// The build benchmarks design every loss afresh: the process's design cache is
// emptied (untimed) before each build.
void fresh_designs(benchmark::State& state) {
  state.PauseTiming();
  core::loss_fir::DesignCache::shared().clear();
  state.ResumeTiming();
}

// Voicing and building all 88 keys (every loss, drain and leak design) on this thread.
void BM_UnisonBuildAllKeysSerial(benchmark::State& state) {
  for (auto _ : state) {
    fresh_designs(state);
    Keyboard groups = build_serial();
    benchmark::DoNotOptimize(groups.data());
  }
}
BENCHMARK(BM_UnisonBuildAllKeysSerial)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same build spread over threads; checked against the serial build first.
void BM_UnisonBuildAllKeysParallel(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const Keyboard serial = build_serial();
  core::loss_fir::DesignCache::shared().clear();
  if (!same_keyboard(serial, build_parallel(threads))) {
    state.SkipWithError("the parallel build differs from the serial one");
    return;
  }
  for (auto _ : state) {
    fresh_designs(state);
    Keyboard groups = build_parallel(threads);
    benchmark::DoNotOptimize(groups.data());
  }
  state.counters["threads"] = threads;
}
BENCHMARK(BM_UnisonBuildAllKeysParallel)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Where a serial build spends its time: voicing, string and drain design, and the
// leak (trial strikes and its filter design), summed over the 88 keys.
void BM_UnisonBuildBreakdown(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const params::Tuning tuning{};
  const std::size_t skip = core::leak::Weighing::skip_for(kRate);
  double voicing = 0.0, strings = 0.0, trials = 0.0, leak_design = 0.0, worst_key_ms = 0.0;
  std::size_t worst_key = 0;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (auto _ : state) {
    fresh_designs(state);
    voicing = strings = trials = leak_design = worst_key_ms = 0.0;
    for (std::size_t k = 0; k < kKeyCount; ++k) {
      const auto key = params::PianoKey::from_midi(static_cast<int>(k + kLowestMidi));
      const auto t0 = Clock::now();
      const core::StringConfig config = params::config_for_key(*key, tuning, kRate, decay_for(*key, tuning));
      const auto t1 = Clock::now();
      auto built = core::PluckedString::with_drain(config, kRate);
      const auto t2 = Clock::now();
      if (!built || !built->drain) continue;
      // A polarised pair's trial strikes, as the bass keys run them.
      const float period = kRate / config.frequency.get();
      const auto weighing = core::leak::Weighing::of(period, skip);
      const bool polarised = k < core::unison::kFirstUnpolarisedKeyIndex;
      const float share = polarised ? core::leak::struck_share(built->string, built->string, weighing, 0.1f) : 1.0f;
      const auto t3 = Clock::now();
      const std::size_t count = params::unison_count_for_key(*key);
      core::leak::Strings pattern{polarised ? 2 : count, {1.35f, 0.9f, 0.75f}, {1.0f, polarised ? share : 1.0f, 1.0f}};
      if (polarised) pattern.loads = {1.0f, 0.2f, 1.0f};
      auto leak = core::leak::build(config.aftersound.drops_db, pattern,
                                    core::leak::Modes{built->drain->omegas, period});
      benchmark::DoNotOptimize(leak);
      const auto t4 = Clock::now();
      voicing += ms(t1 - t0);
      strings += ms(t2 - t1);
      trials += ms(t3 - t2);
      leak_design += ms(t4 - t3);
      if (ms(t4 - t0) > worst_key_ms) {
        worst_key_ms = ms(t4 - t0);
        worst_key = k;
      }
    }
  }
  state.counters["voicing_ms"] = voicing;
  state.counters["string_and_drain_ms"] = strings;
  state.counters["trial_strikes_ms"] = trials;
  state.counters["leak_design_ms"] = leak_design;
  state.counters["worst_key_index"] = static_cast<double>(worst_key);
  state.counters["worst_key_ms"] = worst_key_ms;
}
BENCHMARK(BM_UnisonBuildBreakdown)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
