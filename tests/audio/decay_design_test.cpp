// Keys with a measured decay block decay as the block says, measured from what their
// strings play: struck and held, each partial tracked in short-time spectra and its
// late slope fitted (tests/support/partial_decay.hpp).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <numbers>
#include <vector>

#include "audio/engine_support.hpp"
#include "audio/offline.hpp"
#include "core/bridge_tap.hpp"
#include "core/filter.hpp"
#include "core/string_loss.hpp"
#include "core/unison.hpp"
#include "params/stretch.hpp"
#include "params/voicing.hpp"
#include "support/partial_decay.hpp"
#include "support/spectrum.hpp"

namespace velmora::audio {
namespace {

using testing::kRate;

// A block whose upper partials ask less loss than the voicing's loop filter alone
// takes from them, and whose prompt stage is `prompt_ratio` times faster.
struct DesignedKey {
  int midi;
  float first_slow_db_s;   // partial 1
  float slow_step_db_s;    // added per partial
  float seconds;           // held for
  bool in_unison = false;  // strings tuned alike
  float prompt_ratio = 10.0f;  // prompt rate over slow rate
};

params::KeyDecay block_for(const DesignedKey& key) {
  params::KeyDecay decay;
  for (std::size_t k = 0; k < kTrackedPartials; ++k) {
    decay.slow.rates_db_s[k] = key.first_slow_db_s + key.slow_step_db_s * static_cast<float>(k);
    decay.prompt.rates_db_s[k] = key.prompt_ratio * decay.slow.rates_db_s[k];
  }
  return decay;
}

// The loss the voicing's loop filter alone gives partial k of the key, dB/s (one pass
// taken as one period).
double voiced_filter_rate(int midi, std::size_t k) {
  const auto key = *params::PianoKey::from_midi(midi);
  const auto voicing = params::voicing_for_key(key, params::Tuning{}, kRate);
  const core::LoopFilter filter = core::LoopFilter::create(voicing.damping, voicing.zero_mix);
  const double f = params::stretch::tuned_frequency(key, params::Tuning{}).get();
  const double w = 2.0 * std::numbers::pi * f * static_cast<double>(k) / kRate;
  return -20.0 * std::log10(filter.magnitude_at(w)) * f;
}

// Strikes the key's strings, built as the engine builds them with `decay` (detuned by
// the key's unison spread, or tuned alike), at velocity 0.6 and fits the stages of
// partials 1..8 of what they play over `seconds`.
std::map<std::size_t, test_support::StageFit> measured_stages(const DesignedKey& key, const params::KeyDecay& decay) {
  const auto piano_key = *params::PianoKey::from_midi(key.midi);
  const core::StringConfig config = params::config_for_key(piano_key, params::Tuning{}, kRate, decay);
  const float spread = key.in_unison ? 0.0f : params::unison::unison_spread_cents_for_key(piano_key, params::Tuning{});
  auto group =
      core::tuned_unison(params::unison_count_for_key(piano_key), config, kRate, piano_key.key_index(), spread);
  if (!group) return {};
  core::BridgeTap tap = core::BridgeTap::with_capacity();
  group->pluck(0.6f);
  std::vector<float> sound(static_cast<std::size_t>(key.seconds * kRate));
  for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = group->process_with_tap(tap, i % kBlockFrames);

  std::map<std::size_t, test_support::StageFit> fits;
  for (const auto& track :
       test_support::track_partials(sound, kRate, config.frequency.get(), config.inharmonicity, kTrackedPartials)) {
    // Only a slow stage that stands 20 dB above the floor for at least half a second.
    const auto fit = test_support::fit_stages(track, 20.0);
    if (fit && fit->usable_seconds - fit->slow_from >= 0.5) fits.emplace(track.harmonic, *fit);
  }
  return fits;
}

TEST(DesignedDecay, LateRatesFollowBlocksThatAskLessThanTheVoicedFilter) {
  // A bass key with its two strings detuned by its unison spread (one slow motion,
  // which the design keeps at the block's rate despite the detuning), and a middle and
  // a treble key of three strings tuned alike: a detuned trichord's aftersound holds
  // two slow motions that beat against each other over many seconds, so a slope
  // fitted over a few seconds would measure the beat as much as the decay.
  // Every build renders the full lengths: a shorter hold leaves the slow stage too
  // little time and the fitted slope reads up to 20 % steep.
  const std::array<DesignedKey, 3> keys{
      {{36, 1.0f, 0.1f, 16.0f, false}, {60, 2.0f, 0.25f, 8.0f, true}, {96, 20.0f, 2.0f, 3.0f, true}}};
  for (const DesignedKey& key : keys) {
    const params::KeyDecay block = block_for(key);
    // The block asks less than the voiced filter takes, at least at partial 8.
    ASSERT_LT(block.slow.rates_db_s[7], voiced_filter_rate(key.midi, 8)) << key.midi;
    const auto fits = measured_stages(key, block);
    EXPECT_GE(fits.size(), 5u) << "MIDI " << key.midi << ": too few partials to measure";
    for (const auto& [k, fit] : fits) {
      const double wanted = block.slow.rates_db_s[k - 1];
      EXPECT_NEAR(fit.late_rate_db_s() / wanted, 1.0, 0.1)
          << "MIDI " << key.midi << " partial " << k << ": " << fit.late_rate_db_s() << " dB/s for " << wanted;
    }
  }
}

TEST(DesignedDecay, NoPartialOfADetunedTrebleTrichordOutlastsItsBlock) {
  // A treble trichord on unequal loads, detuned by its unison spread, with a prompt
  // stage three times faster than the slow one: the detuning mixes the stages of its
  // upper partials strongly. Its strings are designed so that the slowest motion of
  // each partial decays at the block's rate; the louder slow motion decays faster, so
  // the fitted late slope may read somewhat steep but never shallow (a design for the
  // loudest motion alone left the other decaying at a quarter of the block's rate:
  // partial 5 at 6.6 dB/s for 19.6).
  const DesignedKey key{96, 12.0f, 1.9f, 6.0f, false, 3.0f};
  const params::KeyDecay block = block_for(key);
  const auto fits = measured_stages(key, block);
  EXPECT_GE(fits.size(), 5u) << "too few partials to measure";
  for (const auto& [k, fit] : fits) {
    const double ratio = fit.late_rate_db_s() / block.slow.rates_db_s[k - 1];
    EXPECT_GT(ratio, 0.9) << "partial " << k << ": " << fit.late_rate_db_s() << " dB/s";
    EXPECT_LT(ratio, 1.2) << "partial " << k << ": " << fit.late_rate_db_s() << " dB/s";
  }
}

TEST(DesignedDecay, RetunedStiffStringsMoveTheirUpperPartialsFurther) {
  // A string is retuned by its loop delay alone, and a stiff string's loop is shorter
  // (in time) for its upper partials, so a retuning that moves the fundamental by some
  // cents moves the upper partials by more. The drained unison's design reckons with
  // the offset each partial really sounds at: measured here on a C7 string moved by
  // 20 cents, where partial 6 moves 1.35 times as many cents as the fundamental (a
  // design that took the same cents for every partial reckoned the stages of the
  // upper ones less mixed than they are, and a detuned C7 trichord's partial 6 decayed
  // 15 % faster than its block; 9 % with the offsets reckoned right).
  const auto key = *params::PianoKey::from_midi(96);
  const core::StringConfig config = params::config_for_key(key, params::Tuning{}, kRate, std::nullopt);
  constexpr float kCents = 20.0f;
  std::vector<std::vector<float>> sounds;
  for (float cents : {0.0f, kCents}) {
    auto string = core::tuned_unison(1, config, kRate, key.key_index(), 0.0f);
    ASSERT_TRUE(string.has_value());
    string->set_string_detune(0, cents);
    core::BridgeTap tap = core::BridgeTap::with_capacity();
    string->pluck(0.6f);
    std::vector<float> sound(static_cast<std::size_t>(0.5f * kRate));
    for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = string->process_with_tap(tap, i % kBlockFrames);
    sounds.push_back(std::move(sound));
  }
  const double f0 = config.frequency.get();
  const double b = config.inharmonicity;
  // Partials 1 to 6: C7's partial 7 sounds 3 % below where its B puts it (the loop's
  // dispersion falls short there) and moves about 18 % less than reckoned.
  for (std::size_t k = 1; k <= 6; ++k) {
    const double expected = core::unison::retuned_partial_offset(f0, b, k, kCents) / (2.0 * std::numbers::pi);
    const double kk = static_cast<double>(k);
    const double guess = kk * f0 * std::sqrt((1.0 + b * kk * kk) / (1.0 + b));
    const double base = test_support::Spectrum::of(sounds[0], kRate).strongest(guess - 500.0, guess + 500.0).hz;
    const double moved =
        test_support::Spectrum::of(sounds[1], kRate).strongest(base + expected - 150.0, base + expected + 150.0).hz;
    EXPECT_NEAR((moved - base) / expected, 1.0, 0.05)
        << "partial " << k << " moved " << moved - base << " Hz, design takes " << expected;
  }
}

TEST(DesignedDecay, DetunedTrichordsSoundTheirDesignedMotions) {
  // A detuned trichord on unequal loads has two slow motions, and one string rate per
  // partial sets only the slower of them on the block: the other, which the strike and
  // the summed output favour, decays faster, and the two beat. So the late slope fitted
  // to a render may lie well off the block either way, but it is the slope of the
  // motions the design works out (`unison::modes_of` at the designed string rates),
  // summed with their heard amplitudes and fitted over the same frames. A string whose
  // realised loss or coupling strayed from that design would part from it.
  constexpr double kDbPerNeper = 8.685889638065037;
  for (const DesignedKey& key :
       {DesignedKey{60, 2.0f, 0.25f, 12.0f}, DesignedKey{96, 12.0f, 1.9f, 6.0f, false, 3.0f}}) {
    const params::KeyDecay block = block_for(key);
    const auto piano_key = *params::PianoKey::from_midi(key.midi);
    const core::StringConfig config = params::config_for_key(piano_key, params::Tuning{}, kRate, block);
    const float spread = params::unison::unison_spread_cents_for_key(piano_key, params::Tuning{});
    ASSERT_EQ(params::unison_count_for_key(piano_key), 3u);
    std::vector<float> loads;
    std::vector<float> cents;
    double norm = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
      loads.push_back(1.0f + (core::unison::bridge_load_for(3, i) - 1.0f) * config.aftersound.load_spread);
      cents.push_back(core::unison::detune_cents(3, i) * spread);
      norm += static_cast<double>(loads.back()) * loads.back();
    }
    std::vector<double> along;
    for (float load : loads) along.push_back(load / std::sqrt(norm));
    const core::PartialLoss fast = core::string_loss::faster_of(config.partial_loss, config.prompt_loss);
    const core::PartialLoss designed = core::unison::unmixed_slow_rates(config.partial_loss, fast, loads, cents,
                                                                        config.frequency.get(), config.inharmonicity);

    const auto fits = measured_stages(key, block);
    EXPECT_GE(fits.size(), 5u) << "MIDI " << key.midi << ": too few partials to measure";
    for (const auto& [k, fit] : fits) {
      // A slow stage fitted over less than 2 s, where the stages mix fully, depends on
      // the strike's and the output's details more than the motions' rates.
      if (fit.usable_seconds - fit.slow_from < 2.0) continue;
      std::vector<double> detune;
      for (float c : cents)
        detune.push_back(core::unison::retuned_partial_offset(config.frequency.get(), config.inharmonicity, k, c));
      const double s = designed.rates_db_s[k - 1];
      const auto modes = core::unison::modes_of(along, detune, (fast.rates_db_s[k - 1] - s) / kDbPerNeper);
      // The modes' summed level over the render's slow-stage frames, and its slope.
      double st = 0.0, sl = 0.0, stt = 0.0, stl = 0.0, n = 0.0;
      for (double t = fit.slow_from; t <= fit.usable_seconds; t += 0.01) {
        std::complex<double> sum = 0.0;
        for (const auto& mode : modes)
          sum += mode.heard * std::exp(std::complex<double>(-s / kDbPerNeper - mode.excess_nepers, mode.radians_s) * t);
        const double level = 20.0 * std::log10(std::abs(sum));
        st += t, sl += level, stt += t * t, stl += t * level, n += 1.0;
      }
      const double modelled = -(n * stl - st * sl) / (n * stt - st * st);
      const double wanted = block.slow.rates_db_s[k - 1];
      EXPECT_NEAR(fit.late_rate_db_s() / modelled, 1.0, 0.1)
          << "MIDI " << key.midi << " partial " << k << ": " << fit.late_rate_db_s() << " dB/s, the motions give "
          << modelled << " (block " << wanted << ")";
    }
  }
}

TEST(DesignedDecay, KeysWithoutABlockRenderAsIfNoKeyHadOne) {
  // Blocks on other keys change nothing of a key without one, to the bit.
  params::DecayTable elsewhere;
  for (int midi : {21, 36, 59, 61, 96})
    elsewhere.set(*params::PianoKey::from_midi(midi), block_for({midi, 2.0f, 0.3f, 0.0f}));
  OfflineEngine plain = OfflineEngine::with_decays(kRate, params::Tuning{}, params::DecayTable{});
  OfflineEngine designed = OfflineEngine::with_decays(kRate, params::Tuning{}, elsewhere);
  for (int midi : {33, 60, 100}) {
    plain.note_on(midi, 0.7f);
    designed.note_on(midi, 0.7f);
    EXPECT_EQ(plain.render(0.3f), designed.render(0.3f)) << midi;
    plain.all_notes_off();
    designed.all_notes_off();
  }
}

}  // namespace
}  // namespace velmora::audio
