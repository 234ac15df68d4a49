// One waveguide string's sample: fractional read, loop filter, loss FIR, dispersion
// cascade and write-back, with the largest loop there is (16 FIR tap pairs, 8
// dispersion sections). Items are string-samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <limits>
#include <random>

#include "core/math.hpp"
#include "core/string.hpp"

namespace {

using velmora::core::Hz;
using velmora::core::PluckedString;
using velmora::core::ScopedFlushDenormals;
using velmora::core::StringConfig;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 128;

// One block of samples as a voice renders it: the string is reached through a
// reference, and the block loop is a function of its own.
[[gnu::noinline]] float run_block(PluckedString& string, const float* drive) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const float tap = string.read_bridge_tap();
    const float dispersed = string.disperse(tap);
    sum += string.write_mixed_feedback(tap, dispersed, drive[i]).output;
  }
  return sum;
}

void string_sample(benchmark::State& state) {
  const ScopedFlushDenormals flush;
  const float frequency = static_cast<float>(state.range(0));
  StringConfig config = StringConfig::create(*Hz::create(frequency));
  config.inharmonicity = 5e-4f;
  config.strike_position = 0.0f;
  config.damping = 0.05f;
  config.loop_zero_mix = 0.1f;
  for (std::size_t k = 0; k < 8; ++k) config.partial_loss.rates_db_s[k] = 1.0f + static_cast<float>(k);
  auto built = PluckedString::create(config, kRate);
  if (!built) {
    state.SkipWithError("string construction failed");
    return;
  }
  PluckedString string = std::move(*built);
  if (string.loss_fir().order() != 16 || string.dispersion_design().sections != 8) {
    state.SkipWithError("the loop is not the largest one");
    return;
  }
  // A little bridge drive keeps the string sounding for the whole run.
  std::array<float, 4096> drive{};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> noise(-1e-3f, 1e-3f);
  for (float& d : drive) d = noise(rng);
  string.pluck(1.0f);
  for (int n = 0; n < 4800; ++n) {
    const float tap = string.read_bridge_tap();
    string.write_mixed_feedback(tap, string.disperse(tap), 0.0f);
  }

  // Besides the mean over all blocks, the fastest block: on a machine shared with
  // other work it is the figure least disturbed by what else runs on the core.
  std::size_t at = 0;
  double best = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(run_block(string, drive.data() + at));
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(stop - start).count());
    at = (at + kBlock) & (drive.size() - 1);
  }
  state.counters["best_ns_per_sample"] = best / static_cast<double>(kBlock);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(string_sample)->Arg(110)->Arg(440)->Unit(benchmark::kMicrosecond);

}  // namespace
