#include <benchmark/benchmark.h>

#include "params/voicing.hpp"

namespace {

using velmora::params::PianoKey;
using velmora::params::Tuning;

// Voicing the whole keyboard at 48 kHz, as the engine does when it is built.
void BM_VoiceAllKeys(benchmark::State& state) {
  const Tuning tuning{};
  for (auto _ : state) {
    for (int midi = 21; midi <= 108; ++midi) {
      const auto voicing = velmora::params::voicing_for_key(*PianoKey::from_midi(midi), tuning, 48000.0f);
      benchmark::DoNotOptimize(voicing);
    }
  }
  state.SetLabel("88 keys");
}
BENCHMARK(BM_VoiceAllKeys)->Unit(benchmark::kMillisecond);

// The full string descriptions of the keyboard (voicing plus tuning and stretch).
void BM_ConfigAllKeys(benchmark::State& state) {
  const Tuning tuning{};
  for (auto _ : state) {
    for (int midi = 21; midi <= 108; ++midi) {
      const auto config = velmora::params::config_for_key(*PianoKey::from_midi(midi), tuning, 48000.0f, std::nullopt);
      benchmark::DoNotOptimize(config);
    }
  }
  state.SetLabel("88 keys");
}
BENCHMARK(BM_ConfigAllKeys)->Unit(benchmark::kMillisecond);

}  // namespace
