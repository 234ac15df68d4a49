#include <gtest/gtest.h>

#include "studio/default_instrument.hpp"
#include "studio/offline.hpp"
#include "studio/silent_keys.hpp"

namespace velmora::studio {
namespace {

// The keys found silent in a built engine and those found by building each key's
// strings on their own agree, at a rate where the top keys cannot be built and at the
// usual rate where every key sounds.
TEST(SilentKeys, EngineAndKeyByKeyBuildsAgree) {
  const PianoFile file = default_instrument();
  const params::Tuning tuning{};
  struct Case {
    float sample_rate;
    std::size_t silent;
  };
  for (const Case c : {Case{8000.0f, 8}, Case{48000.0f, 0}}) {
    const audio::OfflineEngine engine = offline_engine(file, tuning, c.sample_rate);
    const std::vector<SilentKey> built = silent_keys(engine.engine(), file, tuning);
    EXPECT_EQ(built, silent_keys(file, tuning, c.sample_rate)) << c.sample_rate;
    ASSERT_EQ(built.size(), c.silent) << c.sample_rate;
    if (c.silent == 0) continue;
    EXPECT_EQ(built.back().midi, 108);
    EXPECT_TRUE(silent_key_line(built.back()).starts_with("key 108 (C8) is silent: its fundamental "))
        << silent_key_line(built.back());
    EXPECT_TRUE(built.back().reason.ends_with(" Hz is above 2666.7 Hz, the limit at 8000 Hz")) << built.back().reason;
  }
}

}  // namespace
}  // namespace velmora::studio
