/*
 * Fills and reads the lock-free callback histogram. `record` bins one time and raises the maximum,
 * and `record_against` adds the lateness test on top. `report` turns the bucket counts into
 * percentiles. Every atomic uses relaxed order, so each counter is exact on its own, but figures
 * read together may come from different moments.
 */
#include "audio/timing.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::audio {

namespace {
std::uint64_t whole_micros(std::chrono::nanoseconds elapsed) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  // Truncates toward zero (1999 ns gives 1 µs), and a negative duration counts as 0.
  return micros > 0 ? static_cast<std::uint64_t>(micros) : 0;
}
}  // namespace

void CallbackTimer::record(std::chrono::nanoseconds elapsed) noexcept {
  const std::uint64_t micros = whole_micros(elapsed);
  // Example: 2730 µs falls in bucket 54 (2700 to 2749 µs); anything from 9950 µs up lands in
  // bucket 199.
  const std::size_t bucket = static_cast<std::size_t>(std::min<std::uint64_t>(micros / kBucketMicros, kBuckets - 1));
  buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
  std::uint64_t longest = max_micros_.load(std::memory_order_relaxed);
  // On failure, compare-exchange reloads `longest` with the current maximum. The loop ends once
  // the stored value is at least `micros`.
  while (micros > longest && !max_micros_.compare_exchange_weak(longest, micros, std::memory_order_relaxed)) {
  }
}

bool CallbackTimer::record_against(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds buffer) noexcept {
  record(elapsed);
  const bool late = elapsed > buffer;
  if (late) late_.fetch_add(1, std::memory_order_relaxed);
  return late;
}

void CallbackTimer::record_late() noexcept { late_.fetch_add(1, std::memory_order_relaxed); }

void CallbackTimer::record_late_voices(std::uint64_t count) noexcept {
  late_voices_.store(count, std::memory_order_relaxed);
}

std::uint64_t CallbackTimer::percentile(std::uint64_t count, double fraction) const noexcept {
  const double wanted = std::ceil(static_cast<double>(count) * fraction);
  // At least one callback is always wanted. With 1000 callbacks, p99 needs 990: the first bucket
  // whose running total reaches 990 gives its lower edge.
  const std::uint64_t target = wanted < 1.0 ? 1 : static_cast<std::uint64_t>(wanted);
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < kBuckets; ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    if (running >= target) return i * kBucketMicros;
  }
  // Reached only when the buckets add up to less than `count`.
  return kBeyondMicros;
}

TimingReport CallbackTimer::report() const noexcept {
  const std::uint64_t count = count_.load(std::memory_order_relaxed);
  if (count == 0) return TimingReport{};
  TimingReport report;
  report.p50_micros = percentile(count, 0.5);
  report.p95_micros = percentile(count, 0.95);
  report.p99_micros = percentile(count, 0.99);
  report.p99_9_micros = percentile(count, 0.999);
  report.max_micros = max_micros_.load(std::memory_order_relaxed);
  report.callback_count = count;
  report.late_callbacks = late_.load(std::memory_order_relaxed);
  report.late_voices = late_voices_.load(std::memory_order_relaxed);
  return report;
}

}  // namespace velmora::audio
