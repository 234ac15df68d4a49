// Overhead of handing one block's voice jobs to the pool: 88 jobs that do almost
// nothing, so the time measured is dispatch, waking, stealing and taking back.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include "audio/voice_pool.hpp"
#include "core/limits.hpp"

namespace {

using velmora::kKeyCount;
using velmora::audio::Pace;
using velmora::audio::VoicePool;

struct TrivialJob {
  std::size_t key;
  float state = 0.0f;
  void run() {
    state = state * 0.5f + 1.0f;
    benchmark::DoNotOptimize(state);
  }
};

void BM_RunBlock88TrivialJobs(benchmark::State& state) {
  const auto workers = static_cast<std::size_t>(state.range(0));
  auto pool = VoicePool<TrivialJob>::spawn(workers, kKeyCount, Pace::Live);
  std::array<std::unique_ptr<TrivialJob>, kKeyCount> slots;
  for (std::size_t key = 0; key < kKeyCount; ++key) slots[key] = std::make_unique<TrivialJob>(key);
  std::array<bool, kKeyCount> run{};
  run.fill(true);
  constexpr float kBlockSeconds = 128.0f / 48000.0f;
  for (auto _ : state) {
    pool.run_block(slots, run, kBlockSeconds);
  }
  state.counters["workers"] = static_cast<double>(pool.worker_count());
  state.counters["late_jobs"] = static_cast<double>(pool.late_jobs());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kKeyCount));
}
BENCHMARK(BM_RunBlock88TrivialJobs)->Arg(0)->Arg(2)->Arg(7)->ArgName("workers")->UseRealTime();

// The same block after the workers have gone to sleep (as between device buffers
// when the voices are cheap): includes waking parked workers.
void BM_RunBlockAfterIdle(benchmark::State& state) {
  const auto workers = static_cast<std::size_t>(state.range(0));
  auto pool = VoicePool<TrivialJob>::spawn(workers, kKeyCount, Pace::Live);
  std::array<std::unique_ptr<TrivialJob>, kKeyCount> slots;
  for (std::size_t key = 0; key < kKeyCount; ++key) slots[key] = std::make_unique<TrivialJob>(key);
  std::array<bool, kKeyCount> run{};
  run.fill(true);
  constexpr float kBlockSeconds = 128.0f / 48000.0f;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const auto start = std::chrono::steady_clock::now();
    pool.run_block(slots, run, kBlockSeconds);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["late_jobs"] = static_cast<double>(pool.late_jobs());
}
BENCHMARK(BM_RunBlockAfterIdle)->Arg(0)->Arg(2)->Arg(7)->ArgName("workers")->UseManualTime()->Iterations(300);

}  // namespace
