#include "audio/voice_pool.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/math.hpp"

namespace velmora::audio::pool_detail {

namespace {

static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t));
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

void futex_wait(std::atomic<std::int32_t>& word, std::int32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake_one(std::atomic<std::int32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::int32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The longest wait a live block may be given; a finite, representable bound for a
// nonsensical block length (the spin limit ends such a wait much sooner anyway).
constexpr float kLongestDeadlineSeconds = 3600.0f;
constexpr float kDeadlineFraction = 0.7f;

}  // namespace

void Parker::park() {
  // A pending wake-up is consumed at once: Notified -> Empty. Otherwise Empty -> Parked.
  if (state_.fetch_sub(1, std::memory_order_acquire) == kNotified) return;
  for (;;) {
    futex_wait(state_, kParked);
    std::int32_t expected = kNotified;
    if (state_.compare_exchange_strong(expected, kEmpty, std::memory_order_acquire)) return;
    // Woken without a token (a signal, or a stale futex wake): sleep again.
  }
}

void Parker::unpark() {
  if (state_.exchange(kNotified, std::memory_order_release) == kParked) futex_wake_one(state_);
}

void name_worker_thread(std::size_t index) {
  char name[16];  // the kernel keeps 15 characters and the terminator
  std::snprintf(name, sizeof name, "velmora-voice-%zu", index);
  pthread_setname_np(pthread_self(), name);
}

void enter_live_pace() { core::enable_flush_denormals(); }

void yield_processor() { std::this_thread::yield(); }

std::optional<std::chrono::steady_clock::time_point> deadline(Pace pace, float block_seconds) {
  if (pace != Pace::Live) return std::nullopt;
  float seconds = kDeadlineFraction * block_seconds;
  if (!(seconds > 0.0f)) seconds = 0.0f;  // zero, negative or NaN
  seconds = std::min(seconds, kLongestDeadlineSeconds);
  const auto span = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<float>(seconds));
  return std::chrono::steady_clock::now() + span;
}

}  // namespace velmora::audio::pool_detail
