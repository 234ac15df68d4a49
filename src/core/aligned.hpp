#pragma once
// Storage on cache-line boundaries for state that a kernel sweeps in whole vectors: a
// block that starts on a line is read and written without split loads or stores.
#include <cstddef>
#include <new>
#include <vector>

namespace velmora::core {

template <typename T, std::size_t Alignment>
struct AlignedAllocator {
  static_assert(Alignment >= alignof(T) && (Alignment & (Alignment - 1)) == 0);
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = AlignedAllocator<U, Alignment>;
  };

  AlignedAllocator() = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U, Alignment>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{Alignment})); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t{Alignment}); }

  template <typename U>
  bool operator==(const AlignedAllocator<U, Alignment>&) const noexcept {
    return true;
  }
};

inline constexpr std::size_t kCacheLine = 64;
using CacheAlignedFloats = std::vector<float, AlignedAllocator<float, kCacheLine>>;

}  // namespace velmora::core
