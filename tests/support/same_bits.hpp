#pragma once
// Bit-for-bit comparison of two renders, for tests that hold one path of the engine to
// another (block against sample, lanes against scalar, workers against serial).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace velmora::test_support {

// The first index at which the two differ in any bit, or in length (the shorter
// length); nothing when they are the same. +0 and -0 differ; a NaN equals only the
// same NaN.
inline std::optional<std::size_t> first_bit_difference(std::span<const float> a, std::span<const float> b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return i;
  }
  if (a.size() != b.size()) return common;
  return std::nullopt;
}

}  // namespace velmora::test_support
