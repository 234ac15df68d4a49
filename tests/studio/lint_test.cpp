#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "studio/lint.hpp"

namespace velmora::studio {
namespace {

TEST(Lint, NearestNameForgivesSlipsOnly) {
  const std::vector<std::string_view> known = {"damping", "sustain", "mass", "room_size", "room_mix", "gain"};
  struct Case {
    std::string_view name;
    std::optional<std::string> nearest;
  };
  const std::vector<Case> cases{
      {"dampng", "damping"},     // a letter dropped
      {"sustian", "sustain"},    // two swapped
      {"Damping", "damping"},    // case
      {"room_szie", "room_size"},
      {"room_mixx", "room_mix"},  // a letter added
      {"mas", "mass"},
      {"gian", "gain"},
      {"stiffness", std::nullopt},  // a different word
      {"dmpg", std::nullopt},       // too far for its length
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(nearest_name(c.name, known), c.nearest) << c.name;
}

}  // namespace
}  // namespace velmora::studio
