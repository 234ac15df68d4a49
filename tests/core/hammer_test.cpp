/*
 * Tests the per-key hammer parameters from hammer_for_frequency, the velocity-to-speed curve of
 * strike_mps_for, the clamping done by sanitize_hammer, the sample-rate constants of
 * ContactSolver::create and the per-sample contact of HammerJunction. The runtime path goes from a
 * config to ContactSolver::create(config, rate), then HammerJunction::strike(speed, max_steps),
 * then step(incoming, solver) once per sample while is_striking() holds. Each step returns an
 * injection into the string, which the energy tests turn back into a force by dividing by
 * injection_per_newton. contact_on_endless_string runs that loop against a silent string and
 * tallies energy, rebound and force for the physical checks.
 */
#include "core/hammer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace velmora::core {
namespace {

// Fed in place of a frequency, velocity, rate or string signal to check that NaN lands on a
// defined value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Equal-tempered frequency of a piano key index with key 0 at 27.5 Hz: key 12 gives 55 Hz, and key
// 87 gives 27.5 × 2^7.25 ≈ 4186 Hz, the C8 used below.
float key_frequency(int key_index) { return 27.5f * std::pow(2.0f, static_cast<float>(key_index) / 12.0f); }

// Float fields must match to one part in a million of the wanted value, enough for values worked
// out in double and rounded once. hysteresis_seconds is compared exactly, since every hammer
// tested has it at 0.
void expect_hammer_near(const HammerConfig& got, const HammerConfig& want, const char* what) {
  EXPECT_NEAR(got.contact_exponent, want.contact_exponent, 1e-6f * want.contact_exponent) << what;
  EXPECT_NEAR(got.stiffness, want.stiffness, 1e-6f * want.stiffness) << what;
  EXPECT_NEAR(got.mass, want.mass, 1e-6f * want.mass) << what;
  EXPECT_NEAR(got.string_impedance, want.string_impedance, 1e-6f * want.string_impedance) << what;
  EXPECT_EQ(got.hysteresis_seconds, want.hysteresis_seconds) << what;
}

// Frequencies at or below A0, including 0, negative and NaN, must give the A0 hammer. C8 or above,
// including infinity, must give the C8 hammer, so nothing is extrapolated past the table ends.
TEST(HammerForFrequency, EndsOfTheKeyboard) {
  // A0 has one string, so stiffness 10^8.2 and mass 0.0105 stand undivided.
  const HammerConfig a0{2.2f, static_cast<float>(std::pow(10.0, 8.2)), 0.0105f, 13.708817f, 0.0f};
  for (float f : {27.5f, 20.0f, 1.0f, 0.0f, -5.0f, kNaN}) expect_hammer_near(hammer_for_frequency(f), a0, "A0 and below");
  // Key 87 has three strings, so its anchor stiffness and mass are divided by 3.
  const HammerConfig c8{3.2f, static_cast<float>(std::pow(10.0, 13.9) / 3.0), 0.0019f / 3.0f, 1.581248f, 0.0f};
  for (float f : {4186.009f, 5000.0f, 20000.0f, std::numeric_limits<float>::infinity()})
    expect_hammer_near(hammer_for_frequency(f), c8, "C8 and above");
}

TEST(HammerForFrequency, StringsOfAKeyShareTheHammer) {
  // Stiffness and mass are divided by the key's string count: 1 below index 12,
  // 2 from 12 to 29, 3 from 30.
  struct Case {
    int key;
    // log10 of the undivided stiffness, the undivided mass, and the key's string count.
    double log_stiffness, mass, divisor;
  };
  // Mass falls linearly from 0.0105 at key 0 to 0.00724 at key 45. At key 12 that is 0.0105 −
  // 12/45 × 0.00326 ≈ 0.009631 before the string-count division.
  const double mass_at_12 = 0.0105 + 12.0 / 45.0 * (0.00724 - 0.0105);
  const double mass_at_11 = 0.0105 + 11.0 / 45.0 * (0.00724 - 0.0105);
  const double mass_at_29 = 0.0105 + 29.0 / 45.0 * (0.00724 - 0.0105);
  const double mass_at_30 = 0.0105 + 30.0 / 45.0 * (0.00724 - 0.0105);
  // Keys 11/12 and 29/30 straddle the one-to-two and two-to-three string boundaries. log10
  // stiffness runs from 8.2 at key 0 to 9.1 at key 24, then 0.3 more over the next eight keys, so
  // key 30 has 9.1 + 6/8 × 0.3 = 9.325.
  for (const Case c : {Case{11, 8.2 + 11.0 / 24.0 * 0.9, mass_at_11, 1.0}, Case{12, 8.65, mass_at_12, 2.0},
                       Case{29, 9.1 + 5.0 / 8.0 * 0.3, mass_at_29, 2.0}, Case{30, 9.325, mass_at_30, 3.0}}) {
    const HammerConfig h = hammer_for_frequency(key_frequency(c.key));
    // The tolerance is one part in a million of the value got.
    EXPECT_NEAR(h.stiffness, std::pow(10.0, c.log_stiffness) / c.divisor, 1e-6 * h.stiffness) << c.key;
    EXPECT_NEAR(h.mass, c.mass / c.divisor, 1e-6 * h.mass) << c.key;
    EXPECT_EQ(h.hysteresis_seconds, 0.0f);
  }
  // The nearest key wins: a quarter tone above key 12 is still key 12.
  expect_hammer_near(hammer_for_frequency(key_frequency(12) * std::pow(2.0f, 0.45f / 12.0f)),
                     hammer_for_frequency(key_frequency(12)), "nearest key");
  // Exponent and impedance interpolate between anchors (key 7 is an impedance anchor).
  EXPECT_NEAR(hammer_for_frequency(key_frequency(7)).string_impedance, std::pow(10.0, 0.978), 1e-5);
  // The contact exponent at key 43 must come out at 2.6 within 1e-6.
  EXPECT_NEAR(hammer_for_frequency(key_frequency(43)).contact_exponent, 2.6f, 1e-6f);
}

TEST(HammerForFrequency, InterpolatesBetweenTheAnchors) {
  // Values of keys between anchors, worked out separately from the anchor table
  // (stiffness and mass already divided by the key's string count).
  struct Case {
    int key;
    HammerConfig want;
  };
  for (const Case c : {Case{5, {2.2465117f, 244061904.0f, 0.010137778f, 10.554279f, 0.0f}},
                       Case{20, {2.3860464f, 445625472.0f, 0.0045255558f, 3.5277679f, 0.0f}},
                       Case{40, {2.5720930f, 927519808.0f, 0.0025340740f, 2.2698648f, 0.0f}},
                       Case{55, {2.7636364f, 4196418048.0f, 0.0019895239f, 2.0426784f, 0.0f}},
                       Case{70, {2.9681818f, 640047316992.0f, 0.0013538095f, 1.7596110f, 0.0f}},
                       Case{80, {3.1045454f, 6549559312384.0f, 0.00093f, 1.6484786f, 0.0f}}}) {
    expect_hammer_near(hammer_for_frequency(key_frequency(c.key)), c.want, "between anchors");
  }
}

// Across all 88 keys, each key is compared with the one below: the contact exponent may only rise
// or stay, and the string impedance may only fall or stay. Stiffness and mass are left out,
// because the string-count division makes both drop at key 12. For example, stiffness goes from
// 10^8.6125 ≈ 4.1e8 to 10^8.65 / 2 ≈ 2.2e8.
TEST(HammerForFrequency, HammersHardenAndLightenUpTheKeyboard) {
  HammerConfig previous = hammer_for_frequency(key_frequency(0));
  for (int key = 1; key < 88; ++key) {
    const HammerConfig h = hammer_for_frequency(key_frequency(key));
    EXPECT_GE(h.contact_exponent, previous.contact_exponent) << key;
    EXPECT_LE(h.string_impedance, previous.string_impedance) << key;
    EXPECT_EQ(sanitize_hammer(h), h) << key;  // every default lies in the accepted ranges
    previous = h;
  }
}

TEST(Hammer, StrikeSpeedFollowsVelocity) {
  EXPECT_FLOAT_EQ(strike_mps_for(2.0f), 4.7f);
  EXPECT_FLOAT_EQ(strike_mps_for(1.0f), 4.7f);
  EXPECT_EQ(strike_mps_for(0.0f), 0.0f);
  EXPECT_EQ(strike_mps_for(-1.0f), 0.0f);
  EXPECT_EQ(strike_mps_for(kNaN), 0.0f);
  EXPECT_FLOAT_EQ(strike_mps_for(0.5f), std::pow(0.5f, 1.25f) * 4.7f);
}

// The expected results give each field's range: exponent 1 to 8, stiffness 1e6 to 1e14, mass 1e-4
// to 0.1, impedance 0.1 to 1000 and hysteresis 0 to 0.001 s. An all-NaN config comes out as the
// all-low one.
TEST(Hammer, SanitizeClampsEveryFieldAndSendsNanLow) {
  const HammerConfig low = sanitize_hammer({0.0f, 1.0f, 0.0f, 0.0f, -1.0f});
  EXPECT_EQ(low, (HammerConfig{1.0f, 1e6f, 1e-4f, 0.1f, 0.0f}));
  const HammerConfig high = sanitize_hammer({9.0f, 1e15f, 1.0f, 5000.0f, 0.1f});
  EXPECT_EQ(high, (HammerConfig{8.0f, 1e14f, 0.1f, 1000.0f, 0.001f}));
  const HammerConfig nan = sanitize_hammer({kNaN, kNaN, kNaN, kNaN, kNaN});
  EXPECT_EQ(nan, low);
}

// With Z = 4 and m = 0.008, the divisor 0.016 equals 2m and the gain 0.125 equals 1/(2Z). memory
// is tau/T = 2e-5 × 48000 = 0.96; it is added to 1 in the stiffness gain and stands alone in the
// memory gain. max_steps is 30 ms at 48 kHz, 1440 samples, plus one.
TEST(ContactSolver, ConstantsAtOneSampleRate) {
  const HammerConfig config{2.5f, 4e9f, 0.008f, 4.0f, 2e-5f};
  const ContactSolver s = ContactSolver::create(config, 48000.0f);
  const double t = 1.0 / 48000.0;
  const double c = t / 16.0 + t * t / 0.032;
  const double memory = 2e-5 / t;  // tau/T = 0.96
  EXPECT_EQ(s.exponent, 2.5f);
  EXPECT_NEAR(s.compliance, c, 1e-6 * c);
  EXPECT_NEAR(s.stiffness_gain, (1.0 + memory) * 4e9 * c, 1e-5 * s.stiffness_gain);
  EXPECT_NEAR(s.memory_gain, memory * 4e9 * c, 1e-5 * s.memory_gain);
  EXPECT_FLOAT_EQ(s.half_step_seconds, static_cast<float>(t / 2.0));
  EXPECT_FLOAT_EQ(s.speed_per_newton, static_cast<float>(t / 0.016));
  EXPECT_FLOAT_EQ(s.injection_per_newton, 0.125f);
  EXPECT_FLOAT_EQ(s.bridge_gain, 8.0f / 50.0f);
  EXPECT_EQ(s.max_steps, 1441u);
}

// Steps are 0.03 × rate + 1, so 44.1 kHz gives 1324 and 1 kHz gives 31. NaN, zero, 999 Hz, 20 MHz
// and infinity count as unusable and fall back to the 48 kHz count of 1441.
TEST(ContactSolver, ContactLastsAtMostThirtyMilliseconds) {
  struct Case {
    float rate;
    std::uint32_t steps;
  };
  for (const Case c : {Case{48000.0f, 1441}, Case{44100.0f, 1324}, Case{96000.0f, 2881}, Case{32000.0f, 961},
                       Case{1000.0f, 31}, Case{kNaN, 1441}, Case{0.0f, 1441}, Case{999.0f, 1441}, Case{2e7f, 1441},
                       Case{std::numeric_limits<float>::infinity(), 1441}}) {
    EXPECT_EQ(ContactSolver::create(HammerConfig{}, c.rate).max_steps, c.steps) << c.rate;
  }
  // An unusable rate gives exactly the constants of 48 kHz.
  const ContactSolver fallback = ContactSolver::create(HammerConfig{}, -3.0f);
  // The compliance must be bit-identical to the 48 kHz one, not merely close.
  EXPECT_EQ(fallback.compliance, ContactSolver::create(HammerConfig{}, 48000.0f).compliance);
}

// The default hammers have no hysteresis, so memory_gain is 0 and the felt memory must stay
// exactly 0 through a whole strike against a silent string.
TEST(ContactSolver, NoHysteresisMeansNoFeltMemory) {
  const ContactSolver s = ContactSolver::create(hammer_for_frequency(440.0f), 48000.0f);
  EXPECT_EQ(s.memory_gain, 0.0f);
  HammerJunction j;
  j.strike(3.0f, s.max_steps);
  while (j.is_striking()) {
    j.step(0.0f, s);
    EXPECT_EQ(j.felt_memory, 0.0f);
  }
}

// strike clears compression, force and felt memory even when the new speed is 0, which leaves the
// hammer idle. A speed above 4.7 m/s is capped, the closing rate starts equal to the velocity, and
// NaN counts as no strike.
TEST(HammerJunction, StrikeRestartsTheHammer) {
  HammerJunction j;
  j.compression = 0.01f;
  j.force = 3.0f;
  j.felt_memory = 1.0f;
  j.strike(0.0f, 1441);
  EXPECT_FALSE(j.is_striking());
  EXPECT_EQ(j.force, 0.0f);
  EXPECT_EQ(j.compression, 0.0f);
  EXPECT_EQ(j.felt_memory, 0.0f);
  j.strike(9.0f, 1441);  // speeds above the fastest strike are capped
  EXPECT_EQ(j.velocity, 4.7f);
  EXPECT_EQ(j.closing_rate, 4.7f);
  EXPECT_EQ(j.steps_left, 1441u);
  j.strike(kNaN, 1441);
  EXPECT_FALSE(j.is_striking());
  EXPECT_EQ(j.velocity, 0.0f);
}

// The hammer against a string that returns nothing to the strike point (an endless
// string: the incoming wave is 0). Its energy ends up in the string and in the
// hammer's rebound.
struct FreeContact {
  // Step calls made, including the one after which is_striking() turned false.
  int steps = 0;               // until the hammer counts as gone
  // Steps whose recovered force was positive, that is, the length of the actual contact.
  int pressing = 0;            // steps with a contact force
  double string_energy = 0.0;  // J, sum of F^2/(2Z) T
  // Negative for a hammer moving away from the string, as the tests below require.
  double rebound = 0.0;        // hammer velocity after the felt let go
  // Largest recovered force over the strike, in newtons.
  double peak_force = 0.0;
};

// Strikes at the given speed and steps with an incoming wave of 0 until the junction lets go.
// Everything the hammer gives the string therefore leaves at once and can simply be summed.
FreeContact contact_on_endless_string(const HammerConfig& config, float speed, float rate = 48000.0f) {
  const ContactSolver s = ContactSolver::create(config, rate);
  HammerJunction j;
  j.strike(speed, s.max_steps);
  FreeContact result;
  while (j.is_striking()) {
    const float before = j.velocity;
    const float injection = j.step(0.0f, s);
    const double force = injection / s.injection_per_newton;
    result.string_energy += force * force / (2.0 * config.string_impedance) / rate;
    result.peak_force = std::max(result.peak_force, force);
    if (force > 0.0) ++result.pressing;
    // On the step that ends the strike, the velocity read before that step is kept instead of
    // j.velocity after it.
    result.rebound = j.is_striking() ? j.velocity : before;
    ++result.steps;
  }
  return result;
}

// Without hysteresis, the kinetic energy ½mv² before the strike must equal the rebound's kinetic
// energy plus the energy sent into the string, within 1.5%. This is checked for soft and
// full-speed strikes across the keyboard, and the felt must let go before max_steps.
TEST(HammerJunction, ContactEndsAndConservesEnergyWithoutHysteresis) {
  for (const int key : {0, 30, 48, 70, 87}) {
    const HammerConfig h = hammer_for_frequency(key_frequency(key));
    const ContactSolver s = ContactSolver::create(h, 48000.0f);
    for (const float speed : {0.3f, 4.7f}) {
      const FreeContact c = contact_on_endless_string(h, speed);
      EXPECT_GT(c.steps, 1) << key;
      EXPECT_LT(c.steps, static_cast<int>(s.max_steps)) << key << ": the hammer must leave on its own";
      EXPECT_LT(c.rebound, 0.0) << key;
      const double before = 0.5 * h.mass * speed * speed;
      const double after = 0.5 * h.mass * c.rebound * c.rebound + c.string_energy;
      EXPECT_NEAR(after / before, 1.0, 0.015) << key << " at " << speed << " m/s";
    }
  }
}

// Key 36 (220 Hz) with 0.1 ms of felt memory must lose over 3% of its kinetic energy and rebound
// slower than the same hammer without memory.
TEST(HammerJunction, HysteresisDissipatesEnergy) {
  HammerConfig h = hammer_for_frequency(220.0f);
  const FreeContact elastic = contact_on_endless_string(h, 2.0f);
  h.hysteresis_seconds = 1e-4f;
  const ContactSolver s = ContactSolver::create(h, 48000.0f);
  EXPECT_GT(s.memory_gain, 0.0f);
  const FreeContact lossy = contact_on_endless_string(h, 2.0f);
  // 4.0 is the 2 m/s strike speed squared.
  const double before = 0.5 * h.mass * 4.0;
  const double after = 0.5 * h.mass * lossy.rebound * lossy.rebound + lossy.string_energy;
  EXPECT_LT(after, 0.97 * before);
  EXPECT_LT(std::abs(lossy.rebound), std::abs(elastic.rebound));
}

TEST(HammerJunction, HarderStrikesMakeShorterContacts) {
  // A felt whose force grows faster than its compression (p > 1) stiffens as it is
  // squeezed, so a faster hammer is turned round sooner and pushes harder.
  for (const int key : {0, 10, 40, 60}) {
    const HammerConfig h = hammer_for_frequency(key_frequency(key));
    const FreeContact soft = contact_on_endless_string(h, 0.2f);
    const FreeContact hard = contact_on_endless_string(h, 4.7f);
    // The 4.7 m/s strike, 23.5 times faster, must press for fewer steps and peak at more than ten
    // times the force.
    EXPECT_LT(hard.pressing, soft.pressing) << key;
    EXPECT_GT(hard.peak_force, 10.0 * soft.peak_force) << key;
  }
}

TEST(HammerJunction, ContactNeverOutlastsItsSteps) {
  // The string runs into the hammer ever faster (2e4 m/s^2), pressing the hammer
  // back so hard that the felt never lets go on its own.
  const ContactSolver s = ContactSolver::create(hammer_for_frequency(100.0f), 48000.0f);
  HammerJunction j;
  j.strike(1.0f, s.max_steps);
  std::uint32_t steps = 0;
  while (j.is_striking()) {
    // At step n the string comes in at −2e4 × n / 48000, about 0.42 m/s faster each step.
    j.step(-2e4f * static_cast<float>(steps) / 48000.0f, s);
    ++steps;
  }
  // The junction must stop exactly at max_steps, neither earlier nor later.
  EXPECT_EQ(steps, s.max_steps);
}

// A NaN or infinite incoming wave, arriving five steps into a contact, must end the strike and
// zero velocity, compression and force.
TEST(HammerJunction, NonFiniteStringSignalResetsTheHammer) {
  const ContactSolver s = ContactSolver::create(HammerConfig{}, 48000.0f);
  for (const float bad : {kNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    HammerJunction j;
    j.strike(3.0f, s.max_steps);
    for (int i = 0; i < 5; ++i) j.step(0.0f, s);
    const float injection = j.step(bad, s);
    EXPECT_FALSE(j.is_striking()) << bad;
    EXPECT_EQ(j.velocity, 0.0f);
    EXPECT_EQ(j.compression, 0.0f);
    EXPECT_EQ(j.force, 0.0f);
    // The returned injection may be NaN but never infinite.
    EXPECT_TRUE(std::isfinite(injection) || std::isnan(injection));
  }
}

// Gaussian string motion with a standard deviation of 2, from a fixed seed, at 44.1 kHz, for the
// lowest, a middle and the highest key. Throughout, the injection must stay finite, the force
// never negative and the compression within ±0.05.
TEST(HammerJunction, RandomStringMotionKeepsTheStateFinite) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 2.0f);
  for (const int key : {0, 44, 87}) {
    const HammerConfig h = hammer_for_frequency(key_frequency(key));
    const ContactSolver s = ContactSolver::create(h, 44100.0f);
    HammerJunction j;
    j.strike(4.7f, s.max_steps);
    while (j.is_striking()) {
      const float injection = j.step(noise(rng), s);
      ASSERT_TRUE(std::isfinite(injection));
      ASSERT_GE(j.force, 0.0f);  // felt only pushes
      ASSERT_LE(j.compression, 0.05f);
      ASSERT_GE(j.compression, -0.05f);
    }
  }
}

}  // namespace
}  // namespace velmora::core
