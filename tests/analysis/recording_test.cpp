// Recordings made by the test, with known pitch, inharmonicity and two-stage decays:
// the analysis finds them, and flags what noise, fade-outs, beating and one-stage
// decays keep it from measuring.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/recording.hpp"

namespace velmora::analysis {
namespace {

constexpr double kRate = 48000.0;
constexpr double kTau = 2.0 * std::numbers::pi;

// One partial: a prompt and a slow motion at the same frequency, a quarter period
// apart, so that their powers add, or in phase, so that their amplitudes add (no
// beating between them either way); optionally a second slow motion `beat_hz`
// higher, which beats against the first.
struct PartialSpec {
  double prompt_db_s;
  double slow_db_s;
  double drop_db;  // slow stage at the onset against the prompt stage
  double beat_hz = 0.0;
  double cents_off = 0.0;  // away from the stiff-string series (a stray peak)
  double level_db = 0.0;   // against the usual 0.3 / k
};

struct Synthetic {
  double f0 = 130.81;
  double inharmonicity = 4e-4;
  double seconds = 8.0;
  double lead_seconds = 0.25;  // silence (or noise) before the strike
  double noise_dbfs = -100.0;  // white noise, RMS
  double fade_from = -1.0;     // seconds from the strike; none when negative
  double fade_db_s = 80.0;
  bool stages_in_phase = false;
  std::vector<PartialSpec> partials;
};

PartialSpec two_stage(std::size_t k) {
  const double n = static_cast<double>(k);
  return {12.0 + 3.0 * n, 1.0 + 0.4 * n, -18.0};
}

std::vector<float> make(const Synthetic& s) {
  std::vector<float> out(static_cast<std::size_t>((s.lead_seconds + s.seconds) * kRate));
  std::mt19937 random(7);
  std::normal_distribution<double> gauss(0.0, std::pow(10.0, s.noise_dbfs / 20.0));
  const auto lead = static_cast<std::size_t>(s.lead_seconds * kRate);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(gauss(random));
  for (std::size_t k = 1; k <= s.partials.size(); ++k) {
    const PartialSpec& p = s.partials[k - 1];
    const double hz = partial_frequency(s.f0, s.inharmonicity, k) * std::pow(2.0, p.cents_off / 1200.0);
    if (hz > 0.45 * kRate) break;
    const double amplitude = 0.3 / static_cast<double>(k) * std::pow(10.0, p.level_db / 20.0);
    const double slow_amplitude = amplitude * std::pow(10.0, p.drop_db / 20.0);
    for (std::size_t i = lead; i < out.size(); ++i) {
      const double t = static_cast<double>(i - lead) / kRate;
      const double prompt = amplitude * std::pow(10.0, -p.prompt_db_s * t / 20.0);
      const double slow = slow_amplitude * std::pow(10.0, -p.slow_db_s * t / 20.0);
      const double phase = kTau * hz * t + 0.3 * static_cast<double>(k);
      double v = prompt * std::sin(phase) + slow * (s.stages_in_phase ? std::sin(phase) : std::cos(phase));
      if (p.beat_hz > 0.0) v += slow * std::cos(kTau * (hz + p.beat_hz) * t);
      out[i] += static_cast<float>(v);
    }
  }
  if (s.fade_from >= 0.0) {
    for (std::size_t i = lead; i < out.size(); ++i) {
      const double t = static_cast<double>(i - lead) / kRate - s.fade_from;
      if (t > 0.0) out[i] *= static_cast<float>(std::pow(10.0, -s.fade_db_s * t / 20.0));
    }
  }
  return out;
}

Synthetic eight_partials() {
  Synthetic s;
  for (std::size_t k = 1; k <= 12; ++k) s.partials.push_back(two_stage(k));
  return s;
}

double relative(double measured, double wanted) { return std::abs(measured / wanted - 1.0); }

TEST(RecordingAnalysis, FindsPitchInharmonicityAndBothStagesOfACleanNote) {
  // The stages of a unison struck alike sound in phase: their amplitudes add, and the
  // level bends well before the slow stage reaches the prompt one.
  struct Case {
    const char* name;
    double f0;
    double inharmonicity;
    bool stages_in_phase = false;
  };
  for (const Case& c : {Case{"C3", 130.81, 4e-4}, Case{"A1", 55.0, 2e-4}, Case{"C6", 1046.5, 2e-3},
                        Case{"C3 in phase", 130.81, 4e-4, true}}) {
    Synthetic s = eight_partials();
    s.f0 = c.f0;
    s.inharmonicity = c.inharmonicity;
    s.stages_in_phase = c.stages_in_phase;
    const auto analysis = analyse(make(s), kRate, c.f0 * std::pow(2.0, 12.0 / 1200.0));
    ASSERT_TRUE(analysis) << c.name << ": " << analysis.error().message;
    EXPECT_NEAR(analysis->onset_seconds, s.lead_seconds, 0.006) << c.name;
    // The quarter-period stages turn the partial's phase as one gives way to the other,
    // which moves its frequency by a few hundredths of a hertz.
    EXPECT_NEAR(1200.0 * std::log2(analysis->f0_hz / c.f0), 0.0, 1.5) << c.name;
    ASSERT_TRUE(analysis->inharmonicity) << c.name;
    EXPECT_LT(relative(*analysis->inharmonicity, c.inharmonicity), 0.02) << c.name << ": " << *analysis->inharmonicity;
    EXPECT_FALSE(analysis->fade_out) << c.name;
    for (const PartialDecay& d : analysis->decay) {
      const PartialSpec wanted = two_stage(d.harmonic);
      SCOPED_TRACE(std::string(c.name) + " partial " + std::to_string(d.harmonic));
      ASSERT_TRUE(d.slow_db_s.reliable) << doubt_name(d.slow_db_s.doubt);
      ASSERT_TRUE(d.prompt_db_s.reliable) << doubt_name(d.prompt_db_s.doubt);
      ASSERT_TRUE(d.drop_db.reliable) << doubt_name(d.drop_db.doubt);
      EXPECT_LT(relative(d.slow_db_s.value, wanted.slow_db_s), 0.05) << d.slow_db_s.value;
      EXPECT_LT(relative(d.prompt_db_s.value, wanted.prompt_db_s), 0.10) << d.prompt_db_s.value;
      EXPECT_NEAR(d.drop_db.value, wanted.drop_db, 2.0);
    }
  }
}

TEST(RecordingAnalysis, AStrayPeakAmongFewPartialsDoesNotPushOutTheFundamental) {
  // Top notes show two or three partials; one of them may be a peak of something
  // else (a string of another key ringing along, a mode of the case) some tens of cents
  // off the series. Any two partials fit f0 and B exactly, so the stray one has to be
  // told from the others by how well they place it, not by its share of a fit through
  // all three.
  struct Case {
    const char* name;
    double f0;
    double inharmonicity;
    std::size_t partials;
    std::size_t stray;  // which partial is off
    double cents_off;
    double stray_level_db;  // the stray peak's level against a partial's usual one
  };
  for (const Case& c : {Case{"A6, a strong stray third", 1771.4, 5e-3, 3, 3, 48.0, 0.0},
                        Case{"A7, a weak stray third", 3599.5, 1.5e-2, 3, 3, -4.0, -30.0},
                        Case{"F6, a stray fourth", 1396.9, 4e-3, 4, 4, 40.0, 0.0}}) {
    Synthetic s;
    s.f0 = c.f0;
    s.inharmonicity = c.inharmonicity;
    s.seconds = 4.0;
    for (std::size_t k = 1; k <= c.partials; ++k) {
      PartialSpec p{40.0, 10.0, -20.0};
      if (k == c.stray) {
        p.cents_off = c.cents_off;
        p.level_db = c.stray_level_db;
      }
      s.partials.push_back(p);
    }
    const std::vector<float> sound = make(s);
    const auto analysis = analyse(sound, kRate, c.f0);
    ASSERT_TRUE(analysis) << c.name << ": " << analysis.error().message;
    EXPECT_NEAR(1200.0 * std::log2(analysis->f0_hz / c.f0), 0.0, 1.0) << c.name;
    ASSERT_TRUE(analysis->inharmonicity) << c.name;
    EXPECT_LT(relative(*analysis->inharmonicity, c.inharmonicity), 0.05) << c.name << ": " << *analysis->inharmonicity;
    for (const FoundPartial& p : analysis->partials) EXPECT_NE(p.harmonic, c.stray) << c.name;
  }
}

TEST(RecordingAnalysis, FlagsWhatItCannotMeasure) {
  // Loud noise buries the upper partials early; a one-stage decay has no drop; a
  // beating partial has no trustworthy slow rate; everything it does call reliable is
  // right.
  struct Case {
    const char* name;
    Synthetic sound;
    std::vector<std::size_t> unreliable_slow;  // partials whose slow rate must be flagged
    std::vector<std::size_t> reliable_slow;    // and those that must be measured
    bool drops = true;                         // drops measurable at all
  };
  Synthetic noisy = eight_partials();
  noisy.noise_dbfs = -45.0;
  Synthetic beating = eight_partials();
  beating.partials[2].beat_hz = 0.6;
  Synthetic one_stage = eight_partials();
  for (auto& p : one_stage.partials) {
    p.prompt_db_s = p.slow_db_s;
    p.drop_db = -60.0;
  }
  const std::vector<Case> cases{
      {"noise", noisy, {6, 7, 8}, {1}},
      {"beating", beating, {3}, {1, 2, 4, 5}},
      {"one stage", one_stage, {}, {1, 2, 3, 4, 5, 6, 7, 8}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto analysis = analyse(make(c.sound), kRate, c.sound.f0);
    ASSERT_TRUE(analysis) << analysis.error().message;
    for (std::size_t k : c.unreliable_slow)
      EXPECT_FALSE(analysis->decay[k - 1].slow_db_s.reliable) << "partial " << k << " "
                                                               << analysis->decay[k - 1].slow_db_s.value;
    for (std::size_t k : c.reliable_slow)
      EXPECT_TRUE(analysis->decay[k - 1].slow_db_s.reliable)
          << "partial " << k << ": " << doubt_name(analysis->decay[k - 1].slow_db_s.doubt);
    for (const PartialDecay& d : analysis->decay) {
      const PartialSpec& wanted = c.sound.partials[d.harmonic - 1];
      if (d.slow_db_s.reliable) {
        EXPECT_LT(relative(d.slow_db_s.value, wanted.slow_db_s), 0.10) << "partial " << d.harmonic;
      }
      if (d.prompt_db_s.reliable) {
        EXPECT_LT(relative(d.prompt_db_s.value, wanted.prompt_db_s), 0.15) << "partial " << d.harmonic;
      }
      if (d.drop_db.reliable) {
        EXPECT_NEAR(d.drop_db.value, wanted.drop_db, 3.0) << "partial " << d.harmonic;
      }
      if (!c.drops) {
        EXPECT_FALSE(d.drop_db.reliable) << "partial " << d.harmonic;
      }
    }
  }
}

TEST(RecordingAnalysis, EndsBeforeAFadeOutAndAtTheNoiseFloor) {
  Synthetic faded = eight_partials();
  faded.fade_from = 5.0;
  faded.noise_dbfs = -110.0;
  const auto analysis = analyse(make(faded), kRate, faded.f0);
  ASSERT_TRUE(analysis) << analysis.error().message;
  EXPECT_TRUE(analysis->fade_out);
  EXPECT_NEAR(analysis->usable_end_seconds, faded.lead_seconds + faded.fade_from, 0.3);
  EXPECT_LE(analysis->usable_end_seconds, faded.lead_seconds + faded.fade_from + 0.1);
  for (const PartialDecay& d : analysis->decay) {
    if (d.slow_db_s.reliable) {
      EXPECT_LT(relative(d.slow_db_s.value, two_stage(d.harmonic).slow_db_s), 0.10) << "partial " << d.harmonic;
    }
  }
  EXPECT_TRUE(analysis->decay[0].slow_db_s.reliable);

  // Noise that the sound sinks into: the usable end is where it gets there, no fade.
  Synthetic sinking = eight_partials();
  for (auto& p : sinking.partials) p.slow_db_s *= 6.0;
  sinking.noise_dbfs = -70.0;
  const auto sunk = analyse(make(sinking), kRate, sinking.f0);
  ASSERT_TRUE(sunk) << sunk.error().message;
  EXPECT_FALSE(sunk->fade_out);
  EXPECT_LT(sunk->usable_end_seconds, sinking.lead_seconds + sinking.seconds - 1.0);
}

TEST(RecordingAnalysis, RefusesSilenceShortSoundsAndSeveralKeys) {
  Synthetic silent;
  silent.noise_dbfs = -110.0;
  Synthetic short_sound = eight_partials();
  short_sound.seconds = 0.1;
  short_sound.lead_seconds = 0.0;
  Synthetic first = eight_partials(), second = eight_partials();
  second.f0 = 164.81;  // E3 struck with C3
  std::vector<float> two_keys = make(first);
  const std::vector<float> other = make(second);
  for (std::size_t i = 0; i < two_keys.size(); ++i) two_keys[i] += other[i];
  struct Case {
    const char* name;
    std::vector<float> sound;
    AnalysisError::Kind kind;
    const char* says;
  };
  const std::vector<Case> cases{
      {"silent", make(silent), AnalysisError::Kind::Silent, "silent"},
      {"zeros", std::vector<float>(48000, 0.0f), AnalysisError::Kind::Silent, "silent"},
      {"0.1 s", make(short_sound), AnalysisError::Kind::TooShort, "too short"},
      {"two keys", two_keys, AnalysisError::Kind::SeveralKeys, "another note sounds"},
      {"other key", make(second), AnalysisError::Kind::SeveralKeys, "the wrong key named"},
  };
  for (const Case& c : cases) {
    const auto analysis = analyse(c.sound, kRate, 130.81);
    ASSERT_FALSE(analysis) << c.name;
    EXPECT_EQ(analysis.error().kind, c.kind) << c.name << ": " << analysis.error().message;
    EXPECT_NE(analysis.error().message.find(c.says), std::string::npos) << c.name << ": " << analysis.error().message;
  }
}

}  // namespace
}  // namespace velmora::analysis
