#pragma once
// The vector type the lane kernels work in: one key per lane, eight keys to a vector
// (one AVX register; two SSE registers on a plain x86-64 build). Eight, not sixteen:
// the filters a group of eight keys touches every sample still fit the first-level
// cache beside each other.
//
// Every helper here does in each lane exactly what its scalar counterpart does, bit for
// bit, so that a key in a lane computes what it computes alone.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/limits.hpp"

namespace velmora::core::lanes {

inline constexpr std::size_t kLanes = 8;
using Lanes = float __attribute__((vector_size(kLanes * sizeof(float))));
using Bits = std::uint32_t __attribute__((vector_size(kLanes * sizeof(float))));
using Mask = std::int32_t __attribute__((vector_size(kLanes * sizeof(float))));

// flush_denormal in every lane: the same compare on the magnitude bits.
inline Lanes flush(Lanes x) {
  constexpr std::uint32_t kThresholdBits = std::bit_cast<std::uint32_t>(kDenormalThreshold);
  const Bits magnitude = std::bit_cast<Bits>(x) & 0x7fffffffu;
  return magnitude < kThresholdBits ? Lanes{} : x;
}

// std::fabs in every lane.
inline Lanes magnitude(Lanes x) { return std::bit_cast<Lanes>(std::bit_cast<Bits>(x) & 0x7fffffffu); }

// std::max(a, b) in every lane: b only where a < b.
inline Lanes larger(Lanes a, Lanes b) { return a < b ? b : a; }

// std::clamp(x, low, high) in every lane, NaN becoming `nan_to` (clamp_or_low when it
// is `low`).
inline Lanes clamp_nan_to(Lanes x, float low, float high, float nan_to) {
  const Lanes lo = Lanes{} + low;
  const Lanes hi = Lanes{} + high;
  const Lanes clamped = x < lo ? lo : (hi < x ? hi : x);
  return x != x ? Lanes{} + nan_to : clamped;
}

inline Mask splat(std::int32_t v) { return Mask{} + v; }

}  // namespace velmora::core::lanes
