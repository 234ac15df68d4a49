/*
 * Tests for PluckedString: building and refusing strings, clamping settings, tuning the loop
 * delay, hammer contact, per-partial losses with the optional drain, the damper and envelope, the
 * write half, silence and copying. Every test drives the string through the same per-sample order,
 * read_bridge_tap, then disperse on that tap, then write_mixed_feedback, wrapped in tick and
 * render. The analysis helpers work on that rendered output. heterodyne measures a partial's
 * complex amplitude, measure_frequency follows its phase over time, and energy_share_above splits
 * spectral energy at a frequency. Expected values come either from the string's own accessors or
 * from separately worked numbers.
 */
#include "core/string.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "core/math.hpp"
#include "support/spectrum.hpp"

namespace velmora::core {
namespace {

// Sample rate for every string built here and for the analysis helpers, which turn Hz into radians
// per sample with it; output from a string built at another rate would be measured wrongly.
constexpr float kRate = 48000.0f;
// Fed into configs and setters to check the refusal and clamping paths.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Only the presence of the variable matters, not its value; the tuning and decay tests then render
// shorter spans (1.2 s instead of 2.5 s, a 1 s instead of 2 s decay span).
bool sanitized_build() { return std::getenv("VELMORA_SANITIZED") != nullptr; }

// Equal temperament with MIDI 69 at 440 Hz: MIDI 21 gives 440 * 2^(-4) = 27.5 Hz and MIDI 108
// gives 440 * 2^(39/12), about 4186 Hz.
float key_frequency(int midi) { return 440.0f * std::exp2(static_cast<float>(midi - 69) / 12.0f); }

// Unwraps Hz::create without a check, so callers pass only frequencies that call accepts.
Hz hz(float f) { return *Hz::create(f); }

// Uses a non-fatal EXPECT so the failure names the frequency, then moves the string out of the
// result.
PluckedString build(const StringConfig& config, float rate = kRate) {
  auto built = PluckedString::create(config, rate);
  EXPECT_TRUE(built.has_value()) << "frequency " << config.frequency.get();
  return std::move(*built);
}

// One sample of a string on its own: read, filters, write with no drive.
float tick(PluckedString& s) {
  // Runs in the same order as the engine: the raw tap goes to the write half together with its
  // dispersed copy, and the drive is zero, so only the string's stored energy sounds.
  const float tap = s.read_bridge_tap();
  return s.write_mixed_feedback(tap, s.disperse(tap), 0.0f).output;
}

// Each element costs one tick, so the string's state moves forward by exactly `samples` steps and
// later renders continue from there.
std::vector<float> render(PluckedString& s, std::size_t samples) {
  std::vector<float> out(samples);
  for (float& y : out) y = tick(s);
  return out;
}

// The loop's phase delay at w from its parts: fractional read, one sample, loop
// filter, dispersion sections and the loss FIR.
double loop_phase_delay(const PluckedString& s, float omega) {
  // Adds up, in samples, the fractional all-pass read of loop_delay, the one-sample step, the loop
  // filter, the dispersion sections and the loss FIR counted at its fixed delay. For a tuned
  // string, at omega = 2 pi / period this total equals the period.
  return s.delay().allpass_read_phase_delay(s.loop_delay(), omega) + 1.0 + s.loop_filter().phase_delay_at(omega) +
         s.dispersion().phase_delay_at(omega) + static_cast<double>(s.loss_fir().delay());
}

// ---- Signal analysis --------------------------------------------------------------

// Complex amplitude of `y` near `frequency`, under a Blackman-Harris window of
// `length` samples starting at `start` (normalised so a unit sinusoid gives 1).
std::complex<double> heterodyne(const std::vector<float>& y, double frequency, std::size_t start, std::size_t length) {
  // Demodulates by e^{-iwn} using the absolute sample index start + i, so windows taken at
  // different starts share one time origin; measure_frequency relies on this to compare phases.
  std::complex<double> sum = 0.0;
  double weight = 0.0;
  const double w = kTwoPi * frequency / kRate;
  for (std::size_t i = 0; i < length; ++i) {
    // Runs x from 0 to 2 pi inclusive over length - 1 steps, giving a symmetric window; length
    // must be at least 2.
    const double x = kTwoPi * static_cast<double>(i) / static_cast<double>(length - 1);
    const double window = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    const double phase = w * static_cast<double>(start + i);
    sum += window * static_cast<double>(y[start + i]) * std::complex<double>(std::cos(phase), -std::sin(phase));
    weight += window;
  }
  // A real sinusoid of amplitude A puts A/2 at the positive frequency, and dividing the windowed
  // sum by the window's total weight removes the window gain, so the factor 2 returns A.
  return 2.0 * sum / weight;
}

// The frequency of the partial near `guess`: the heterodyne phase is followed over
// many overlapping windows and its slope fitted by least squares.
double measure_frequency(const std::vector<float>& y, double guess, double from_s, double to_s, double window_s) {
  // The analysis window in samples; each hop moves it by 10 ms, 480 samples at 48 kHz.
  const auto length = static_cast<std::size_t>(window_s * kRate);
  const auto hop = static_cast<std::size_t>(0.01 * kRate);
  std::vector<double> times, phases;
  double unwrapped = 0.0, previous = 0.0;
  for (auto start = static_cast<std::size_t>(from_s * kRate); start + length <= static_cast<std::size_t>(to_s * kRate);
       start += hop) {
    const double phase = std::arg(heterodyne(y, guess, start, length));
    // std::remainder keeps each phase step in [-pi, pi]. Per hop the phase moves by 2 pi (f -
    // guess) * 0.01 s, so unwrapping stays right only while the partial lies within 50 Hz of the
    // guess.
    unwrapped = times.empty() ? phase : unwrapped + std::remainder(phase - previous, kTwoPi);
    previous = phase;
    // Each phase is dated at its window's centre.
    times.push_back((static_cast<double>(start) + 0.5 * static_cast<double>(length)) / kRate);
    phases.push_back(unwrapped);
  }
  const double n = static_cast<double>(times.size());
  double st = 0, sp = 0, stt = 0, stp = 0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    st += times[i];
    sp += phases[i];
    stt += times[i] * times[i];
    stp += times[i] * phases[i];
  }
  // Ordinary least-squares slope of phase against time. It needs at least two windows, or the
  // denominator is zero. Example: 0.1 to 2.5 s with 0.1 s windows and 10 ms hops gives about 230
  // windows.
  const double slope = (n * stp - st * sp) / (n * stt - st * st);
  // The slope is in radians per second, so dividing by 2 pi gives the offset in Hz from the guess.
  return guess + slope / kTwoPi;
}

// Share of the energy above `split` Hz among everything above `floor_hz`.
double energy_share_above(const std::vector<float>& y, double floor_hz, double split) {
  // Picks the largest power of two not above the length, e.g. 16384 for 16384 samples and also for
  // 20000, so only the first n samples are analysed.
  std::size_t n = 1;
  while (n * 2 <= y.size()) n *= 2;
  std::vector<std::complex<double>> a(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Periodic Hann window (divides by n rather than n - 1).
    const double window = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(n));
    a[i] = window * y[i];
  }
  test_support::fft(a);
  double high = 0.0, total = 0.0;
  // Skips the DC bin and stops below n/2, so only positive frequencies count.
  for (std::size_t k = 1; k < n / 2; ++k) {
    // Bin spacing is kRate / n, about 2.93 Hz for n = 16384.
    const double f = static_cast<double>(k) * kRate / static_cast<double>(n);
    if (f < floor_hz) continue;
    const double power = std::norm(a[k]);
    total += power;
    if (f > split) high += power;
  }
  return high / total;
}

// ---- Construction -------------------------------------------------------------------

TEST(PluckedStringBuild, RefusesLoopsTooShortToTune) {
  struct Case {
    float frequency, rate, zero_mix;
  };
  // The first cases sit at or above a third of the rate: 16000 at 48 kHz and 14700 at 44.1 kHz are
  // both exactly rate / 3. The last four give a sample rate that is zero, NaN, negative or
  // infinite.
  for (const Case c : {Case{16000.0f, 48000.0f, 0.0f}, Case{20000.0f, 48000.0f, 0.0f}, Case{14700.0f, 44100.0f, 0.0f},
                       // P = 3.4 passes the period check, but the loop filter's half-sample
                       // zero leaves a read delay of 1.9.
                       Case{48000.0f / 3.4f, 48000.0f, 0.5f}, Case{440.0f, 0.0f, 0.0f}, Case{440.0f, kNaN, 0.0f},
                       Case{440.0f, -48000.0f, 0.0f}, Case{440.0f, std::numeric_limits<float>::infinity(), 0.0f}}) {
    StringConfig config = StringConfig::create(hz(c.frequency));
    config.loop_zero_mix = c.zero_mix;
    const auto built = PluckedString::with_drain(config, c.rate);
    ASSERT_FALSE(built.has_value()) << c.frequency << " at " << c.rate;
    // Too-short loops and unusable rates are both reported as FrequencyOutOfRange, carrying the
    // asked frequency and the rate.
    ASSERT_TRUE(built.error().is<ParamError::FrequencyOutOfRange>());
    const auto& e = built.error().as<ParamError::FrequencyOutOfRange>();
    EXPECT_EQ(e.frequency, c.frequency);
    if (std::isnan(c.rate)) {
      EXPECT_TRUE(std::isnan(e.sample_rate));
    } else {
      EXPECT_EQ(e.sample_rate, c.rate);
      // The reported maximum is rate / 3, e.g. 16000 Hz at 48 kHz.
      EXPECT_FLOAT_EQ(e.maximum, c.rate / 3.0f);
    }
  }
  // Just below a third of the rate the loop still closes.
  EXPECT_TRUE(PluckedString::create(StringConfig::create(hz(15000.0f)), 48000.0f).has_value());
  EXPECT_TRUE(PluckedString::create(StringConfig::create(hz(4186.0f)), 48000.0f).has_value());
}

TEST(PluckedStringBuild, ConfigCarriesTheDefaultHammerOfItsFrequency) {
  // Built from a frequency alone, the config takes the hammer for that frequency and no partial or
  // prompt rates.
  const StringConfig config = StringConfig::create(hz(261.63f));
  EXPECT_EQ(config.frequency.get(), 261.63f);
  EXPECT_EQ(config.hammer, hammer_for_frequency(261.63f));
  EXPECT_TRUE(config.partial_loss.is_none());
  EXPECT_TRUE(config.prompt_loss.is_none());
}

TEST(PluckedStringBuild, DelayLineHoldsASemitoneOfDownwardDetune) {
  struct Case {
    float frequency;
    std::size_t length;
  };
  // floor(48000 / (f 2^(-1/12))) + 4, rounded up to a power of two.
  for (const Case c : {Case{440.0f, 128}, Case{27.5f, 2048}, Case{4186.0f, 16}, Case{110.0f, 512}}) {
    const PluckedString s = build(StringConfig::create(hz(c.frequency)));
    EXPECT_EQ(s.delay().size(), c.length) << c.frequency;
  }
}

TEST(PluckedStringBuild, StartsSilentWithTheDamperSeated) {
  // A fresh string has a seated damper at full pressure with gain 0.4, no hammer in contact, zero
  // envelope and an all-zero delay line.
  const PluckedString s = build(StringConfig::create(hz(440.0f)));
  EXPECT_EQ(s.damper_pressure(), 1.0f);
  EXPECT_TRUE(s.damper_engaged());
  EXPECT_EQ(s.damper_gain(), 0.4f);
  EXPECT_EQ(s.seated_damper_gain(), 0.4f);
  EXPECT_EQ(s.envelope(), 0.0f);
  EXPECT_FALSE(s.junction().is_striking());
  EXPECT_EQ(s.dc_blocker().pole, 0.995f);
  EXPECT_FLOAT_EQ(s.period(), 48000.0f / 440.0f);
  EXPECT_FLOAT_EQ(s.sustain(), 0.999f);
  EXPECT_EQ(s.contact().max_steps, 1441u);
  EXPECT_EQ(s.base_frequency().get(), 440.0f);
  for (float x : s.delay().samples()) EXPECT_EQ(x, 0.0f);
}

TEST(PluckedStringBuild, ClampsItsConfiguration) {
  // Out-of-range values are clamped: the pole to 0.9999, the zero mix to 0.5, the sustain to 1 and
  // the strike position to 0.5. NaN settles at 0 for all four.
  StringConfig config = StringConfig::create(hz(220.0f));
  config.damping = 2.0f;
  config.loop_zero_mix = 0.9f;
  config.sustain = 1.5f;
  config.strike_position = 0.8f;
  PluckedString s = build(config);
  EXPECT_EQ(s.loop_filter().pole, 0.9999f);
  EXPECT_EQ(s.loop_filter().zero_mix, 0.5f);
  EXPECT_EQ(s.sustain(), 1.0f);
  EXPECT_EQ(s.strike_position(), 0.5f);
  config.damping = kNaN;
  config.loop_zero_mix = kNaN;
  config.sustain = kNaN;
  config.strike_position = kNaN;
  s = build(config);
  EXPECT_EQ(s.loop_filter().pole, 0.0f);
  EXPECT_EQ(s.loop_filter().zero_mix, 0.0f);
  EXPECT_EQ(s.sustain(), 0.0f);
  EXPECT_EQ(s.strike_position(), 0.0f);
}

// ---- Tuning --------------------------------------------------------------------------

TEST(PluckedStringTuning, LoopTakesExactlyOnePeriodAtTheFundamental) {
  struct Case {
    float frequency, damping, zero_mix, inharmonicity;
  };
  // Covers the keyboard with and without loop-filter loss and stiffness; no partial rates are set,
  // so the FIR stays empty.
  for (const Case c : {Case{27.5f, 0.0f, 0.0f, 0.0f}, Case{110.0f, 0.3f, 0.2f, 0.0f}, Case{440.0f, 0.0f, 0.0f, 0.0f},
                       Case{440.0f, 0.05f, 0.5f, 0.0f}, Case{1760.0f, 0.0f, 0.1f, 0.0f}, Case{4186.0f, 0.1f, 0.0f, 0.0f},
                       Case{13000.0f, 0.0f, 0.0f, 0.0f}, Case{65.4f, 0.01f, 0.0f, 3e-4f},
                       Case{523.25f, 0.0f, 0.1f, 1e-3f}, Case{2093.0f, 0.0f, 0.0f, 4e-3f}}) {
    StringConfig config = StringConfig::create(hz(c.frequency));
    config.damping = c.damping;
    config.loop_zero_mix = c.zero_mix;
    config.inharmonicity = c.inharmonicity;
    const PluckedString s = build(config);
    if (c.inharmonicity == 0.0f) {
      EXPECT_EQ(s.dispersion_design().sections, 0u);
    }
    EXPECT_EQ(s.loss_fir().order(), 0u);
    const float omega = static_cast<float>(kTwoPi) / s.period();
    // The tolerance is 2e-4 samples, scaled up for periods over 100 samples: at 27.5 Hz the period
    // is 1745.45 and the tolerance about 3.5e-3.
    EXPECT_NEAR(loop_phase_delay(s, omega), s.period(), 2e-4 * std::max(1.0f, s.period() / 100.0f)) << c.frequency;
    // The free function agrees with what the string stored.
    const auto& d = s.dispersion_design();
    // Exact equality: with extra = 0 the free function must reproduce the stored delay bit for
    // bit.
    EXPECT_EQ(tuned_loop_delay(d.sections, s.period(), c.damping, c.zero_mix, d.coefficient, 0.0f), s.loop_delay());
  }
}

TEST(PluckedStringTuning, TunedDelayMatchesAnIndependentComputation) {
  // Read delays worked out separately (64-bit) from the three corrections; the last
  // case has w0 <= 1e-4 and takes the DC forms.
  struct Case {
    std::size_t sections;
    float period, pole, zero_mix, coefficient, extra;
    double want;
  };
  for (const Case c : {Case{0, 109.0909f, 0.0f, 0.0f, 0.0f, 0.0f, 108.09087168511564},
                       Case{3, 109.0909f, 0.1f, 0.2f, -0.4f, 12.0f, 88.78841937186955},
                       Case{5, 436.36f, 0.01f, 0.05f, -0.6f, 80.0f, 335.3050607807717},
                       Case{1, 20.5f, 0.3f, 0.5f, -0.2f, 3.0f, 14.102123863277244},
                       Case{2, 100000.0f, 0.5f, 0.25f, -0.3f, 7.0f, 99987.0357141884}}) {
    const float got = tuned_loop_delay(c.sections, c.period, c.pole, c.zero_mix, c.coefficient, c.extra);
    // Mixed tolerance: 1e-4 absolute plus 1e-7 relative, so the 99987-sample case allows about
    // 0.01.
    EXPECT_NEAR(got, c.want, 1e-4 + 1e-7 * c.want) << c.period;
  }
}

TEST(PluckedStringTuning, TunedDelayAtDcUsesTheDcForms) {
  // A period so long that w0 <= 1e-4: the loop filter and all-passes count their DC delay.
  const float period = 100000.0f;
  const float pole = 0.5f, mix = 0.25f, c = -0.3f;
  const float r = tuned_loop_delay(2, period, pole, mix, c, 7.0f);
  // Worked: the filter's DC delay is 0.25 + 0.5 / 0.5 = 1.25, each all-pass gives 1.3 / 0.7 =
  // 1.857 (two give 3.714), then 1 sample and 7 extra. 100000 - 12.964 = 99987.036, matching the
  // last case of the test above.
  const float wanted = period - (mix + pole / (1.0f - pole)) - 2.0f * (1.0f - c) / (1.0f + c) - 1.0f - 7.0f;
  EXPECT_NEAR(r, wanted, 1e-2f);
  // A NaN period passes through to a NaN delay rather than being clamped.
  EXPECT_TRUE(std::isnan(tuned_loop_delay(0, kNaN, 0.0f, 0.0f, 0.0f, 0.0f)));
}

// A struck string sounds its frequency to within a tenth of a cent across the
// keyboard, with and without stiffness and per-partial losses.
TEST(PluckedStringTuning, StruckStringSoundsItsFrequency) {
  struct Case {
    int midi;
    float inharmonicity;
    bool losses;
  };
  // Sanitized builds run slower, so they render less; the measurement starts at 0.1 s either way.
  const double seconds = sanitized_build() ? 1.2 : 2.5;
  for (const Case c : {Case{21, 0.0f, false}, Case{33, 2e-4f, true}, Case{48, 0.0f, true}, Case{60, 4e-4f, false},
                       Case{69, 6e-4f, true}, Case{84, 2e-3f, true}, Case{96, 0.0f, false}, Case{108, 5e-3f, false}}) {
    const float f = key_frequency(c.midi);
    StringConfig config = StringConfig::create(hz(f));
    config.sustain = 0.9999f;
    config.inharmonicity = c.inharmonicity;
    if (c.losses) {
      // Rates 1, 2.5, 4, ... 11.5 dB/s for partials 1 to 8.
      for (std::size_t k = 0; k < 8; ++k) config.partial_loss.rates_db_s[k] = 1.0f + 1.5f * static_cast<float>(k);
    }
    PluckedString s = build(config);
    if (c.losses) {
      EXPECT_GT(s.loss_fir().order(), 0u) << c.midi;
    }
    if (c.inharmonicity > 0.0f) {
      EXPECT_GT(s.dispersion_design().sections, 0u) << c.midi;
    }
    s.pluck(0.7f);
    const auto y = render(s, static_cast<std::size_t>(seconds * kRate));
    // Low notes need a longer window to separate the fundamental from its neighbours. At MIDI 21
    // the partials are 27.5 Hz apart, while a 0.1 s Blackman-Harris main lobe spans roughly plus
    // or minus 40 Hz; 0.4 s narrows that to about 10 Hz.
    const double window = c.midi < 40 ? 0.4 : 0.1;
    const double measured = measure_frequency(y, f, 0.1, seconds, window);
    // Fails if the pitch is off by more than a tenth of a cent.
    EXPECT_NEAR(test_support::cents_between(measured, f), 0.0, 0.1) << "MIDI " << c.midi << " measured " << measured << " Hz for " << f;
  }
}

TEST(PluckedStringTuning, RetuningKeepsTheLoopExact) {
  StringConfig config = StringConfig::create(hz(220.0f));
  config.inharmonicity = 5e-4f;
  PluckedString s = build(config);
  // Each setter below must leave the loop taking exactly one period at the fundamental, so it is
  // checked after every call.
  const auto check = [&](const char* what) {
    const float omega = static_cast<float>(kTwoPi) / s.period();
    EXPECT_NEAR(loop_phase_delay(s, omega), s.period(), 1e-3) << what;
  };
  s.set_frequency(hz(210.0f));
  EXPECT_FLOAT_EQ(s.period(), 48000.0f / 210.0f);
  check("frequency");
  s.set_damping(0.4f);
  EXPECT_EQ(s.loop_filter().pole, 0.4f);
  check("damping");
  s.set_loop_zero_mix(0.3f);
  EXPECT_EQ(s.loop_filter().zero_mix, 0.3f);
  check("zero mix");
  const std::size_t sections = s.dispersion_design().sections;
  ASSERT_GT(sections, 0u);
  s.set_inharmonicity(1e-3f);
  // Changing the inharmonicity redesigns the coefficient but keeps the number of dispersion
  // sections.
  EXPECT_EQ(s.dispersion_design().sections, sections);
  check("inharmonicity");
  s.set_detune(hz(220.0f), 10.0f);
  EXPECT_NEAR(s.frequency(), 220.0f * std::exp2(10.0f / 1200.0f), 1e-3f);
  check("detune");
  // A detune that does not give a frequency falls back to the base.
  for (const float bad : {kNaN, 1e9f}) {
    s.set_detune(hz(220.0f), bad);
    EXPECT_NEAR(s.frequency(), 220.0f, 1e-3f);
  }
  // Out-of-range arguments clamp.
  s.set_damping(5.0f);
  EXPECT_EQ(s.loop_filter().pole, 0.9999f);
  s.set_damping(kNaN);
  EXPECT_EQ(s.loop_filter().pole, 0.0f);
  s.set_loop_zero_mix(-1.0f);
  EXPECT_EQ(s.loop_filter().zero_mix, 0.0f);
  s.set_sustain(3.0f);
  EXPECT_EQ(s.sustain(), 1.0f);
  s.set_sustain(kNaN);
  EXPECT_EQ(s.sustain(), 0.0f);
  // No setter grows the delay line: the loop delay stops one short of its end.
  EXPECT_EQ(s.delay().size(), 256u);
  s.set_frequency(hz(20.0f));
  EXPECT_EQ(s.delay().size(), 256u);
  // 20 Hz would need a 2400-sample loop; it is capped at 254 in the 256-sample line.
  EXPECT_EQ(s.loop_delay(), 254.0f);
  s.set_frequency(hz(30000.0f));
  // 30000 Hz is above rate / 3; the setter does not refuse it but keeps the delay between 2 and
  // 254.
  EXPECT_GE(s.loop_delay(), 2.0f);
  EXPECT_LE(s.loop_delay(), 254.0f);
}

// ---- Strike point ------------------------------------------------------------------

TEST(PluckedStringStrike, StrikeTapSitsAtTheStrikePosition) {
  StringConfig config = StringConfig::create(hz(440.0f));
  config.strike_position = 0.0f;
  PluckedString s = build(config);
  EXPECT_EQ(s.strike_tap(), 0u);
  EXPECT_EQ(s.strike_blend(), 0.0f);
  // x = P * position - 1 = 109.0909 * 0.125 - 1 = 12.636...
  s.set_strike_position(0.125f);
  EXPECT_EQ(s.strike_tap(), 12u);
  EXPECT_NEAR(s.strike_blend(), 0.63636f, 1e-4f);
  const float loop = s.loop_delay();
  s.set_strike_position(0.5f);  // still inside the loop: 53.5 < floor(loop) - 2
  EXPECT_EQ(s.strike_tap(), 53u);
  EXPECT_EQ(s.loop_delay(), loop);  // placing the tap does not retune
  // A negative position is clamped to 0, which puts the tap back at 0.
  s.set_strike_position(-3.0f);
  EXPECT_EQ(s.strike_position(), 0.0f);
  EXPECT_EQ(s.strike_tap(), 0u);
  // With a heavy loop filter the loop delay is short and caps the tap.
  config.strike_position = 0.5f;
  config.damping = 0.9f;
  const PluckedString damped = build(config);
  // The tap plus its blend must stay at least 2 samples inside floor(loop_delay) when the loop
  // filter eats much of the delay.
  EXPECT_LE(static_cast<float>(damped.strike_tap()) + damped.strike_blend(), std::floor(damped.loop_delay()) - 2.0f);
}

TEST(PluckedStringStrike, PluckLiftsTheDamperAndStartsTheHammer) {
  PluckedString s = build(StringConfig::create(hz(440.0f)));
  s.pluck(1.0f);
  // A full pluck sets the hammer's velocity and gives it its full step budget. It lifts the damper
  // to gain 1, and the envelope starts at velocity times bridge gain.
  EXPECT_EQ(s.junction().velocity, 4.7f);
  EXPECT_EQ(s.junction().steps_left, s.contact().max_steps);
  EXPECT_EQ(s.damper_pressure(), 0.0f);
  EXPECT_EQ(s.damper_gain(), 1.0f);
  EXPECT_FALSE(s.damper_engaged());
  EXPECT_FLOAT_EQ(s.envelope(), 4.7f * s.contact().bridge_gain);

  PluckedString quiet = build(StringConfig::create(hz(440.0f)));
  // A zero or NaN velocity still lifts the damper but starts no contact, so the string stays
  // silent.
  quiet.pluck(0.0f);
  EXPECT_FALSE(quiet.junction().is_striking());
  EXPECT_EQ(quiet.damper_gain(), 1.0f);
  EXPECT_EQ(quiet.envelope(), 0.0f);
  quiet.pluck(kNaN);
  EXPECT_FALSE(quiet.junction().is_striking());
  EXPECT_EQ(quiet.envelope(), 0.0f);
  for (float y : render(quiet, 2000)) ASSERT_EQ(y, 0.0f);
}

TEST(PluckedStringStrike, ContactEndsAndLeavesARingingString) {
  for (const int midi : {21, 45, 60, 84, 108}) {
    PluckedString s = build(StringConfig::create(hz(key_frequency(midi))));
    s.pluck(0.8f);
    std::uint32_t steps = 0;
    // Contact must end before the step budget runs out; the ASSERT stops the loop if it does not.
    while (s.junction().is_striking()) {
      tick(s);
      ++steps;
      ASSERT_LE(steps, s.contact().max_steps) << midi;
    }
    EXPECT_LT(steps, s.contact().max_steps) << midi << ": the hammer should leave before its time is up";
    EXPECT_EQ(s.strike_carry(), s.strike_carry());  // finite
    double energy = 0.0;
    // Energy over the next 0.1 s must be positive and finite.
    for (float y : render(s, 4800)) energy += static_cast<double>(y) * y;
    EXPECT_GT(energy, 0.0) << midi;
    EXPECT_TRUE(std::isfinite(energy)) << midi;
  }
}

// Felt hardens as it is squeezed: a harder blow is shorter and brighter.
TEST(PluckedStringStrike, LouderStrikesAreShorterAndBrighter) {
  for (const int midi : {33, 48, 60, 72, 84}) {
    const float f = key_frequency(midi);
    struct Result {
      int contact = 0;
      double bright = 0.0;
    };
    const auto strike = [&](float velocity) {
      // Each velocity gets a fresh string, so both strikes start from the same state.
      PluckedString s = build(StringConfig::create(hz(f)));
      s.pluck(velocity);
      Result r;
      std::vector<float> y;
      for (int n = 0; n < 16384; ++n) {
        const float tap = s.read_bridge_tap();
        y.push_back(s.write_mixed_feedback(tap, s.disperse(tap), 0.0f).output);
        // Contact time is counted as the samples with positive hammer force.
        if (s.junction().force > 0.0f) ++r.contact;
      }
      // Energy above 5.5 f, i.e. from partial 6 up, as a share of everything from half the
      // fundamental upwards.
      r.bright = energy_share_above(y, 0.5 * f, 5.5 * f);
      return r;
    };
    const Result soft = strike(0.15f);
    const Result loud = strike(1.0f);
    EXPECT_LT(loud.contact, soft.contact) << "MIDI " << midi;
    // A loud strike must have at least 20% more high-partial share than a soft one.
    EXPECT_GT(loud.bright, soft.bright * 1.2) << "MIDI " << midi << " soft " << soft.bright << " loud " << loud.bright;
  }
}

// ---- Losses --------------------------------------------------------------------------

TEST(PluckedStringLoss, FirStaysClearOfTheStrikePoint) {
  for (const int midi : {21, 30, 45, 60, 75, 90, 100, 108}) {
    for (const float strike : {0.0f, 0.125f, 0.3f, 0.5f}) {
      const float f = key_frequency(midi);
      StringConfig config = StringConfig::create(hz(f));
      config.strike_position = strike;
      // Rates 2 to 9 dB/s, so every string gets an FIR where there is room for one.
      for (std::size_t k = 0; k < 8; ++k) config.partial_loss.rates_db_s[k] = 2.0f + static_cast<float>(k);
      const PluckedString s = build(config);
      const float period = s.period();
      const auto& d = s.dispersion_design();
      // The read delay with no loop filter and no FIR delay, which the strike clearance is
      // measured against.
      const float loop0 = tuned_loop_delay(d.sections, period, 0.0f, 0.0f, d.coefficient, 0.0f);
      EXPECT_LE(s.loss_fir().order(), 16u);
      // Spacing is 0.75 P / 16 taps, at least 1. At 27.5 Hz: 0.75 * 1745.45 / 16 = 81.8, so 81. At
      // 4186 Hz: 0.54, so 1.
      EXPECT_EQ(s.loss_fir().spacing(), std::max<std::size_t>(1, static_cast<std::size_t>(0.75f * period / 16.0f)));
      if (s.loss_fir().order() > 0) {
        // The FIR's delay must fit between the strike point (plus 2 samples) and the end of the
        // loop.
        EXPECT_LE(static_cast<float>(s.loss_fir().delay()), loop0 - std::max(period * strike + 2.0f, 2.0f))
            << midi << " " << strike;
        // Only the first order + 1 coefficients are live; their peak gain bound must not exceed 1.
        EXPECT_LE(loss_fir::peak_bound(std::span(s.loss_fir().coefficients()).first(s.loss_fir().order() + 1)), 1.0);
        // Once the FIR carries the per-partial loss, the broadband sustain drops below 1.
        EXPECT_LT(s.sustain(), 1.0f);
      }
    }
  }
}

TEST(PluckedStringLoss, NoCountingRatesMeansNoFir) {
  StringConfig config = StringConfig::create(hz(220.0f));
  config.sustain = 0.998f;
  // Zero, negative and NaN rates all count as absent, so neither the partial nor the prompt rates
  // name anything.
  config.partial_loss.rates_db_s = {0.0f, -1.0f, kNaN, 0.0f, -5.0f, 0.0f, kNaN, 0.0f};
  config.prompt_loss.rates_db_s = {0.0f, kNaN, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -2.0f};
  const auto built = PluckedString::with_drain(config, kRate);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->string.loss_fir().order(), 0u);
  // With nothing named, the configured sustain is kept as it is.
  EXPECT_EQ(built->string.sustain(), 0.998f);
  EXPECT_FALSE(built->drain.has_value());

  // Without rates the loss design never touches the loop filter, however strong.
  config.damping = 0.8f;
  config.loop_zero_mix = 0.45f;
  const PluckedString strong = build(config);
  EXPECT_EQ(strong.loop_filter().pole, 0.8f);
  EXPECT_EQ(strong.loop_filter().zero_mix, 0.45f);
  const auto& d = strong.dispersion_design();
  // Delay tuned with the filter exactly as configured and no FIR delay.
  EXPECT_EQ(strong.loop_delay(), tuned_loop_delay(d.sections, strong.period(), 0.8f, 0.45f, d.coefficient, 0.0f));
}

TEST(PluckedStringLoss, PromptRatesComeWithADrain) {
  StringConfig config = StringConfig::create(hz(220.0f));
  for (std::size_t k = 0; k < 8; ++k) {
    config.partial_loss.rates_db_s[k] = 1.0f + static_cast<float>(k);
    config.prompt_loss.rates_db_s[k] = 6.0f + 2.0f * static_cast<float>(k);
  }
  const auto built = PluckedString::with_drain(config, kRate);
  ASSERT_TRUE(built.has_value());
  ASSERT_TRUE(built->drain.has_value());
  // The drain's FIR has the same order as the string's loss FIR.
  EXPECT_EQ(built->drain->fir.order(), built->string.loss_fir().order());
  EXPECT_FALSE(built->drain->omegas.empty());
  // `create` builds the same string and drops the drain.
  const auto plain = PluckedString::create(config, kRate);
  ASSERT_TRUE(plain.has_value());
  // create must give the same string as with_drain, down to the loop delay, sustain and FIR
  // coefficients.
  EXPECT_EQ(plain->loop_delay(), built->string.loop_delay());
  EXPECT_EQ(plain->sustain(), built->string.sustain());
  EXPECT_EQ(plain->loss_fir().coefficients(), built->string.loss_fir().coefficients());
}

// Amplitude of partial k, tracked from the string's output.
struct PartialDecay {
  double measured_db_s;
  double wanted_db_s;
};

// Each of the first eight partials dies away at its own designed rate, measured from
// what the string plays.
TEST(PluckedStringLoss, PartialsDecayAtTheirRates) {
  struct Case {
    int midi;
    float inharmonicity;
  };
  // Decay is measured between 0.3 s and 0.3 s plus the span, each time over a 0.25 s window.
  const double t1 = 0.3, span = sanitized_build() ? 1.0 : 2.0;
  for (const Case c : {Case{33, 2e-4f}, Case{60, 4e-4f}, Case{81, 1e-3f}}) {
    const float f = key_frequency(c.midi);
    StringConfig config = StringConfig::create(hz(f));
    config.inharmonicity = c.inharmonicity;
    // Rates 2, 3.5, ... 12.5 dB/s for partials 1 to 8.
    for (std::size_t k = 0; k < 8; ++k) config.partial_loss.rates_db_s[k] = 2.0f + 1.5f * static_cast<float>(k);
    PluckedString s = build(config);
    ASSERT_GT(s.loss_fir().order(), 0u) << c.midi;
    EXPECT_LE(loss_fir::peak_bound(std::span(s.loss_fir().coefficients()).first(s.loss_fir().order() + 1)), 1.0);
    s.pluck(0.8f);
    const std::size_t window = static_cast<std::size_t>(0.25 * kRate);
    const auto y = render(s, static_cast<std::size_t>((t1 + span) * kRate) + window);
    for (std::size_t k = 1; k <= 8; ++k) {
      const double kk = static_cast<double>(k);
      const double b = c.inharmonicity;
      // Stiff-string partial frequency, scaled so partial 1 falls at f. With b = 1e-3, partial 8
      // sits at 8 * sqrt(1.064 / 1.001), about 8.25 f.
      const double partial = kk * f * std::sqrt((1.0 + b * kk * kk) / (1.0 + b));
      const double a1 = std::abs(heterodyne(y, partial, static_cast<std::size_t>(t1 * kRate), window));
      const double a2 = std::abs(heterodyne(y, partial, static_cast<std::size_t>((t1 + span) * kRate), window));
      // Decay in dB/s from two amplitudes a span apart: a 10:1 drop over 2 s is 10 dB/s.
      const double measured = 20.0 * std::log10(a1 / a2) / span;
      const double wanted = config.partial_loss.rates_db_s[k - 1];
      // Each partial must land within 10% of its rate.
      EXPECT_NEAR(measured, wanted, 0.1 * wanted) << "MIDI " << c.midi << " partial " << k;
    }
  }
}

// ---- Damper and envelope -------------------------------------------------------------

TEST(PluckedStringDamper, GainFollowsPressureToTheFifth) {
  PluckedString s = build(StringConfig::create(hz(440.0f)));
  struct Case {
    float pressure, gain;
  };
  // Gain is seated^(pressure^5). Pressure 0.5 gives the exponent 1/32 and 0.9 gives 0.59049;
  // pressure 0 gives gain 1 and pressure 1 gives 0.4.
  for (const Case c : {Case{0.0f, 1.0f}, Case{1.0f, 0.4f}, Case{0.5f, std::pow(0.4f, 1.0f / 32.0f)},
                       Case{0.9f, std::pow(0.4f, 0.59049f)}}) {
    s.set_damper_pressure(c.pressure);
    EXPECT_FLOAT_EQ(s.damper_gain(), c.gain) << c.pressure;
    // The damper counts as engaged only at full pressure.
    EXPECT_EQ(s.damper_engaged(), c.pressure >= 1.0f);
  }
  // NaN pressure is taken as 0 (lifted), and pressures above 1 are clamped to 1.
  s.set_damper_pressure(kNaN);
  EXPECT_EQ(s.damper_pressure(), 0.0f);
  EXPECT_EQ(s.damper_gain(), 1.0f);
  s.set_damper_pressure(3.0f);
  EXPECT_EQ(s.damper_pressure(), 1.0f);
  EXPECT_FLOAT_EQ(s.damper_gain(), 0.4f);
}

TEST(PluckedStringDamper, StrengthSetsTheSeatedGain) {
  struct Case {
    float strength, seated;
  };
  // The seated gain is 1 minus the strength, with the strength kept within [0.05, 0.95]. NaN and
  // negative strengths act as 0.05, giving 0.95; 0.99 gives 0.05 and 0.3 gives 0.7.
  for (const Case c : {Case{0.01f, 0.95f}, Case{kNaN, 0.95f}, Case{0.05f, 0.95f}, Case{0.3f, 0.7f}, Case{0.95f, 0.05f},
                       Case{0.99f, 0.05f}, Case{-4.0f, 0.95f}}) {
    PluckedString s = build(StringConfig::create(hz(440.0f)));
    s.set_damper_strength(c.strength);
    EXPECT_FLOAT_EQ(s.seated_damper_gain(), c.seated) << c.strength;
    EXPECT_FLOAT_EQ(s.damper_gain(), c.seated) << c.strength;  // pressure is still 1
    s.set_damper_pressure(0.5f);
    // At pressure 0.5 the exponent is 0.5^5 = 0.03125.
    EXPECT_FLOAT_EQ(s.damper_gain(), std::pow(c.seated, 0.03125f));
  }
}

TEST(PluckedStringDamper, EnvelopeDecaysFasterUnderTheDamper) {
  for (const bool damped : {false, true}) {
    PluckedString s = build(StringConfig::create(hz(220.0f)));
    s.pluck(0.5f);
    const float start = s.envelope();
    ASSERT_GT(start, 0.0f);
    // The damper goes back on after the pluck has lifted it, so only the envelope's decay factor
    // changes.
    if (damped) s.set_damper_pressure(1.0f);
    // The strike needs over 100 samples to reach the bridge tap; until then the
    // envelope only decays.
    const int samples = 50;
    for (int n = 0; n < samples; ++n) ASSERT_EQ(tick(s), 0.0f);
    // The per-sample envelope factor is 0.995 under the damper and 0.9995 otherwise. After 50
    // samples that leaves about 0.778 and 0.975 of the start.
    const float r = damped ? 0.995f : 0.9995f;
    EXPECT_NEAR(s.envelope(), start * std::pow(r, samples), 1e-5f * start) << damped;
  }
}

TEST(PluckedStringDamper, SeatedDamperStopsTheString) {
  PluckedString s = build(StringConfig::create(hz(220.0f)));
  s.pluck(1.0f);
  render(s, 4800);
  s.set_damper_pressure(1.0f);
  render(s, 24000);  // half a second under the damper: 0.4 per pass, ~110 passes
  double peak = 0.0;
  for (float y : render(s, 480)) peak = std::max(peak, std::abs(static_cast<double>(y)));
  // A peak below 1e-6 over the next 10 ms shows the damper stopped the string.
  EXPECT_LT(peak, 1e-6);
  EXPECT_LT(s.envelope(), 1e-4f);
}

// ---- Write half ---------------------------------------------------------------------

TEST(PluckedStringWrite, LoopInputScalesMixAndDrive) {
  PluckedString s = build(StringConfig::create(hz(440.0f)));
  // With the damper lifted the loop gain g is just the sustain.
  s.set_damper_pressure(0.0f);
  s.set_sustain(0.9f);
  const BridgeOutput first = s.write_mixed_feedback(0.0f, 0.5f, 0.2f);
  // g = 0.9: (0.5 + 0.1 * 0.2) * 0.9
  EXPECT_FLOAT_EQ(s.delay().read(0), (0.5f + 0.1f * 0.2f) * 0.9f);
  // The first write's tap is 0, so the output is 0.
  EXPECT_EQ(first.output, 0.0f);
  // The bridge output is the tap through the DC blocker, scaled by 2Z/50.
  const float gain = s.contact().bridge_gain;
  const BridgeOutput second = s.write_mixed_feedback(1.0f, 0.0f, 0.0f);
  // The DC blocker passes a first input of 1 unchanged and then, fed 1 again, gives 0.995,
  // matching its pole. Each output is then scaled by the bridge gain.
  EXPECT_FLOAT_EQ(second.output, gain);
  const BridgeOutput third = s.write_mixed_feedback(1.0f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(third.output, 0.995f * gain);
  EXPECT_FLOAT_EQ(third.envelope, gain * 0.9995f);
  // No pluck means no injection, so the carry stays at 0.
  EXPECT_EQ(s.strike_carry(), 0.0f);
}

// During contact the write half reads the string at the strike point between its two
// samples, less the part of the last injection still in the nearer one and less what
// is about to be written; the hammer's injection is split between the two samples
// (1 - b and b) and taken off the written sample. Checked step by step against that
// recipe run on a copy of the hammer.
TEST(PluckedStringWrite, StrikeInjectsBetweenTheTwoStrikeSamples) {
  struct Case {
    float frequency, strike_position, drive;
  };
  // Relative tolerance of 1e-6, with a small floor so wanted values near zero can still match.
  const auto near = [](float got, float want) { return std::fabs(got - want) <= 1e-6f * (std::fabs(want) + 1e-6f); };
  for (const Case c : {Case{440.0f, 0.125f, 0.0f}, Case{110.0f, 0.3f, 0.05f}, Case{220.0f, 0.0f, -0.02f},
                       Case{1500.0f, 0.5f, 0.01f}}) {
    StringConfig config = StringConfig::create(hz(c.frequency));
    config.strike_position = c.strike_position;
    config.sustain = 0.995f;
    PluckedString s = build(config);
    s.pluck(0.9f);
    const float b = s.strike_blend();
    const std::size_t mask = s.delay().size() - 1;
    int contact_steps = 0;
    for (int n = 0; n < 400; ++n) {
      // Snapshot of the line before the step, so the expected values are built from the old
      // samples.
      const std::vector<float> before(s.delay().samples().begin(), s.delay().samples().end());
      const std::size_t w = s.delay().write_index();
      // The two strike samples counted back from the write index; the mask wraps because the
      // line's size is a power of two.
      const std::size_t i0 = (w - s.strike_tap()) & mask;
      const std::size_t i1 = (w - s.strike_tap() - 1) & mask;
      const bool striking = s.junction().is_striking();
      // A copy of the hammer replays the step on the same input, so its state can be compared with
      // the string's own.
      HammerJunction hammer = s.junction();
      const float carry = s.strike_carry();

      const float tap = s.read_bridge_tap();
      const float mixed = s.disperse(tap);
      const float g = s.sustain() * s.damper_gain();
      // The loop input the write half stores: dispersed tap plus (1 - g) of the drive, all scaled
      // by g. This is the same formula as in LoopInputScalesMixAndDrive.
      const float e = (mixed + (1.0f - g) * c.drive) * g;
      float injection = 0.0f;
      if (striking) {
        // The string between its two strike samples; the carry is taken off the nearer one and the
        // sample about to be written is subtracted too.
        const float at_strike = (1.0f - b) * before[i0] + b * (before[i1] - carry) - e;
        injection = hammer.step(at_strike, s.contact());
        ++contact_steps;
      }
      s.write_mixed_feedback(tap, mixed, c.drive);

      const auto& after = s.delay().samples();
      ASSERT_EQ(s.delay().write_index(), (w + 1) & mask);
      // The new sample is the loop input minus the injection, after flushing denormals.
      ASSERT_TRUE(near(after[(w + 1) & mask], flush_denormal(e - injection))) << c.frequency << " at " << n;
      // Checked on every step: outside contact the injection is 0, so the carry resets to 0.
      ASSERT_TRUE(near(s.strike_carry(), (1.0f - b) * injection)) << c.frequency << " at " << n;
      if (striking) {
        ASSERT_TRUE(near(after[i0], before[i0] + (1.0f - b) * injection)) << c.frequency << " at " << n;
        ASSERT_TRUE(near(after[i1], before[i1] + b * injection)) << c.frequency << " at " << n;
        ASSERT_TRUE(near(s.junction().velocity, hammer.velocity)) << n;
        ASSERT_TRUE(near(s.junction().compression, hammer.compression)) << n;
        ASSERT_TRUE(near(s.junction().force, hammer.force)) << n;
        ASSERT_EQ(s.junction().steps_left, hammer.steps_left) << n;
      }
    }
    // At least some steps must have run in contact for the recipe check to mean anything.
    EXPECT_GT(contact_steps, 5) << c.frequency;
    EXPECT_FALSE(s.junction().is_striking()) << c.frequency;  // and the steps after contact were checked too
  }
}

TEST(PluckedStringWrite, DisperseIsFilterThenShape) {
  StringConfig config = StringConfig::create(hz(330.0f));
  config.damping = 0.2f;
  config.loop_zero_mix = 0.1f;
  config.inharmonicity = 8e-4f;
  for (std::size_t k = 0; k < 8; ++k) config.partial_loss.rates_db_s[k] = 3.0f + static_cast<float>(k);
  PluckedString a = build(config);
  // Copy a to b so both paths start from identical filter state.
  PluckedString b = a;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (int n = 0; n < 500; ++n) {
    const float x = noise(rng);
    // disperse must match, bit for bit, filter_tap followed by shape_and_disperse with a zero
    // second argument.
    ASSERT_EQ(a.disperse(x), b.shape_and_disperse(b.filter_tap(x), 0.0f)) << n;
  }
}

TEST(PluckedStringWrite, DrivenStringStaysFinite) {
  StringConfig config = StringConfig::create(hz(98.0f));
  config.inharmonicity = 3e-4f;
  for (std::size_t k = 0; k < 8; ++k) config.partial_loss.rates_db_s[k] = 1.0f + static_cast<float>(k);
  PluckedString s = build(config);
  s.pluck(1.0f);
  std::mt19937 rng(11);
  // One second of random drive on top of a full pluck.
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  double peak = 0.0;
  for (int n = 0; n < 48000; ++n) {
    const float tap = s.read_bridge_tap();
    const float y = s.write_mixed_feedback(tap, s.disperse(tap), noise(rng)).output;
    ASSERT_TRUE(std::isfinite(y)) << n;
    peak = std::max(peak, std::abs(static_cast<double>(y)));
  }
  // The output must stay finite and under 100 the whole time.
  EXPECT_LT(peak, 100.0);
}

// ---- Silence and copies -------------------------------------------------------------

TEST(PluckedStringState, SilenceKeepsTuningDamperAndHammer) {
  StringConfig config = StringConfig::create(hz(300.0f));
  config.inharmonicity = 1e-3f;
  for (std::size_t k = 0; k < 8; ++k) config.partial_loss.rates_db_s[k] = 2.0f + static_cast<float>(k);
  PluckedString s = build(config);
  s.set_damper_strength(0.7f);
  // Pressure 0.6 is set before the pluck; the pluck then lifts the damper, which is why pressure
  // reads 0 after silence.
  s.set_damper_pressure(0.6f);
  s.pluck(1.0f);
  // Twenty samples in, the hammer is still in contact, so silence must cut a live strike.
  render(s, 20);  // stop mid-contact
  ASSERT_TRUE(s.junction().is_striking());
  const float loop = s.loop_delay(), blend = s.strike_blend(), gain = s.damper_gain();
  const std::size_t tap = s.strike_tap();
  const ContactSolver contact = s.contact();
  s.silence();
  EXPECT_EQ(s.loop_delay(), loop);
  EXPECT_EQ(s.strike_tap(), tap);
  EXPECT_EQ(s.strike_blend(), blend);
  EXPECT_EQ(s.damper_pressure(), 0.0f);  // pluck lifted it
  EXPECT_EQ(s.damper_gain(), gain);
  // The seated gain from strength 0.7 is 1 - 0.7 = 0.3, and silence keeps it.
  EXPECT_FLOAT_EQ(s.seated_damper_gain(), 0.3f);
  EXPECT_EQ(s.contact().bridge_gain, contact.bridge_gain);
  EXPECT_EQ(s.contact().max_steps, contact.max_steps);
  EXPECT_FALSE(s.junction().is_striking());
  EXPECT_EQ(s.envelope(), 0.0f);
  EXPECT_EQ(s.strike_carry(), 0.0f);
  EXPECT_EQ(s.delay().allpass_state(), 0.0f);
  EXPECT_EQ(s.loop_filter().state, 0.0f);
  EXPECT_EQ(s.dc_blocker().last_output, 0.0f);
  for (const auto& section : s.dispersion().sections()) EXPECT_EQ(section.state, 0.0f);
  for (float x : s.delay().samples()) ASSERT_EQ(x, 0.0f);
  for (float y : render(s, 3000)) ASSERT_EQ(y, 0.0f);
  // Struck again after silence it plays exactly what a fresh string plays.
  PluckedString fresh = build(config);
  fresh.set_damper_strength(0.7f);
  s.pluck(0.6f);
  fresh.pluck(0.6f);
  for (int n = 0; n < 3000; ++n) ASSERT_EQ(tick(s), tick(fresh)) << n;
}

TEST(PluckedStringState, HammerChangesKeepTheJunction) {
  PluckedString s = build(StringConfig::create(hz(300.0f)));
  s.pluck(1.0f);
  render(s, 10);
  const HammerJunction before = s.junction();
  HammerConfig hard = hammer_for_frequency(300.0f);
  hard.stiffness *= 4.0f;
  // The new hammer rebuilds the contact solver, but the junction's velocity, steps left and
  // compression carry over.
  s.set_hammer(hard);
  EXPECT_EQ(s.contact().stiffness_gain, ContactSolver::create(hard, kRate).stiffness_gain);
  EXPECT_EQ(s.junction().velocity, before.velocity);
  EXPECT_EQ(s.junction().steps_left, before.steps_left);
  EXPECT_EQ(s.junction().compression, before.compression);
}

TEST(PluckedStringState, CopiesAreDeep) {
  StringConfig config = StringConfig::create(hz(300.0f));
  for (std::size_t k = 0; k < 8; ++k) config.partial_loss.rates_db_s[k] = 2.0f + static_cast<float>(k);
  PluckedString a = build(config);
  a.pluck(0.8f);
  render(a, 500);
  // Copied mid-ring after 500 samples; both copies must then render the same 2000 samples.
  PluckedString b = a;
  const auto ya = render(a, 2000);
  const auto yb = render(b, 2000);
  EXPECT_EQ(ya, yb);
  // Silencing the copy must leave the original still sounding.
  b.silence();
  EXPECT_NE(a.envelope(), 0.0f);
  EXPECT_NE(tick(a), 0.0f);
}

}  // namespace
}  // namespace velmora::core
