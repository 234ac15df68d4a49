/*
 * Checks Room, a stereo reverberator fed a mono signal, whose lines, pre-delay, size, bass and
 * treble decay times and output mix are set through clamping setters. The local helpers record the
 * energy of the impulse response, optionally band-filtered, and estimate its 60 dB decay time from
 * a Schroeder curve, so the tests can measure decay from the output alone. Other tests check that
 * mix 0 returns exact silence while freezing the lines, that block and per-sample processing
 * agree, that NaN and out-of-range inputs act as clamped values, and that long noise keeps the
 * output bounded.
 */
#include "core/room.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/output_stage_support.hpp"
#include "core/svf.hpp"

namespace velmora::core {
namespace {

constexpr float kRate = 48000.0f;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// The 60 dB decay time of an impulse response, from the slope of its Schroeder
// energy-decay curve between -5 and -35 dB.
double t60_of(const std::vector<double>& energy, double rate) {
  std::vector<double> edc(energy.size());
  double tail = 0.0;
  // This is a backward sum: edc[n] is the energy from n to the end, so edc[0] is the total and the
  // curve never rises.
  for (std::size_t n = energy.size(); n-- > 0;) edc[n] = (tail += energy[n]);
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  std::size_t count = 0;
  for (std::size_t n = 0; n < edc.size(); ++n) {
    // The level is taken relative to the total energy, in dB.
    const double db = 10.0 * std::log10(edc[n] / edc[0]);
    // Only the -5 to -35 dB stretch enters the fit, which skips the onset and the tail. At least
    // two distinct points must fall inside it, or the slope divides by zero.
    if (db > -5.0 || db < -35.0) continue;
    const double t = static_cast<double>(n) / rate;
    sx += t, sy += db, sxx += t * t, sxy += t * db;
    ++count;
  }
  // This is the least-squares slope, in dB per second.
  const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
  // For example, a slope of -40 dB/s gives 1.5 s.
  return -60.0 / slope;
}

// Energy (left^2 + right^2) of the room's response to a unit impulse, optionally
// through a filter applied to both channels.
std::vector<double> impulse_energy(Room& room, double seconds, StateVariableFilter* band = nullptr) {
  const auto frames = static_cast<std::size_t>(seconds * room.sample_rate());
  std::vector<double> energy(frames);
  // The filter is copied so the caller's filter keeps its own state. The right channel starts from
  // the same copy, so both channels are filtered alike.
  StateVariableFilter band_left = band ? *band : StateVariableFilter::with_response(0.0f, 1.0f, {1.0f, 0.0f, 0.0f});
  StateVariableFilter band_right = band_left;
  for (std::size_t n = 0; n < frames; ++n) {
    // A unit impulse goes in on the first frame, with silence after it.
    auto [l, r] = room.process(n == 0 ? 1.0f : 0.0f);
    l = band_left.process(l);
    r = band_right.process(r);
    energy[n] = static_cast<double>(l) * l + static_cast<double>(r) * r;
  }
  return energy;
}

TEST(Room, BuildsWithItsDefaults) {
  const Room room(kRate);
  EXPECT_EQ(room.mix(), 0.0f);
  EXPECT_EQ(room.shape().size, 1.0f);
  EXPECT_EQ(room.shape().reverb_seconds, 1.8f);
  EXPECT_EQ(room.shape().treble_reverb_seconds, 0.5f);
  // 12 ms × 48 samples per ms = 576.
  EXPECT_EQ(room.predelay_samples(), 576u);  // 12 ms
  for (std::size_t i = 0; i < kRoomLines; ++i) {
    // At size 1, each line's length is its base length in milliseconds times 48 samples per ms,
    // rounded.
    const auto expected = static_cast<std::size_t>(std::lround(room::kBaseLineMilliseconds[i] * 48.0));
    EXPECT_EQ(room.lines()[i].length(), expected) << i;
  }
  // Rates that are NaN, zero or negative fall back to 1000 Hz, and rates above 1e6 are clamped to
  // 1e6.
  for (float bad : {kNan, 0.0f, -48000.0f}) EXPECT_EQ(Room(bad).sample_rate(), 1000.0f) << bad;
  EXPECT_EQ(Room(5e6f).sample_rate(), 1e6f);
}

TEST(Room, SettersClamp) {
  Room room(kRate);
  struct Case {
    float value, size, reverb, treble, mix;
  };
  // The ranges are size 0.5 to 2, both reverb times 0.1 to 8 s, and mix 0 to 2. NaN goes to the
  // low end of each range, and 1.5 lies inside all four.
  for (const Case& c : {Case{0.05f, 0.5f, 0.1f, 0.1f, 0.05f}, Case{9.0f, 2.0f, 8.0f, 8.0f, 2.0f},
                        Case{kNan, 0.5f, 0.1f, 0.1f, 0.0f}, Case{1.5f, 1.5f, 1.5f, 1.5f, 1.5f}}) {
    SCOPED_TRACE(c.value);
    room.set_size(c.value);
    room.set_reverb_seconds(c.value);
    room.set_treble_reverb_seconds(c.value);
    room.set_mix(c.value);
    EXPECT_EQ(room.shape().size, c.size);
    EXPECT_EQ(room.shape().reverb_seconds, c.reverb);
    EXPECT_EQ(room.shape().treble_reverb_seconds, c.treble);
    EXPECT_EQ(room.mix(), c.mix);
  }
}

TEST(Room, PredelayIsClampedToHundredMillisecondsAndTheLineCapacity) {
  Room room(kRate);
  struct Case {
    float milliseconds;
    std::size_t samples;
  };
  // 250 ms clamps to 100 ms, which is 4800 samples, and 20 ms is 960 samples. 0.01 ms is 0.48
  // samples, which rounds to 0, and negative or NaN values also give 0.
  for (const Case& c : {Case{250.0f, 4800}, Case{-5.0f, 0}, Case{kNan, 0}, Case{20.0f, 960}, Case{0.01f, 0}}) {
    room.set_predelay_milliseconds(c.milliseconds);
    EXPECT_EQ(room.predelay_samples(), c.samples) << c.milliseconds;
  }
  // At 10235 Hz, 100 ms rounds to 1024 samples but the line (1024 long) holds 1023.
  Room odd(10235.0f);
  odd.set_predelay_milliseconds(100.0f);
  EXPECT_EQ(odd.predelay_samples(), 1023u);
}

// The pre-delay shifts the whole response: the first reflection arrives exactly
// predelay_samples later.
TEST(Room, PredelayDelaysTheFirstArrival) {
  // Returns the index of the first nonzero output sample after an impulse, or 0 if nothing arrives
  // within 20000 frames.
  const auto first_arrival = [](float milliseconds) {
    Room room(kRate);
    room.set_mix(1.0f);
    room.set_predelay_milliseconds(milliseconds);
    for (std::size_t n = 0; n < 20000; ++n) {
      const auto [l, r] = room.process(n == 0 ? 1.0f : 0.0f);
      if (l != 0.0f || r != 0.0f) return n;
    }
    return std::size_t{0};
  };
  const std::size_t direct = first_arrival(0.0f);
  // 29.7 ms at 48 kHz is about 1426 samples.
  EXPECT_GT(direct, 1400u);  // the shortest line, 29.7 ms
  // The shifts are exact: 12 ms is 576 samples and 100 ms is 4800.
  EXPECT_EQ(first_arrival(12.0f), direct + 576);
  EXPECT_EQ(first_arrival(100.0f), direct + 4800);
}

// The impulse response, measured from the output, decays 60 dB in the set time
// (with equal bass and treble times the decay is the same at all frequencies), at
// every room size.
TEST(Room, ImpulseResponseDecaysAtTheSetReverbTime) {
  struct Case {
    float reverb, size;
  };
  // Sanitized builds run fewer and shorter cases.
  const std::vector<Case> cases = test_support::sanitized()
                                      ? std::vector<Case>{{1.8f, 1.0f}, {0.5f, 2.0f}}
                                      : std::vector<Case>{{1.8f, 1.0f}, {0.5f, 1.0f}, {3.0f, 2.0f}, {1.0f, 0.5f}, {0.3f, 2.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "T60 " << c.reverb << " s, size " << c.size);
    Room room(kRate);
    room.set_mix(1.0f);
    room.set_size(c.size);
    room.set_reverb_seconds(c.reverb);
    room.set_treble_reverb_seconds(c.reverb);
    // The recording lasts 1.3 times the reverb time plus 0.2 s. This runs well past the -35 dB end
    // of the fit window, which comes about 35/60 of T60 after the onset.
    const double t60 = t60_of(impulse_energy(room, 1.3 * c.reverb + 0.2), kRate);
    EXPECT_NEAR(t60, c.reverb, 0.1 * c.reverb);
  }
}

// With the default times the bass rings for 1.8 s and the treble dies much sooner.
TEST(Room, TrebleDecaysFasterThanBass) {
  Room bass_room(kRate), treble_room(kRate);
  bass_room.set_mix(1.0f);
  treble_room.set_mix(1.0f);
  // A second-order low-pass at 200 Hz with damping √2, taken from the low output, isolates the
  // bass; the 12 kHz high-pass isolates the treble.
  auto lowpass = StateVariableFilter::with_response(svf::warped_frequency(200.0f, kRate), 1.4142135f, {0.0f, 0.0f, 1.0f});
  auto highpass = StateVariableFilter::highpass(12000.0f, 0.70710678f, kRate);
  const double bass = t60_of(impulse_energy(bass_room, 2.6, &lowpass), kRate);
  const double treble = t60_of(impulse_energy(treble_room, 2.6, &highpass), kRate);
  EXPECT_NEAR(bass, 1.8, 0.18);
  EXPECT_LT(treble, 0.5 * bass);
  // The treble time must still be above 0.4 s, just under the 0.5 s default treble time.
  EXPECT_GT(treble, 0.4);
}

// Changing the size re-derives the absorption from the current reverb times.
TEST(Room, SizeChangeKeepsTheDecayTimes) {
  Room room(kRate);
  room.set_mix(1.0f);
  room.set_reverb_seconds(1.2f);
  room.set_treble_reverb_seconds(1.2f);
  // The size changes after the times are set, so the lines must recompute their gains from the
  // stored 1.2 s.
  room.set_size(2.0f);
  for (const auto& line : room.lines()) {
    const double length = static_cast<double>(line.length());
    // Each line's DC gain must match fdn::decay_gain for its new length at 1.2 s.
    EXPECT_FLOAT_EQ(line.dc_gain(), static_cast<float>(fdn::decay_gain(length, 1.2, kRate)));
    // With equal bass and treble times, the pole is 0.
    EXPECT_EQ(line.pole(), 0.0f);
  }
  EXPECT_NEAR(t60_of(impulse_energy(room, 1.8), kRate), 1.2, 0.12);
}

// Mix 0: the result is exact silence, nothing runs and the lines keep their
// contents, so raising the mix again continues the tail where it stopped.
TEST(Room, MixZeroReturnsSilenceAndFreezesTheLines) {
  Room paused(kRate), reference(kRate);
  paused.set_mix(1.0f);
  reference.set_mix(1.0f);
  test_support::WhiteNoise noise;
  for (int n = 0; n < 3000; ++n) {
    const float x = noise.next();
    paused.process(x);
    reference.process(x);
  }
  paused.set_mix(0.0f);
  // A snapshot of one line's state, to compare after the pause.
  const auto states_before = paused.lines()[3].state();
  for (int n = 0; n < 5000; ++n) {
    const auto [l, r] = paused.process(noise.next());
    ASSERT_EQ(l, 0.0f);
    ASSERT_EQ(r, 0.0f);
  }
  std::array<float, 128> mono{}, left{}, right{};
  // The nonzero fill shows that block processing at mix 0 writes zeros rather than leaving the
  // buffers as they were.
  left.fill(7.0f), right.fill(-7.0f);
  for (float& x : mono) x = noise.next();
  paused.process(mono, left, right);
  for (std::size_t i = 0; i < left.size(); ++i) {
    ASSERT_EQ(left[i], 0.0f);
    ASSERT_EQ(right[i], 0.0f);
  }
  EXPECT_EQ(paused.lines()[3].state(), states_before);
  paused.set_mix(1.0f);
  // The reference did not run during the pause, so equality here shows that the paused room did
  // not advance while silent.
  for (int n = 0; n < 4000; ++n) ASSERT_EQ(paused.process(0.0f), reference.process(0.0f)) << n;
}

TEST(Room, MixScalesTheOutputAndBlocksMatchSamples) {
  Room single(kRate), doubled(kRate), blocks(kRate);
  single.set_mix(1.0f);
  doubled.set_mix(2.0f);
  blocks.set_mix(1.0f);
  test_support::WhiteNoise noise;
  std::array<float, 128> mono{}, left{}, right{};
  for (int b = 0; b < 40; ++b) {
    for (float& x : mono) x = noise.next();
    blocks.process(mono, left, right);
    for (std::size_t i = 0; i < mono.size(); ++i) {
      const auto [l1, r1] = single.process(mono[i]);
      const auto [l2, r2] = doubled.process(mono[i]);
      ASSERT_EQ(left[i], l1);
      ASSERT_EQ(right[i], r1);
      // Doubling is exact in float, so mix 2 must give exactly twice the output of mix 1.
      ASSERT_EQ(l2, 2.0f * l1);
      ASSERT_EQ(r2, 2.0f * r1);
    }
  }
}

TEST(Room, NanInputIsSilenceAndLargeInputsAreBounded) {
  Room reference(kRate), tested(kRate);
  reference.set_mix(1.0f);
  tested.set_mix(1.0f);
  test_support::WhiteNoise noise;
  for (int n = 0; n < 20000; ++n) {
    const float x = 1e6f * noise.next();
    float reference_in = x, tested_in = x;
    // The moduli 97, 101 and 103 scatter the substitutions. Where two of them match, the later
    // assignment wins for both rooms.
    if (n % 97 == 5) reference_in = 0.0f, tested_in = kNan;
    if (n % 101 == 7) reference_in = 1e6f, tested_in = std::numeric_limits<float>::infinity();
    if (n % 103 == 9) reference_in = -1e6f, tested_in = -3e9f;
    ASSERT_EQ(tested.process(tested_in), reference.process(reference_in)) << n;
  }
}

// Full-scale noise for seconds on end, at the longest reverb and the largest mix,
// and inputs of +-1e6 or NaN: finite, no growth, and silence afterwards dies away.
TEST(Room, StaysBoundedUnderNoiseAndExtremeInputs) {
  const auto frames = static_cast<std::size_t>(test_support::noise_seconds() * kRate);
  struct Case {
    std::string name;
    float (*shape)(std::size_t, float);
    double peak_limit;
    // 8 s is the longest reverb time the setters allow.
    float reverb = 8.0f, treble = 8.0f;
  };
  const std::vector<Case> cases = {
      {"0 dBFS white noise", [](std::size_t, float w) { return w; }, 100.0},
      {"0 dBFS white noise, treble ringing longer than bass", [](std::size_t, float w) { return w; }, 100.0, 0.1f,
       8.0f},
      {"+-1e6 square wave", [](std::size_t n, float) { return (n / 2000) % 2 ? 1e6f : -1e6f; }, 1e8},
      {"NaN", [](std::size_t, float) { return kNan; }, 1e-30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Room room(kRate);
    // Mix 2 is the largest gain the setter allows.
    room.set_mix(2.0f);
    room.set_reverb_seconds(c.reverb);
    room.set_treble_reverb_seconds(c.treble);
    test_support::WhiteNoise noise;
    const auto report = test_support::drive(
        frames, [&](std::size_t n) { return c.shape(n, noise.next()); },
        [&](float x) { return room.process(x).first; });
    EXPECT_TRUE(report.finite);
    EXPECT_LT(report.peak, c.peak_limit);
    EXPECT_LE(report.last_quarter_rms, 1.2 * report.third_quarter_rms);
  }
}

}  // namespace
}  // namespace velmora::core
