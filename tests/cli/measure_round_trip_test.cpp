// Round trip: bass keys of the built-in instrument, whose decay blocks and
// inharmonicity are known, rendered by the engine without its room and measured
// again.
//
// The slow rates the analysis calls reliable are the blocks' within 10 %. The rest of
// what the engine plays is not exactly what the file asks: its prompt stage decays
// 15 to 30 % slower than the blocks' prompt rates, and the dispersion cascade realises
// only part of a key's B (it stops once partials 2 to 8 are within 2 cents, and has a
// delay budget), so those are held to wider bounds. The analysis itself recovers rates
// and B far more closely from notes whose decay is known exactly
// (tests/analysis/recording_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "analysis/recording.hpp"
#include "cli/measure_report.hpp"
#include "cli/performance.hpp"
#include "studio/decay.hpp"
#include "studio/default_instrument.hpp"

namespace velmora::cli {
namespace {

TEST(MeasureRoundTrip, ReliableRatesOfRenderedBassKeysMatchTheirBlocks) {
  studio::PianoFile instrument = studio::default_instrument();
  // The room's reverberation is not the strings' decay.
  instrument.instrument.room_mix = 0.0f;
  const auto table = studio::decay_table(instrument);
  for (const int midi : {33, 40, 45}) {
    SCOPED_TRACE("MIDI " + std::to_string(midi));
    Performance performance{.sample_rate = 48000, .threads = 0, .seconds = 16.0, .events = {}};
    performance.events.push_back({0.0, Event::Kind::Press, KeyPress{static_cast<std::uint8_t>(midi), 0.8f}});
    const auto sound = perform(instrument, performance);
    ASSERT_TRUE(sound) << sound.error();
    std::vector<float> mono(sound->size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * ((*sound)[2 * i] + (*sound)[2 * i + 1]);
    const auto analysis = analysis::analyse(mono, 48000.0, equal_tempered_hz(midi));
    ASSERT_TRUE(analysis) << analysis.error().message;
    const auto designed = *table.for_midi(midi);

    float file_b = 0.0f;
    for (const auto& s : instrument.strings)
      if (s.midi == midi) file_b = *s.overrides.inharmonicity;
    ASSERT_TRUE(analysis->inharmonicity);
    const double b_ratio = *analysis->inharmonicity / file_b;
    std::fprintf(stderr, "MIDI %d: B %.3g for %.3g (%.0f %%)\n", midi, *analysis->inharmonicity, file_b,
                 100.0 * (b_ratio - 1.0));
    EXPECT_GT(b_ratio, 0.5);
    EXPECT_LT(b_ratio, 1.05);

    std::vector<double> slow_errors;  // of the reliable slow rates
    for (const auto& d : analysis->decay) {
      const double slow_wanted = designed.slow.rates_db_s[d.harmonic - 1];
      const double prompt_wanted = designed.prompt.rates_db_s[d.harmonic - 1];
      std::fprintf(stderr, "  partial %zu: slow %.3f (%s) for %.3f, prompt %.3f (%s) for %.3f\n", d.harmonic,
                   d.slow_db_s.value, analysis::doubt_name(d.slow_db_s.doubt), slow_wanted, d.prompt_db_s.value,
                   analysis::doubt_name(d.prompt_db_s.doubt), prompt_wanted);
      if (d.slow_db_s.reliable) {
        const double error = std::abs(d.slow_db_s.value / slow_wanted - 1.0);
        slow_errors.push_back(error);
        EXPECT_LT(error, 0.1) << "partial " << d.harmonic;
      }
      if (d.prompt_db_s.reliable) {
        EXPECT_LT(std::abs(d.prompt_db_s.value / prompt_wanted - 1.0), 0.35) << "partial " << d.harmonic;
      }
    }
    EXPECT_GE(slow_errors.size(), 6u);
  }
}

}  // namespace
}  // namespace velmora::cli
