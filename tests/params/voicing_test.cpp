/*
 * Tests voicing, which combines the other params modules into one KeyVoicing per key and then a
 * core::StringConfig. Register overrides supply bass, mid and treble anchors whose keys default to
 * MIDI 21, 69 and 108; resolve_anchors turns them into MIDI numbers and frequencies.
 * interpolate_two_segments spreads per-anchor values linearly in log frequency across the two
 * segments between anchors. Decay targets feed loop_loss::solve_loop_losses, while inharmonicity,
 * strike position, hammer, felt offset and unison values are found per key. config_for_key adds
 * measured KeyDecay data when it is given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/hammer.hpp"
#include "params/inharmonicity.hpp"
#include "params/level.hpp"
#include "params/scale.hpp"
#include "params/stretch.hpp"
#include "params/voicing.hpp"

namespace velmora::params {
namespace {

constexpr float kRate = 48000.0f;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

PianoKey key(int midi) { return *PianoKey::from_midi(midi); }

// Voices keys 21..108 in order, so the entry for a key is at midi - 21.
std::vector<KeyVoicing> voice_all(const RegisterOverrides& registers, float rate = kRate) {
  std::vector<KeyVoicing> keys;
  for (int midi = 21; midi <= 108; ++midi) {
    keys.push_back(voicing_for_key_with_registers(key(midi), registers, Tuning{}, rate));
  }
  return keys;
}

// One voicing of the whole keyboard with no overrides, shared by the tests.
const std::vector<KeyVoicing>& plain_keyboard() {
  // This is a function-local static, built once on first use at 48 kHz and shared by every later
  // test.
  static const std::vector<KeyVoicing> keys = voice_all(RegisterOverrides{});
  return keys;
}

TEST(Registers, AnchorsResolveToKeysOrTheirDefaults) {
  struct Case {
    std::optional<std::uint8_t> anchor_midi;
    Register which;
    std::uint8_t resolved;
  };
  // An anchor outside 21..108 falls back to its register's default (20 becomes 21 for bass; 0 and
  // 255 become 69 for mid; 109 becomes 108). Any key in range is accepted for any register, even
  // 21 for treble.
  const Case cases[] = {
      {std::nullopt, Register::Bass, 21}, {std::nullopt, Register::Mid, 69}, {std::nullopt, Register::Treble, 108},
      {40, Register::Bass, 40},           {60, Register::Mid, 60},           {100, Register::Treble, 100},
      {20, Register::Bass, 21},           {109, Register::Treble, 108},      {0, Register::Mid, 69},
      {255, Register::Mid, 69},           {21, Register::Treble, 21},
  };
  for (const Case& c : cases) {
    RegisterAnchorOverride anchor;
    anchor.anchor_midi = c.anchor_midi;
    // Cast to int so the stream prints the MIDI number, not a character.
    EXPECT_EQ(resolved_anchor_midi(anchor, c.which), c.resolved) << int(c.anchor_midi.value_or(0));
  }
}

TEST(Registers, InterpolationIsLinearInLogFrequencyAndClamped) {
  // 200 Hz is half way in log frequency between 100 and 400, so the value is half way from 1 to 3,
  // giving 2. Outside the span the end value holds, and a span of zero or less returns the first
  // value.
  EXPECT_DOUBLE_EQ(interpolate_log_frequency(200.0, 100.0, 1.0, 400.0, 3.0), 2.0);
  EXPECT_DOUBLE_EQ(interpolate_log_frequency(50.0, 100.0, 1.0, 400.0, 3.0), 1.0);
  EXPECT_DOUBLE_EQ(interpolate_log_frequency(800.0, 100.0, 1.0, 400.0, 3.0), 3.0);
  EXPECT_DOUBLE_EQ(interpolate_log_frequency(200.0, 400.0, 1.0, 100.0, 3.0), 1.0);  // span <= 0
  EXPECT_DOUBLE_EQ(interpolate_log_frequency(200.0, 100.0, 1.0, 100.0, 3.0), 1.0);

  const RegisterAnchors anchors = resolve_anchors(RegisterOverrides{}, Tuning{});
  EXPECT_EQ(anchors.midi, (std::array<std::uint8_t, 3>{21, 69, 108}));
  const std::array<double, 3> values = {-1.0, 1.0, 5.0};
  // 110 Hz is two octaves above 27.5 and two below 440, so it gets the mean of -1 and 1, which is
  // 0. The geometric mean of 440 Hz and the top anchor is half way up the second segment, giving
  // 3.
  EXPECT_DOUBLE_EQ(interpolate_two_segments(27.5, anchors, values), -1.0);
  EXPECT_NEAR(interpolate_two_segments(110.0, anchors, values), 0.0, 1e-12);  // half way A0..A4
  EXPECT_DOUBLE_EQ(interpolate_two_segments(440.0, anchors, values), 1.0);
  EXPECT_NEAR(interpolate_two_segments(std::sqrt(440.0 * anchors.frequency[2]), anchors, values), 3.0, 1e-12);
  EXPECT_DOUBLE_EQ(interpolate_two_segments(20000.0, anchors, values), 5.0);
}

TEST(Voicing, PlainVoicingIsTheVoicingWithoutOverrides) {
  for (int midi : {21, 50, 69, 108}) {
    // With no overrides, voicing_for_key must equal the register version exactly.
    EXPECT_EQ(voicing_for_key(key(midi), Tuning{}, kRate), plain_keyboard()[midi - 21]) << midi;
  }
}

TEST(Voicing, LossesComeFromTheDecayScale) {
  // Without overrides damping, sustain and zero mix are the loop fitted to the
  // built-in decay times at the key's own (unstretched) frequency.
  for (int midi : {21, 45, 69, 90, 108}) {
    const float f = key(midi).frequency(Tuning{}).get();
    const DecayTargets targets{f, scale::scale_seconds(DecayCurve::Fundamental, f, 440.0f),
                               scale::scale_seconds(DecayCurve::MidPartial, f, 440.0f),
                               scale::scale_seconds(DecayCurve::Brightness, f, 440.0f)};
    const LoopLosses loop = loop_loss::solve_loop_losses(targets, kRate);
    const KeyVoicing& v = plain_keyboard()[midi - 21];
    // Exact equality: the plain voicing must use the same fit on the unstretched frequency, not
    // the stretched one.
    EXPECT_EQ(v.damping, loop.pole) << midi;
    EXPECT_EQ(v.sustain, loop.sustain) << midi;
    EXPECT_EQ(v.zero_mix, loop.zero_mix) << midi;
    EXPECT_EQ(v.inharmonicity, inharmonicity::scale_inharmonicity(f, 440.0f)) << midi;
  }
}

TEST(Voicing, AnchorDampingPinsOnlyTheAnchorKey) {
  struct Case {
    const char* what;
    Register which;
    std::optional<std::uint8_t> anchor_midi;
    float damping;
    int pinned_midi;
    float pinned;
  };
  // Damping is pinned only at the anchor key, clamped to [0, 1] (1.5 becomes 1), with NaN giving
  // 0. Every other key must match the voicing made with the same anchor but no damping.
  const Case cases[] = {
      {"bass", Register::Bass, std::nullopt, 0.3f, 21, 0.3f},
      {"mid moved to C4", Register::Mid, 60, 0.5f, 60, 0.5f},
      {"treble above 1", Register::Treble, std::nullopt, 1.5f, 108, 1.0f},
      {"NaN pins to 0", Register::Bass, 33, kNan, 33, 0.0f},
  };
  for (const Case& c : cases) {
    RegisterOverrides registers;
    RegisterAnchorOverride& anchor =
        c.which == Register::Bass ? registers.bass : (c.which == Register::Mid ? registers.mid : registers.treble);
    anchor.anchor_midi = c.anchor_midi;
    // The unpinned voicing keeps the moved anchor, so any change from moving it is already in the
    // baseline and only the damping pin differs.
    const std::vector<KeyVoicing> unpinned = voice_all(registers);
    anchor.damping = c.damping;
    const std::vector<KeyVoicing> keys = voice_all(registers);
    for (int midi = 21; midi <= 108; ++midi) {
      KeyVoicing expected = unpinned[midi - 21];
      if (midi == c.pinned_midi) expected.damping = c.pinned;
      EXPECT_EQ(keys[midi - 21], expected) << c.what << ", key " << midi;
    }
  }
}

TEST(Voicing, AnchorDampingTriesBassThenMidThenTreble) {
  // All three anchors sit on MIDI 60. Bass has no damping at first, so mid's 0.2 wins over
  // treble's 0.7; once bass gets 0.1 it wins. MIDI 61 is not an anchor, so it gets no pin.
  RegisterOverrides registers;
  registers.bass.anchor_midi = 60;
  registers.mid.anchor_midi = 60;
  registers.mid.damping = 0.2f;
  registers.treble.anchor_midi = 60;
  registers.treble.damping = 0.7f;
  const RegisterAnchors anchors = resolve_anchors(registers, Tuning{});
  EXPECT_EQ(anchor_damping_pin(key(60), registers, anchors), 0.2f);
  registers.bass.damping = 0.1f;
  EXPECT_EQ(anchor_damping_pin(key(60), registers, anchors), 0.1f);
  EXPECT_EQ(anchor_damping_pin(key(61), registers, anchors), std::nullopt);
}

TEST(Voicing, DecayOverrideEqualToTheTableChangesNothing) {
  // Exact equality with the plain keyboard shows that an override equal to the table value changes
  // no key, down to the last bit.
  RegisterOverrides registers;
  registers.mid.decay_seconds = 4.7058825f;  // the table's fundamental at A4
  EXPECT_EQ(voice_all(registers), plain_keyboard());
}

TEST(Voicing, DecayOverridesBendTheFundamentalBetweenAnchors) {
  const Tuning tuning{};
  RegisterOverrides registers;
  registers.mid.decay_seconds = 2.0f * 4.7058825f;
  const RegisterAnchors anchors = resolve_anchors(registers, tuning);
  auto fundamental = [&](int midi) {
    return decay_targets_for(key(midi).frequency(tuning).get(), registers, anchors, tuning).fundamental;
  };
  auto table = [&](int midi) {
    return scale::scale_seconds(DecayCurve::Fundamental, key(midi).frequency(tuning).get(), 440.0f);
  };
  // Doubling the mid decay gives a factor of 2 at A4 and 1 at both ends, which have no overrides.
  // MIDI 45 lies half way between A0 and A4 in log frequency and gets sqrt(2), so the factor is
  // interpolated in log of the factor.
  EXPECT_NEAR(fundamental(69), 2.0f * table(69), 1e-5f);
  EXPECT_NEAR(fundamental(45), std::sqrt(2.0f) * table(45), 1e-5f);  // half way A0..A4
  EXPECT_NEAR(fundamental(21), table(21), 1e-5f);
  EXPECT_NEAR(fundamental(108), table(108), 1e-6f);

  // Only the fundamental's curve moves; the others stay.
  const DecayTargets t = decay_targets_for(440.0, registers, anchors, tuning);
  EXPECT_EQ(t.fundamental_hz, 440.0f);
  EXPECT_EQ(t.mid_partial, scale::scale_seconds(DecayCurve::MidPartial, 440.0f, 440.0f));
  EXPECT_EQ(t.brightness, scale::scale_seconds(DecayCurve::Brightness, 440.0f, 440.0f));

  // Overrides are clamped to 1 ms .. 1000 s.
  registers.mid.decay_seconds = 1e9f;
  // At 1e9 s the A4 fundamental stops at the 1000 s ceiling; at 0 s it rises to the 1 ms floor.
  EXPECT_NEAR(decay_targets_for(440.0, registers, anchors, tuning).fundamental, 1000.0f, 1e-2f);
  registers.mid.decay_seconds = 0.0f;
  EXPECT_NEAR(decay_targets_for(440.0, registers, anchors, tuning).fundamental, 0.001f, 1e-7f);

  // A longer target really gives a slower loop at A4.
  registers.mid.decay_seconds = 2.0f * 4.7058825f;
  const KeyVoicing longer = voicing_for_key_with_registers(key(69), registers, tuning, kRate);
  // A longer decay needs less loss per period, so sustain is closer to 1. Index 48 is A4.
  EXPECT_GT(longer.sustain, plain_keyboard()[48].sustain);
}

TEST(Voicing, InharmonicityOverridesAndCap) {
  const Tuning tuning{};
  RegisterOverrides registers;
  registers.treble.inharmonicity = 0.01f;
  const std::vector<KeyVoicing> keys = voice_all(registers);
  // Index 87 is MIDI 108, which is pinned to the treble override. Keys up to A4 keep their plain
  // B, since the treble segment starts at the mid anchor. Index 80 (MIDI 101) is pulled down
  // toward 0.01.
  EXPECT_NEAR(keys[87].inharmonicity, 0.01f, 1e-7f);
  for (int midi = 21; midi <= 69; ++midi) {
    EXPECT_EQ(keys[midi - 21].inharmonicity, plain_keyboard()[midi - 21].inharmonicity) << midi;
  }
  EXPECT_LT(keys[80].inharmonicity, plain_keyboard()[80].inharmonicity);

  // An override far above the cap is clamped to 0.05 and no key exceeds it.
  registers = RegisterOverrides{};
  registers.mid.inharmonicity = 10.0f;
  const RegisterAnchors anchors = resolve_anchors(registers, tuning);
  // An override of 10 is clamped to the 0.05 cap. The loop also checks that interpolation never
  // leaves [0, 0.05] for any key.
  EXPECT_FLOAT_EQ(inharmonicity_for(440.0, registers, anchors, tuning), 0.05f);
  for (int midi = 21; midi <= 108; ++midi) {
    const float b = inharmonicity_for(key(midi).frequency(tuning).get(), registers, anchors, tuning);
    EXPECT_GE(b, 0.0f) << midi;
    EXPECT_LE(b, 0.05f) << midi;
  }
  for (const KeyVoicing& v : plain_keyboard()) EXPECT_LE(v.inharmonicity, 0.05f);
}

TEST(Voicing, StrikePositionRunsFromBassToTrebleAnchor) {
  struct Case {
    int midi;
    float position;
  };
  // The strike position is linear in log frequency from 0.125 at the bass anchor to 0.1 at the
  // treble anchor. A4 is 48 of 87 semitones up, so 0.125 - 0.025·48/87 ≈ 0.11121. Beyond the
  // anchors the end values hold.
  for (const Case& c : {Case{21, 0.125f}, Case{69, 0.11120690f}, Case{108, 0.1f}}) {
    EXPECT_NEAR(plain_keyboard()[c.midi - 21].strike_position, c.position, 1e-7f) << c.midi;
  }
  RegisterOverrides registers;
  registers.bass.anchor_midi = 33;
  registers.treble.anchor_midi = 96;
  const RegisterAnchors anchors = resolve_anchors(registers, Tuning{});
  for (int midi : {21, 25, 33}) {
    EXPECT_EQ(strike_position_for(key(midi).frequency(Tuning{}).get(), anchors), 0.125f) << midi;
  }
  for (int midi : {96, 100, 108}) {
    EXPECT_NEAR(strike_position_for(key(midi).frequency(Tuning{}).get(), anchors), 0.1f, 1e-7f) << midi;
  }
  // Anchors in the wrong order leave every key at 0.125.
  registers.bass.anchor_midi = 100;
  registers.treble.anchor_midi = 40;
  // With the bass anchor above the treble anchor the span is not positive, so the first value,
  // 0.125, holds everywhere.
  const RegisterAnchors crossed = resolve_anchors(registers, Tuning{});
  EXPECT_EQ(strike_position_for(440.0, crossed), 0.125f);
}

TEST(Voicing, FeltOffsetIsAFixedHashPerKey) {
  struct Case {
    std::size_t index;
    float offset;
  };
  const Case cases[] = {{0, -0.98446973f}, {1, 0.24463918f}, {2, -0.94045081f}, {48, -0.84545699f}, {87, -0.86298772f}};
  // The offset depends only on the key index and must be the same on every run, and every index
  // gives a value in [-1, 1).
  for (const Case& c : cases) EXPECT_NEAR(felt_offset(c.index), c.offset, 1e-7f) << c.index;
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    EXPECT_GE(felt_offset(i), -1.0f);
    EXPECT_LT(felt_offset(i), 1.0f);
  }
}

TEST(Voicing, HammerStiffnessCarriesTheFeltUnevenness) {
  struct Case {
    const char* what;
    std::optional<float> unevenness;
    float u;
  };
  // The unevenness u defaults to 0.25 when absent, is clamped to [0, 0.5], and NaN gives 0.
  // Stiffness is scaled by 1 + u·offset, so with the default it stays within ±25% of the
  // frequency-based hammer.
  const Case cases[] = {{"absent", std::nullopt, 0.25f}, {"zero", 0.0f, 0.0f}, {"0.4", 0.4f, 0.4f},
                        {"above 0.5", 3.0f, 0.5f},       {"NaN", kNan, 0.0f}};
  for (const Case& c : cases) {
    RegisterOverrides registers;
    registers.hammer_unevenness = c.unevenness;
    for (int midi : {21, 33, 60, 69, 108}) {
      const float f = key(midi).frequency(Tuning{}).get();
      const KeyVoicing v = voicing_for_key_with_registers(key(midi), registers, Tuning{}, kRate);
      core::HammerConfig expected = core::hammer_for_frequency(f);
      expected.stiffness *= 1.0f + c.u * felt_offset(key(midi).key_index());
      EXPECT_EQ(v.hammer, expected) << c.what << ", key " << midi;
      // With u = 0 the hammer must equal core::hammer_for_frequency exactly, not merely be near
      // it.
      if (c.u == 0.0f) {
        EXPECT_EQ(v.hammer, core::hammer_for_frequency(f)) << c.what << ", key " << midi;
      }
    }
  }
}

TEST(Voicing, UnisonCountAndSpread) {
  struct Case {
    int midi;
    std::size_t count;
    float spread_cents;
  };
  // One string up to MIDI 32, two from 33 to 50, three from 51. Every spread must lie in [0, 1]
  // cents; a -1 entry means only that range is checked for that key.
  const Case cases[] = {{21, 1, 0.48441484f}, {32, 1, -1.0f},         {33, 2, -1.0f},         {50, 2, -1.0f},
                        {51, 3, -1.0f},       {60, 3, 0.24158064f},   {69, 3, 0.17157908f},   {100, 3, 0.15453698f},
                        {108, 3, 0.13791627f}};
  for (const Case& c : cases) {
    EXPECT_EQ(unison_count_for_key(key(c.midi)), c.count) << c.midi;
    const float spread = unison::unison_spread_cents_for_key(key(c.midi), Tuning{});
    EXPECT_GE(spread, 0.0f);
    EXPECT_LE(spread, 1.0f);
    if (c.spread_cents >= 0.0f) {
      EXPECT_NEAR(spread, c.spread_cents, 2e-6f) << c.midi;
    }
  }
}

TEST(Voicing, ConfigForKeyCarriesTheVoicing) {
  const Tuning tuning{};
  for (int midi : {21, 60, 108}) {
    // Without a KeyDecay, the config carries the voicing and the stretched frequency, no partial
    // or prompt loss, and a default Aftersound whose values are spelled out below.
    const core::StringConfig config = config_for_key(key(midi), tuning, kRate, std::nullopt);
    const KeyVoicing& v = plain_keyboard()[midi - 21];
    EXPECT_EQ(config.frequency, stretch::tuned_frequency(key(midi), tuning)) << midi;
    EXPECT_EQ(config.damping, v.damping);
    EXPECT_EQ(config.sustain, v.sustain);
    EXPECT_EQ(config.inharmonicity, v.inharmonicity);
    EXPECT_EQ(config.loop_zero_mix, v.zero_mix);
    EXPECT_EQ(config.strike_position, v.strike_position);
    EXPECT_EQ(config.hammer, v.hammer);
    EXPECT_EQ(config.partial_loss, core::PartialLoss::none());
    EXPECT_EQ(config.prompt_loss, core::PartialLoss::none());
    EXPECT_EQ(config.aftersound, core::Aftersound{});
    EXPECT_EQ(config.aftersound.load_spread, 1.0f);
    EXPECT_EQ(config.aftersound.polarisation_load, 0.2f);
    EXPECT_EQ(config.aftersound.polarisation_strike_share, 0.1f);
  }

  KeyDecay decay;
  decay.slow.rates_db_s = {1, 2, 3, 4, 5, 6, 7, 8};
  decay.prompt.rates_db_s = {10, 20, 30, 40, 50, 60, 70, 80};
  decay.aftersound.drops_db[0] = -12.0f;
  decay.aftersound.load_spread = 2.0f;
  // With measured data, the slow rates, prompt rates and aftersound replace the defaults, but the
  // fitted loop is unchanged. Index 39 is C4.
  const core::StringConfig measured = config_for_key(key(60), tuning, kRate, decay);
  EXPECT_EQ(measured.partial_loss, decay.slow);
  EXPECT_EQ(measured.prompt_loss, decay.prompt);
  EXPECT_EQ(measured.aftersound, decay.aftersound);
  EXPECT_EQ(measured.damping, plain_keyboard()[39].damping);
}

TEST(Voicing, WholeKeyboardIsFiniteAndInRange) {
  for (float rate : {44100.0f, 96000.0f}) {
    // The whole keyboard must stay finite and in range at 44.1 and 96 kHz too, not only at the 48
    // kHz of the cached keyboard.
    const std::vector<KeyVoicing> keys = voice_all(RegisterOverrides{}, rate);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const KeyVoicing& v = keys[i];
      EXPECT_GE(v.damping, 0.0f) << i;
      EXPECT_LT(v.damping, 1.0f) << i;
      EXPECT_GT(v.sustain, 0.0f) << i;
      EXPECT_LE(v.sustain, 1.0f) << i;
      EXPECT_GE(v.zero_mix, 0.0f) << i;
      EXPECT_LE(v.zero_mix, 0.5f) << i;
      EXPECT_TRUE(std::isfinite(v.hammer.stiffness)) << i;
    }
  }
}

}  // namespace
}  // namespace velmora::params
