#include "core/unison_lanes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "core/bridge.hpp"
#include "core/limits.hpp"
#include "core/math.hpp"
#include "core/unison_configs.hpp"
#include "support/same_bits.hpp"
#include "support/spectrum.hpp"

namespace velmora::core {
namespace {

constexpr float kRate = 48000.0f;
using test_configs::drained_config;
using test_configs::key_frequency;
using test_configs::plain_config;

// What sets a key apart from the plain drained key of its register.
enum class Shape {
  Plain,
  NoBoard,          // board load gain 0: the board is never run
  OneDamperSeated,  // string 1's damper stays down: it neither adds to the sums nor hears
  MixedDispersion,  // its strings' cascades differ in length
  NoLeak,           // every load 1: no aftersound leak
  OneString,        // a drained single string above the polarised keys
  Listener,         // dampers lifted but never struck
};

struct KeyCase {
  std::size_t key;
  Shape shape;
  float velocity;
};

UnisonGroup build(const KeyCase& c) {
  const float hz = key_frequency(c.key);
  const std::size_t count = c.shape == Shape::OneString ? 1 : unison_count_for_key_index(c.key);
  auto group = UnisonGroup::create(count, drained_config(hz, c.shape == Shape::NoLeak ? 0.0f : 1.0f), kRate, c.key);
  if (!group) throw std::runtime_error("the unison group could not be built");
  if (!group->has_drain()) throw std::runtime_error("the test's keys are drained");
  group->set_unison_spread(2.0f);
  switch (c.shape) {
    case Shape::NoBoard:
      group->set_board_load_gain(0.0f);
      break;
    case Shape::MixedDispersion:
      group->set_string_inharmonicity(0, 0.0f);
      group->set_string_inharmonicity(1, 3e-3f);
      break;
    default:
      break;
  }
  return std::move(*group);
}

// Every second key, each register's shapes among them; the trichords fill more than one
// lane group.
std::vector<KeyCase> key_cases() {
  std::vector<KeyCase> cases;
  for (std::size_t key = 0; key < kKeyCount; key += 2) {
    Shape shape = Shape::Plain;
    switch (key % 14) {
      case 2:
        shape = Shape::NoBoard;
        break;
      case 4:
        shape = key >= unison::kFirstTrichordKeyIndex ? Shape::OneDamperSeated : Shape::Plain;
        break;
      case 6:
        shape = Shape::MixedDispersion;
        break;
      case 8:
        shape = Shape::NoLeak;
        break;
      case 10:
        shape = key >= unison::kFirstUnpolarisedKeyIndex ? Shape::OneString : Shape::Plain;
        break;
      case 12:
        shape = Shape::Listener;
        break;
      default:
        break;
    }
    cases.push_back({key, shape, 0.3f + 0.6f * static_cast<float>(key % 5) / 4.0f});
  }
  return cases;
}

struct Played {
  std::vector<std::vector<float>> out;       // per key
  std::vector<std::vector<float>> envelope;  // per key, after each block
  std::size_t lane_blocks = 0;               // key-blocks that ran in lanes
};

// Plays the keys together on one bridge for `blocks` blocks: struck in block 0, key
// `restruck` struck again in block 20, every damper of key `damped` seated from block 12
// to block 28. With `lanes`, every key that fits runs in lanes.
Played play(std::vector<UnisonGroup>& groups, const std::vector<KeyCase>& cases, std::size_t blocks, bool lanes,
            std::size_t damped, std::size_t restruck) {
  ScopedFlushDenormals flush;
  BridgeBus bus = BridgeBus::with_capacity();
  std::vector<BridgeTap> taps(groups.size());
  Played played;
  played.out.resize(groups.size());
  played.envelope.resize(groups.size());
  std::vector<std::array<float, kBlockFrames>> block_out(groups.size());
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      UnisonGroup& group = groups[g];
      const KeyCase& c = cases[g];
      if (b == 0 && c.shape == Shape::Listener) group.set_damper_pressure(0.0f);
      if ((b == 0 && c.shape != Shape::Listener) || (b == 20 && g == restruck)) group.pluck(c.velocity);
      if (b == 0 && c.shape == Shape::OneDamperSeated) group.string(1)->set_damper_pressure(1.0f);
      if (g == damped && b == 12) group.set_damper_pressure(1.0f);
      if (g == damped && b == 28) group.set_damper_pressure(0.0f);
    }
    bus.begin_block();
    for (std::size_t g = 0; g < groups.size(); ++g) bus.open_tap(taps[g], cases[g].key);
    std::array<std::vector<LaneKey>, kMaxStringsPerKey + 1> waiting;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      UnisonGroup& group = groups[g];
      if (lanes && UnisonLanes::fits(group)) {
        auto& batch = waiting[group.count()];
        batch.push_back(LaneKey{.group = &group, .tap = &taps[g], .out = block_out[g].data()});
        if (batch.size() == UnisonLanes::kLanes) {
          EXPECT_TRUE(UnisonLanes::process(batch, kBlockFrames));
          played.lane_blocks += batch.size();
          batch.clear();
        }
        continue;
      }
      for (std::size_t s = 0; s < kBlockFrames; ++s) block_out[g][s] = group.process_with_tap(taps[g], s);
    }
    for (auto& batch : waiting) {
      if (batch.empty()) continue;
      EXPECT_TRUE(UnisonLanes::process(batch, kBlockFrames));
      played.lane_blocks += batch.size();
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
      bus.close_tap(taps[g], cases[g].key);
      played.out[g].insert(played.out[g].end(), block_out[g].begin(), block_out[g].end());
      played.envelope[g].push_back(groups[g].envelope());
    }
  }
  return played;
}

TEST(UnisonLanes, KeysInLanesRenderBitForBitWhatTheyRenderAlone) {
  const std::vector<KeyCase> cases = key_cases();
  std::vector<UnisonGroup> built;
  for (const KeyCase& c : cases) built.push_back(build(c));
  // A trichord damped mid-way and lifted again, a two-string key struck again.
  const std::size_t damped = 20;    // key 40
  const std::size_t restruck = 10;  // key 20
  constexpr std::size_t kBlocks = 40;

  std::vector<UnisonGroup> scalar_groups = built;
  std::vector<UnisonGroup> lane_groups = built;
  const Played scalar = play(scalar_groups, cases, kBlocks, false, damped, restruck);
  const Played lanes = play(lane_groups, cases, kBlocks, true, damped, restruck);
  // Most key-blocks ran in lanes; the struck ones ran alone while their hammers were on.
  EXPECT_GT(lanes.lane_blocks, cases.size() * kBlocks / 2);
  EXPECT_LT(lanes.lane_blocks, cases.size() * kBlocks);

  for (std::size_t g = 0; g < cases.size(); ++g) {
    SCOPED_TRACE(testing::Message() << "key " << cases[g].key << ", shape " << static_cast<int>(cases[g].shape));
    EXPECT_GT(test_support::rms(scalar.out[g]), 0.0);
    EXPECT_EQ(test_support::first_bit_difference(lanes.out[g], scalar.out[g]), std::nullopt);
    EXPECT_EQ(test_support::first_bit_difference(lanes.envelope[g], scalar.envelope[g]), std::nullopt);
  }
}

TEST(UnisonLanes, RefusesWhatItCannotRunExactly) {
  auto plain = UnisonGroup::create(3, plain_config(220.0f), kRate, 36);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(UnisonLanes::fits(*plain)) << "no drain";

  UnisonGroup trichord = build({36, Shape::Plain, 0.5f});
  EXPECT_TRUE(UnisonLanes::fits(trichord));
  UnisonGroup struck = trichord;
  struck.pluck(0.5f);
  EXPECT_FALSE(UnisonLanes::fits(struck)) << "hammer on the strings";

  UnisonGroup pair = build({20, Shape::Plain, 0.5f});
  BridgeTap tap;
  std::array<float, kBlockFrames> out{};
  out.fill(7.0f);
  const LaneKey three{.group = &trichord, .tap = &tap, .out = out.data()};
  const LaneKey two{.group = &pair, .tap = &tap, .out = out.data()};
  const LaneKey hit{.group = &struck, .tap = &tap, .out = out.data()};
  const std::vector<LaneKey> mixed{three, two};
  const std::vector<LaneKey> too_many(UnisonLanes::kLanes + 1, three);
  const std::vector<LaneKey> with_struck{three, hit};
  EXPECT_FALSE(UnisonLanes::process(mixed, kBlockFrames)) << "string counts differ";
  EXPECT_FALSE(UnisonLanes::process(too_many, kBlockFrames)) << "more keys than lanes";
  EXPECT_FALSE(UnisonLanes::process(with_struck, kBlockFrames)) << "a key that does not fit";
  EXPECT_FALSE(UnisonLanes::process(std::vector<LaneKey>{three}, kBlockFrames + 1)) << "longer than a block";
  EXPECT_FALSE(UnisonLanes::process({}, kBlockFrames)) << "no keys";
  for (float v : out) ASSERT_EQ(v, 7.0f) << "a refused call wrote";
}

}  // namespace
}  // namespace velmora::core
