// Round trip: bass keys and a tenor key of the built-in instrument, whose decay blocks and
// inharmonicity are known, rendered by the engine without its room and measured
// again.
//
// Inharmonicity is compared with what the engine realises, not with the file's B. The
// strings' dispersion cascade is designed to put partials 2 to 8 within 2 cents of the
// file's B and stops adding sections once it does; the partials above drift flat of
// the stiff-string law (on A1, MIDI 33: -1 cent at partial 12, -8 at 16, -16 at 19).
// The renders put every partial up to 18 within 0.6 cents of where that design places
// it, so the partials are where the engine means them to be, and a least-squares B
// over partials 1 to 16 is 35 to 41 % below the file's. The measured B is therefore
// held within 5 % of the B fitted the same way to the design's own partial
// frequencies, over the same partials the analysis used.
//
// Slow rates are the blocks' own: the reliable ones within 10 %. In the bass they are
// measured as the instrument is tuned. A detuned tenor trichord (E3) has two slow
// motions per partial and its block sets only the slower; the one heard decays up to
// 50 % faster (the decay design's own tests show this), so there the slow rates are
// measured with the unison tuned alike, where the strings sound the block.
//
// Higher keys are not round trips of their blocks, because the render departs from the
// block even tuned alike, and the analysis reads the render, not the block: plain
// Goertzel readings of the renders in 100 ms steps give C4's partial 4 a prompt fall of
// 15 to 17 dB/s (block 22.4; measured 17.8) and A4's fundamental a slow fall of 1.0
// dB/s (block 0.69; measured 0.88 tuned alike, 0.98 as tuned).
//
// Prompt rates and drops are measured on a second render of each key with its unison
// tuned alike. Detuned as the instrument has it, the strings drift in and out of
// phase and trade energy between the motion along the bridge's loads (the prompt
// stage) and the motion across them (the aftersound): the group's design lowers the
// slow rates to make up for that, but not the prompt rates or the drops, so on
// partials 3 to 8 of these keys the prompt stage sounds 6 to 18 % slower than the
// block and the aftersound up to 7 dB louder. Tuned alike, the strings sound the
// block's prompt rates and drops; the slow rates there are the lowered ones and are
// not compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "analysis/recording.hpp"
#include "cli/measure_report.hpp"
#include "cli/performance.hpp"
#include "core/dispersion.hpp"
#include "core/math.hpp"
#include "studio/decay.hpp"
#include "studio/default_instrument.hpp"

namespace velmora::cli {
namespace {

constexpr int kRate = 48000;

std::vector<float> render_mono(const studio::PianoFile& instrument, int midi) {
  Performance performance{.sample_rate = kRate, .threads = 0, .seconds = 16.0, .events = {}};
  performance.events.push_back({0.0, Event::Kind::Press, KeyPress{static_cast<std::uint8_t>(midi), 0.8f}});
  const auto sound = perform(instrument, performance);
  if (!sound) return {};
  std::vector<float> mono(sound->size() / 2);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * ((*sound)[2 * i] + (*sound)[2 * i + 1]);
  return mono;
}

// Partial k of a string loop of `period` samples tuned at its fundamental, with the
// dispersion cascade designed for B: the root of w D(w) = 2 pi k, D being the period
// less the cascade's delay at the fundamental plus its delay at w.
double designed_partial_hz(double period, float inharmonicity, std::size_t k) {
  const core::dispersion::Design design = core::dispersion::fit(static_cast<float>(period), inharmonicity);
  const double n = static_cast<double>(design.sections);
  const double c = design.coefficient;
  const double w0 = core::kTwoPi / period;
  const double fixed = period - n * core::allpass_phase_delay(w0, c);
  double w = static_cast<double>(k) * w0;
  for (int i = 0; i < 100; ++i) w = core::kTwoPi * static_cast<double>(k) / (fixed + n * core::allpass_phase_delay(w, c));
  return w * kRate / core::kTwoPi;
}

TEST(MeasureRoundTrip, RenderedBassKeysAndATenorKeyGiveBackTheirDecayAndTheirStringsInharmonicity) {
  studio::PianoFile instrument = studio::default_instrument();
  // The room's reverberation is not the strings' decay.
  instrument.instrument.room_mix = 0.0f;
  const auto table = studio::decay_table(instrument);
  struct Case {
    int midi;
    bool slow_tuned_alike;  // slow rates compared on the render tuned alike
  };
  for (const auto [midi, slow_tuned_alike] : {Case{33, false}, Case{40, false}, Case{45, false}, Case{52, true}}) {
    SCOPED_TRACE("MIDI " + std::to_string(midi));
    const double nominal = equal_tempered_hz(midi);
    const auto designed = *table.for_midi(midi);
    float file_b = 0.0f;
    for (const auto& s : instrument.strings)
      if (s.midi == midi) file_b = *s.overrides.inharmonicity;
    ASSERT_GT(file_b, 0.0f);

    const auto mono = render_mono(instrument, midi);
    ASSERT_FALSE(mono.empty());
    const auto analysis = analysis::analyse(mono, kRate, nominal);
    ASSERT_TRUE(analysis) << analysis.error().message;

    ASSERT_TRUE(analysis->inharmonicity);
    std::vector<analysis::FoundPartial> design_partials;
    for (const auto& p : analysis->partials)
      design_partials.push_back({p.harmonic, designed_partial_hz(kRate / nominal, file_b, p.harmonic), 0.0});
    const auto realised = analysis::fit_partials(design_partials);
    ASSERT_TRUE(realised.inharmonicity);
    const double b = *analysis->inharmonicity;
    std::fprintf(stderr, "MIDI %d: B %.4g over partials 1..%zu; the engine realises %.4g (%+.1f %%), the file's %.4g (%+.0f %%)\n",
                 midi, b, analysis->partials.back().harmonic, *realised.inharmonicity,
                 100.0 * (b / *realised.inharmonicity - 1.0), file_b, 100.0 * (b / file_b - 1.0));
    EXPECT_GE(analysis->partials.size(), 12u);
    EXPECT_NEAR(b / *realised.inharmonicity, 1.0, 0.05);

    // The unison tuned alike.
    studio::PianoFile alike = instrument;
    for (auto& s : alike.strings)
      if (s.midi == midi) s.overrides.detune_cents = 0.0f;
    const auto alike_sound = render_mono(alike, midi);
    ASSERT_FALSE(alike_sound.empty());
    const auto alike_analysis = analysis::analyse(alike_sound, kRate, nominal);
    ASSERT_TRUE(alike_analysis) << alike_analysis.error().message;

    std::size_t reliable_slow = 0;
    for (const auto& d : (slow_tuned_alike ? alike_analysis : analysis)->decay) {
      const double wanted = designed.slow.rates_db_s[d.harmonic - 1];
      std::fprintf(stderr, "  partial %zu: slow%s %.3f (%s) for %.3f (%+.1f %%)\n", d.harmonic,
                   slow_tuned_alike ? " tuned alike" : "", d.slow_db_s.value, analysis::doubt_name(d.slow_db_s.doubt),
                   wanted, 100.0 * (d.slow_db_s.value / wanted - 1.0));
      if (!d.slow_db_s.reliable) continue;
      ++reliable_slow;
      EXPECT_NEAR(d.slow_db_s.value / wanted, 1.0, 0.1) << "partial " << d.harmonic;
    }
    EXPECT_GE(reliable_slow, 6u);
    std::size_t reliable_prompt = 0;
    for (const auto& d : alike_analysis->decay) {
      const double wanted = designed.prompt.rates_db_s[d.harmonic - 1];
      const auto drop = designed.aftersound.drops_db[d.harmonic - 1];
      std::fprintf(stderr, "  partial %zu: prompt %.3f (%s) for %.3f (%+.1f %%), drop %.1f (%s) for %.1f\n", d.harmonic,
                   d.prompt_db_s.value, analysis::doubt_name(d.prompt_db_s.doubt), wanted,
                   100.0 * (d.prompt_db_s.value / wanted - 1.0), d.drop_db.value, analysis::doubt_name(d.drop_db.doubt),
                   drop.value_or(0.0f));
      if (d.drop_db.reliable && drop) {
        EXPECT_NEAR(d.drop_db.value, *drop, 1.5) << "partial " << d.harmonic;
      }
      if (!d.prompt_db_s.reliable) continue;
      ++reliable_prompt;
      EXPECT_NEAR(d.prompt_db_s.value / wanted, 1.0, 0.1) << "partial " << d.harmonic;
    }
    EXPECT_GE(reliable_prompt, 4u);
  }
}

}  // namespace
}  // namespace velmora::cli
