// Cost of designing one string's loss FIR and its group drain from eight slow and
// eight prompt decay rates: modes of the loop, targets, two constrained fits with
// their peak rounds, the rounding proof and the difference filter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "core/dispersion.hpp"
#include "core/filter.hpp"
#include "core/loss_fir.hpp"
#include "core/math.hpp"
#include "core/string_loss.hpp"

namespace {

using namespace velmora::core;

constexpr float kRate = 48000.0f;

// Solves for the delay-line length that makes the whole loop last one period at the fundamental:
// the filter's and cascade's phase delays and one sample are taken off. Then three rounds split
// the guess into whole samples and a fraction. The fraction is realised by an allpass with eta =
// (1 − f)/(1 + f), e.g. f = 0.5 gives eta = 1/3. Each round adds back the gap between the wanted
// delay and what that split actually gives.
float tuned_loop_delay(const LoopFilter& filter, const DispersionCascade& cascade, float period) {
  const float w0 = static_cast<float>(kTwoPi) / period;
  const float wanted = period - filter.phase_delay_at(w0) - cascade.phase_delay_at(w0) - 1.0f;
  float r = wanted;
  for (int i = 0; i < 3; ++i) {
    // The clamp keeps the split within 0 to 4194304 samples, and the eta clamp keeps the allpass
    // coefficient inside ±0.9999.
    const float d = std::clamp(r, 0.0f, 4194304.0f);
    const float whole = std::floor(d);
    const float fraction = d - whole;
    const float eta = std::clamp((1.0f - fraction) / (1.0f + fraction), -0.9999f, 0.9999f);
    r += wanted - (whole + allpass_phase_delay(w0, eta));
  }
  return r;
}

// One string's loop settings, followed by its eight slow and eight prompt decay rates.
struct StringCase {
  float hz;
  float pole;
  float zero_mix;
  float inharmonicity;
  float sustain;
  float strike;
  PartialLoss slow;
  PartialLoss prompt;
};

const StringCase kA2{110.0f, 0.002f, 0.005f, 1.2e-4f, 0.9995f, 0.125f,
                     PartialLoss{{6.0f, 6.5f, 7.0f, 7.5f, 8.0f, 8.5f, 9.0f, 10.0f}},
                     PartialLoss{{15.0f, 16.0f, 17.0f, 18.0f, 19.0f, 20.0f, 22.0f, 24.0f}}};
const StringCase kA4{440.0f, 0.005f, 0.01f, 6.6e-4f, 0.999f, 0.11f,
                     PartialLoss{{17.0f, 18.0f, 19.0f, 20.0f, 21.0f, 22.0f, 23.0f, 24.0f}},
                     PartialLoss{{40.0f, 42.0f, 44.0f, 46.0f, 48.0f, 50.0f, 52.0f, 54.0f}}};

void design_string(benchmark::State& state, const StringCase& c) {
  // Loop period in samples, e.g. 48000 / 110 ≈ 436.4 for the A2 case.
  const float period = kRate / c.hz;
  const LoopFilter filter = LoopFilter::create(c.pole, c.zero_mix);
  const DispersionCascade cascade(period, c.inharmonicity);
  const float loop_delay = tuned_loop_delay(filter, cascade, period);
  const string_loss::ClassicLoop classic{filter, cascade, loop_delay, period, kRate, c.sustain, c.strike};
  const string_loss::Taps taps = string_loss::taps_for(period, loop_delay, c.strike);
  const string_loss::Decay decay{c.slow, c.prompt};
  for (auto _ : state) {
    // Designed afresh each time, not found in the process's cache.
    state.PauseTiming();
    // Emptied outside the timing, so each timed set_up pays for the full design.
    loss_fir::DesignCache::shared().clear();
    state.ResumeTiming();
    auto setup = string_loss::set_up(classic, taps, decay);
    // A failed setup or one without a drain ends the run with an error, rather than timing a
    // partial design.
    if (!setup || !setup->drain) {
      state.SkipWithError("design failed");
      break;
    }
    benchmark::DoNotOptimize(setup);
  }
}

void BM_LossDesignA2(benchmark::State& state) { design_string(state, kA2); }
void BM_LossDesignA4(benchmark::State& state) { design_string(state, kA4); }
BENCHMARK(BM_LossDesignA2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LossDesignA4)->Unit(benchmark::kMicrosecond);

}  // namespace
