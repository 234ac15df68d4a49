/*
 * Checks the stereo body reverberator that BoardBody builds for each sample rate. It holds a left
 * and a right DiffuseField, each made of AbsorbingLine delay lines whose lengths, DC gains and
 * treble poles are compared with the fdn helpers. process takes a left and a right sample and
 * returns a pair. The tests feed impulses, noise and out-of-range values through it and measure
 * energy, decay times, channel correlation and boundedness with the board_measure helpers. Copies
 * of one body serve as identical twins, so clamped and unclamped inputs can be compared sample for
 * sample.
 */
#include "core/body.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "core/board_measure.hpp"

namespace velmora::core {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Per-line lengths in milliseconds for the left and right fields; the length test converts them as
// ms * 0.001 * rate samples. At 48 kHz the first left entry is 118.56 samples, so the odd length
// within one sample must be 119.
constexpr std::array<float, 8> kLeftMs{2.47f, 2.99f, 4.03f, 4.81f, 5.59f, 6.89f, 7.93f, 8.97f};
constexpr std::array<float, 8> kRightMs{2.6f, 2.86f, 4.16f, 4.68f, 5.85f, 6.63f, 8.19f, 8.71f};

// Puts a unit impulse into both channels at sample 0 and zeros after it, for seconds * rate
// samples, and collects each channel's output.
std::pair<std::vector<float>, std::vector<float>> impulse_response(BoardBody& body, double seconds, double rate) {
  std::vector<float> left(static_cast<std::size_t>(seconds * rate)), right(left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    const float x = i == 0 ? 1.0f : 0.0f;
    std::tie(left[i], right[i]) = body.process(x, x);
  }
  return {left, right};
}

TEST(DiffuseField, LinesAreOddAndAbsorbForTheirLength) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(rate);
    const BoardBody body = BoardBody::create(static_cast<float>(rate));
    // The treble reference is 24 kHz, capped at Nyquist. At 44.1 kHz the angle exceeds pi and is
    // clamped, giving cos -1; at 96 kHz the angle is pi/2, giving cos 0.
    const double cos_high = std::cos(std::min(2.0 * std::numbers::pi * 24000.0 / rate, std::numbers::pi));
    for (const auto& [field, ms] : {std::pair{&body.left(), kLeftMs}, std::pair{&body.right(), kRightMs}}) {
      for (std::size_t i = 0; i < kDiffuseLines; ++i) {
        const AbsorbingLine& line = field->line(i);
        const double b = ms[i] * 0.001 * rate;
        const double length = static_cast<double>(line.length());
        EXPECT_EQ(line.length() % 2, 1u);
        EXPECT_LE(std::fabs(length - b), 1.0);
        EXPECT_GE(line.max_delay(), line.length());
        // These are the per-pass gains for a 0.12 s decay and for a 0.018 s decay over this line's
        // length. The DC gain uses the first, and the pole is chosen so that the gain at the
        // treble frequency falls by the ratio h / u.
        const double u = fdn::decay_gain(length, 0.12, rate);
        const double h = fdn::decay_gain(length, 0.018, rate);
        EXPECT_FLOAT_EQ(line.dc_gain(), static_cast<float>(u));
        EXPECT_FLOAT_EQ(line.pole(), static_cast<float>(fdn::pole_for_gain_at(h / u, cos_high)));
      }
    }
  }
  // At 96 kHz the treble decay is set at 24 kHz (cos 0); at 48 kHz at Nyquist (cos -1).
  const BoardBody fast = BoardBody::create(96000.0f);
  const BoardBody slow = BoardBody::create(48000.0f);
  const AbsorbingLine& a = fast.left().line(0);
  const AbsorbingLine& b = slow.left().line(0);
  const double ua = fdn::decay_gain(static_cast<double>(a.length()), 0.12, 96000.0);
  const double ha = fdn::decay_gain(static_cast<double>(a.length()), 0.018, 96000.0);
  EXPECT_FLOAT_EQ(a.pole(), static_cast<float>(fdn::pole_for_gain_at(ha / ua, 0.0)));
  const double ub = fdn::decay_gain(static_cast<double>(b.length()), 0.12, 48000.0);
  const double hb = fdn::decay_gain(static_cast<double>(b.length()), 0.018, 48000.0);
  EXPECT_FLOAT_EQ(b.pole(), static_cast<float>(fdn::pole_for_gain_at(hb / ub, -1.0)));
}

TEST(DiffuseField, ImpulseResponseHasUnitEnergyPer48000Samples) {
  for (double rate : {22050.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(rate);
    BoardBody body = BoardBody::create(static_cast<float>(rate));
    const auto [left, right] = impulse_response(body, 0.25, rate);
    for (const auto* ch : {&left, &right}) {
      double energy = 0.0;
      for (float y : *ch) energy += static_cast<double>(y) * y;
      // Scaling by rate / 48000 makes the check independent of rate: at 96 kHz the summed energy
      // should be about 0.5, and at 22.05 kHz about 2.18.
      EXPECT_NEAR(rate * energy / 48000.0, 1.0, 1e-3);
    }
  }
}

// A treble decay of 0.018 s lasts only two to seven passes through the lines, so over
// the first tens of decibels the response falls in uneven steps as the lines' first
// echoes arrive. The decay curve is therefore fitted over 110 dB, where those steps
// average out.
TEST(BoardBody, DecaysInPointOneTwoSecondsLowAndPointZeroOneEightHigh) {
  const struct {
    float rate;
    double high_hz;
  } cases[] = {{44100.0f, 22050.0}, {48000.0f, 24000.0}, {96000.0f, 24000.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    BoardBody body = BoardBody::create(c.rate);
    const auto [left, right] = impulse_response(body, 0.6, c.rate);
    for (const auto* ch : {&left, &right}) {
      SCOPED_TRACE(ch == &left ? "left" : "right");
      // The band at 0 Hz is checked twice, once with the default fit limits and once with -10 to
      // -120 dB. The treble band at high_hz must decay in 0.018 s within 10 percent; high_hz is
      // Nyquist at 44.1 and 48 kHz but 24 kHz at 96 kHz.
      EXPECT_NEAR(testing::band_t60_of(*ch, c.rate, 0.0, 200.0), 0.12, 0.012);
      EXPECT_NEAR(testing::band_t60_of(*ch, c.rate, 0.0, 200.0, -10.0, -120.0), 0.12, 0.012);
      EXPECT_NEAR(testing::band_t60_of(*ch, c.rate, c.high_hz, 1500.0, -10.0, -120.0), 0.018, 0.0018);
    }
  }
}

TEST(BoardBody, ChannelsAreDifferentFields) {
  BoardBody body = BoardBody::create(48000.0f);
  const auto [left, right] = impulse_response(body, 0.2, 48000.0);
  double lr = 0.0, ll = 0.0, rr = 0.0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    lr += static_cast<double>(left[i]) * right[i];
    ll += static_cast<double>(left[i]) * left[i];
    rr += static_cast<double>(right[i]) * right[i];
  }
  // This is the normalised cross-correlation of the two impulse responses; a value below 0.3 means
  // the left and right fields ring differently.
  EXPECT_LT(std::fabs(lr) / std::sqrt(ll * rr), 0.3);
}

TEST(BoardBody, RateIsClamped) {
  // Each rate must act exactly like its clamped rate: NaN, 10 Hz and negative rates like 1000 Hz,
  // and 2 MHz like 1 MHz.
  const struct { float rate, as; } cases[] = {{kNaN, 1000.0f}, {10.0f, 1000.0f}, {-48000.0f, 1000.0f}, {2e6f, 1e6f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    BoardBody a = BoardBody::create(c.rate);
    BoardBody b = BoardBody::create(c.as);
    for (int i = 0; i < 3000; ++i) {
      const float x = i % 997 == 0 ? 1.0f : 0.0f;
      // Impulses every 997 samples, with the opposite sign on the right, must give bit-identical
      // output pairs from both bodies.
      ASSERT_EQ(a.process(x, -x), b.process(x, -x)) << i;
    }
  }
}

TEST(BoardBody, InputIsClampedAndNanIsSilence) {
  BoardBody a = BoardBody::create(48000.0f);
  // The copy starts with the same state, so any difference in output can come only from the
  // inputs.
  BoardBody b = a;
  for (int i = 0; i < 5000; ++i) {
    const float x = i % 101 == 0 ? 0.7f : 0.0f;
    const int kind = (i / 7) % 4;
    const float odd[] = {kNaN, 5e9f, -5e9f, x};
    const float plain[] = {0.0f, 1e6f, -1e6f, x};
    // On every seventh sample, starting at i = 3, a's left input is replaced by NaN, +5e9, -5e9 or
    // x in turn, while b gets 0, +1e6, -1e6 or x. So NaN must behave as silence and huge values as
    // ±1e6.
    ASSERT_EQ(a.process(i % 7 == 3 ? odd[kind] : x, x), b.process(i % 7 == 3 ? plain[kind] : x, x)) << i;
  }
  DiffuseField field = DiffuseField::create(48000.0f, kLeftMs, {1, 1, 1, 1, 1, 1, 1, 1});
  // Two of every three inputs are NaN. The output must still stay finite, and clear must leave the
  // field fully silent.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(std::isfinite(field.process(i % 3 ? kNaN : 1.0f)));
  field.clear();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(field.process(0.0f), 0.0f);
}

TEST(BoardBody, StaysBoundedUnderNoiseAndHugeInputs) {
  const double rate = 48000.0;
  BoardBody body = BoardBody::create(static_cast<float>(rate));
  testing::WhiteNoise noise_l(1), noise_r(2);
  std::vector<float> left(static_cast<std::size_t>(testing::endurance_seconds(10.0) * rate)), right(left.size());
  for (std::size_t i = 0; i < left.size(); ++i) std::tie(left[i], right[i]) = body.process(noise_l(), noise_r());
  const std::size_t half = static_cast<std::size_t>(rate) / 2;
  for (const auto* ch : {&left, &right}) {
    ASSERT_TRUE(testing::all_finite(*ch));
    // The RMS of the last half second must stay under twice the RMS from 0.1 s to 0.5 s, so the
    // response does not build up under steady noise.
    EXPECT_LT(testing::rms(*ch, ch->size() - half, ch->size()), 2.0 * testing::rms(*ch, half / 5, half));
    EXPECT_LT(testing::peak(*ch), 100.0f);
  }

  for (float level : {1e6f, -1e6f, kNaN}) {
    SCOPED_TRACE(level);
    BoardBody big = BoardBody::create(static_cast<float>(rate));
    std::vector<float> hit(48000), tail(48000);
    // The right input is level throughout, while the left alternates between level and 1e6.
    for (std::size_t i = 0; i < hit.size(); ++i) hit[i] = big.process((i & 1) ? level : 1e6f, level).first;
    for (float& y : tail) y = big.process(0.0f, 0.0f).first;
    EXPECT_TRUE(testing::all_finite(hit));
    EXPECT_TRUE(testing::all_finite(tail));
    EXPECT_LT(testing::peak(hit), 1e6f * 100.0f);
    const std::vector<float> late(tail.end() - 12000, tail.end());
    // The last 12000 samples of the silent tail, 0.25 s at 48 kHz, must be more than 60 dB below
    // the hit's peak, so the body rings down after huge or NaN input.
    EXPECT_LT(testing::peak(late), 1e-3f * testing::peak(hit));
  }
}

}  // namespace
}  // namespace velmora::core
