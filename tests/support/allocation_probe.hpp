#pragma once
// Counting every heap allocation of a test program, to prove that real-time paths
// never allocate.
//
// Include this header in exactly one source file of a test executable: it replaces the
// global operator new and delete in all their forms and, with glibc and without the
// address sanitizer (which owns the allocator), malloc, calloc and realloc too. An
// `AllocationProbe` counts the allocations made on any thread while it is alive.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace velmora::test_support {

struct AllocationCounts {
  std::size_t news = 0;
  std::size_t mallocs = 0;
  std::size_t total() const { return news + mallocs; }
};

namespace detail {
inline std::atomic<bool> counting{false};
inline std::atomic<std::size_t> news{0};
inline std::atomic<std::size_t> mallocs{0};

inline void* counted_new(std::size_t size, std::size_t alignment) {
  if (counting.load(std::memory_order_relaxed)) news.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment > alignof(std::max_align_t)) {
    if (posix_memalign(&p, alignment, size) != 0) p = nullptr;
  } else {
    p = std::malloc(size);
  }
  return p;
}

// Kept out of line: the compiler would otherwise pair an inlined free with the
// operator new it sees at a call site and warn about a mismatch.
[[gnu::noinline]] inline void counted_delete(void* p) noexcept { std::free(p); }
}  // namespace detail

#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
inline constexpr bool kCountsMalloc = false;
#else
inline constexpr bool kCountsMalloc = true;
#endif

// Counts from construction to `stop` (or destruction).
class AllocationProbe {
 public:
  AllocationProbe() {
    detail::news.store(0);
    detail::mallocs.store(0);
    detail::counting.store(true);
  }
  ~AllocationProbe() { detail::counting.store(false); }
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  AllocationCounts stop() {
    detail::counting.store(false);
    return counts();
  }
  AllocationCounts counts() const { return {detail::news.load(), detail::mallocs.load()}; }
};

}  // namespace velmora::test_support

void* operator new(std::size_t size) {
  if (void* p = velmora::test_support::detail::counted_new(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = velmora::test_support::detail::counted_new(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = velmora::test_support::detail::counted_new(size, static_cast<std::size_t>(align))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  if (void* p = velmora::test_support::detail::counted_new(size, static_cast<std::size_t>(align))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return velmora::test_support::detail::counted_new(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return velmora::test_support::detail::counted_new(size, 0);
}
void operator delete(void* p) noexcept { velmora::test_support::detail::counted_delete(p); }
void operator delete[](void* p) noexcept { velmora::test_support::detail::counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { velmora::test_support::detail::counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { velmora::test_support::detail::counted_delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { velmora::test_support::detail::counted_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { velmora::test_support::detail::counted_delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  velmora::test_support::detail::counted_delete(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  velmora::test_support::detail::counted_delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { velmora::test_support::detail::counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { velmora::test_support::detail::counted_delete(p); }

#if !defined(__SANITIZE_ADDRESS__) && defined(__GLIBC__)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* malloc(std::size_t size) {
  if (velmora::test_support::detail::counting.load(std::memory_order_relaxed))
    velmora::test_support::detail::mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  if (velmora::test_support::detail::counting.load(std::memory_order_relaxed))
    velmora::test_support::detail::mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  if (velmora::test_support::detail::counting.load(std::memory_order_relaxed))
    velmora::test_support::detail::mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}
#endif
