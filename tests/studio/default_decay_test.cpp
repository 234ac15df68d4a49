// The built-in instrument decays like the concert grand its decay blocks were fitted
// to: partial 1 of a few of the measured keys, struck and held, has a late T60 within
// a factor of 1.5 of the grand's and a two-stage drop within 6 dB of it, measured from
// the render as the grand was measured (tests/support/partial_decay.hpp).
#include <gtest/gtest.h>

#include <string>

#include "audio/engine_support.hpp"
#include "studio/default_instrument.hpp"
#include "studio/offline.hpp"
#include "support/rendered_decay.hpp"

namespace velmora::studio {
namespace {

// Partial 1 of the grand (tools/default_instrument/README.md names the measurements).
struct GrandKey {
  int midi;
  double slow_db_s;  // late decay rate
  double drop_db;    // late line at the onset less the early line at the onset
};

// Mostly single-stage bass, two-stage bass, two mid keys and two treble keys.
constexpr GrandKey kGrandKeys[] = {{30, 0.973, -4.6},  {42, 0.862, -31.0},   {60, 1.96, -23.8},
                                   {75, 3.319, -20.5}, {99, 12.523, -26.6}, {108, 33.247, -27.8}};

class BuiltInDecay : public ::testing::TestWithParam<GrandKey> {};

TEST_P(BuiltInDecay, FirstPartialMatchesTheMeasuredGrand) {
  const GrandKey key = GetParam();
  const auto silent = offline_engine(default_instrument(), params::Tuning{}, audio::testing::kRate);
  // As long as the generator renders it for its calibration; the long bass renders
  // are left to the optimised build.
  const float seconds = test_support::seconds_to_measure(key.slow_db_s);
  if (audio::testing::sanitized() && seconds > 10.0f) GTEST_SKIP() << seconds << " s render";
  const auto fits = test_support::rendered_stages(silent, key.midi, seconds);
  ASSERT_TRUE(fits[0].has_value()) << "MIDI " << key.midi << ": partial 1 not measurable";
  const double t60 = fits[0]->t60_seconds();
  const double grand_t60 = 60.0 / key.slow_db_s;
  EXPECT_GT(t60, grand_t60 / 1.5) << "MIDI " << key.midi;
  EXPECT_LT(t60, grand_t60 * 1.5) << "MIDI " << key.midi;
  EXPECT_NEAR(fits[0]->drop_db(), key.drop_db, 6.0) << "MIDI " << key.midi;
}

INSTANTIATE_TEST_SUITE_P(GrandKeys, BuiltInDecay, ::testing::ValuesIn(kGrandKeys),
                         [](const auto& info) { return "midi" + std::to_string(info.param.midi); });

}  // namespace
}  // namespace velmora::studio
