/*
 * Checks that KeyOutputLanes::process, handling several keys at once, writes into each key's
 * buffer exactly the bits that per-sample processing gives. That processing runs PhantomPartials,
 * then DuplexResonance, then the key's level, then an optional linear fade. The filter states left
 * behind must match too, over two consecutive calls and three block lengths. Refused input must
 * leave the buffers untouched.
 */
#include "core/key_output_lanes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/limits.hpp"
#include "core/math.hpp"
#include "support/same_bits.hpp"

namespace velmora::core {
namespace {

constexpr float kRate = 48000.0f;

// One key's settings: level scales the output, and fading applies a linear fade to zero over the
// block.
struct Case {
  float phantom_gain;
  float duplex_gain;  // 0: the duplex passes its input through and keeps its (ringing) state
  float fundamental;
  float level;
  bool fading;
};

// A signal with everything the chain treats apart: ordinary values, values beyond the
// phantom clamp on both sides, a NaN, an infinity, zeros of both signs and denormals.
std::vector<float> signal_for(std::size_t key, std::size_t frames) {
  std::vector<float> x(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // A different sine per key, 0.6 in amplitude, so that no two lanes carry the same data.
    x[i] = 0.6f * std::sin(0.013f * static_cast<float>((key + 3) * (i + 1)));
  }
  x[5] = 7.0f;
  x[6] = -9.0f;
  // The NaN moves between frames 7, 8 and 9 with the key, so different lanes hold it at different
  // frames.
  x[7 + key % 3] = std::numeric_limits<float>::quiet_NaN();
  x[11] = std::numeric_limits<float>::infinity();
  x[12] = -0.0f;
  x[13] = 1e-39f;
  return x;
}

TEST(KeyOutputLanes, LanesShapeBitForBitWhatEachKeyShapesAlone) {
  const std::array<Case, 7> cases{{
      {0.1f, 0.3f, 110.0f, 1.0f, false},
      {0.0f, 0.3f, 220.0f, 0.7f, true},
      {0.25f, 0.0f, 440.0f, 1.2f, false},
      {0.15f, 0.5f, 880.0f, 0.5f, true},
      {0.05f, 0.2f, 55.0f, 0.9f, false},
      {0.2f, 0.0f, 1760.0f, 1.0f, true},
      {0.1f, 0.4f, 3520.0f, 0.3f, false},
  }};
  // The per-key reference and the lanes both run under this one object, so the denormal sample
  // meets the same floating-point mode in each.
  ScopedFlushDenormals flush;
  // Three blocks, the last one short (its fade reaches 0 on its own last frame).
  for (std::size_t frames : {kBlockFrames, kBlockFrames, std::size_t{100}}) {
    SCOPED_TRACE(frames);
    std::vector<PhantomPartials> phantoms_alone, phantoms_lanes;
    std::vector<DuplexResonance> duplexes_alone, duplexes_lanes;
    for (const Case& c : cases) {
      phantoms_alone.emplace_back(c.phantom_gain, kRate);
      // Rung first, so that a duplex turned off holds a state it must keep.
      DuplexResonance& duplex = duplexes_alone.emplace_back(DuplexTuning{2.0f, 1e-4f}, c.fundamental, 0.3f, kRate);
      for (int i = 0; i < 16; ++i) duplex.process(i == 0 ? 1.0f : 0.0f);
      duplex.set_gain(c.duplex_gain);
    }
    // Copies, so the lanes start from exactly the states the reference starts from.
    phantoms_lanes = phantoms_alone;
    duplexes_lanes = duplexes_alone;
    // The second round reuses the states left by the first, so state not carried over between
    // calls would show.
    for (int round = 0; round < 2; ++round) {
      std::vector<std::vector<float>> alone(cases.size()), in_lanes(cases.size());
      std::vector<KeyOutput> keys;
      for (std::size_t k = 0; k < cases.size(); ++k) {
        alone[k] = in_lanes[k] = signal_for(k + 10 * static_cast<std::size_t>(round), kBlockFrames);
        const float span = static_cast<float>(frames);
        for (std::size_t i = 0; i < frames; ++i) {
          float y = duplexes_alone[k].process(phantoms_alone[k].process(alone[k][i])) * cases[k].level;
          // Frame i is scaled by 1 − (i + 1)/frames: with 100 frames, frame 0 keeps 0.99 and frame
          // 99 gets exactly 0.
          if (cases[k].fading) y = y * (1.0f - static_cast<float>(i + 1) / span);
          alone[k][i] = y;
        }
        // The lanes process in_lanes in place and update the copied phantom and duplex objects.
        keys.push_back({&phantoms_lanes[k], &duplexes_lanes[k], in_lanes[k].data(), cases[k].level, cases[k].fading});
      }
      ASSERT_TRUE(KeyOutputLanes::process(keys, frames));
      for (std::size_t k = 0; k < cases.size(); ++k) {
        // nullopt means every float matched bit for bit.
        EXPECT_EQ(test_support::first_bit_difference(in_lanes[k], alone[k]), std::nullopt) << "key " << k;
        EXPECT_EQ(phantoms_lanes[k].dc_blocker().last_output, phantoms_alone[k].dc_blocker().last_output);
        EXPECT_EQ(duplexes_lanes[k].resonator().state1, duplexes_alone[k].resonator().state1) << "key " << k;
        EXPECT_EQ(duplexes_lanes[k].resonator().state2, duplexes_alone[k].resonator().state2) << "key " << k;
      }
    }
  }
}

// More than kLanes keys, or a key without its phantom or duplex, must make process return false
// without writing a sample.
TEST(KeyOutputLanes, RefusesMoreKeysThanLanesAndMissingParts) {
  PhantomPartials phantom(0.1f, kRate);
  DuplexResonance duplex(DuplexTuning{}, 220.0f, 0.3f, kRate);
  std::array<float, kBlockFrames> signal{};
  signal.fill(0.5f);
  const KeyOutput whole{&phantom, &duplex, signal.data(), 1.0f, false};
  const std::vector<KeyOutput> too_many(KeyOutputLanes::kLanes + 1, whole);
  EXPECT_FALSE(KeyOutputLanes::process(too_many, kBlockFrames));
  EXPECT_FALSE(KeyOutputLanes::process(std::vector<KeyOutput>{{nullptr, &duplex, signal.data(), 1.0f, false}}, 8));
  EXPECT_FALSE(KeyOutputLanes::process(std::vector<KeyOutput>{{&phantom, nullptr, signal.data(), 1.0f, false}}, 8));
  for (float v : signal) ASSERT_EQ(v, 0.5f) << "a refused call wrote";
}

}  // namespace
}  // namespace velmora::core
