#pragma once
// How long the audio callbacks take: a histogram written by the callback thread and
// read by the control thread, without locks.
//
// Each callback's time falls into one of 200 buckets of 50 microseconds (the last one
// also takes everything longer); the report reads percentiles off the histogram at the
// lower edge of the bucket where they fall. A callback is late when it took longer than
// the buffer it filled lasts; an underrun of the device (it ran dry while waiting) is
// counted as a late callback too, since it is heard the same way. The voice pool's count
// of voice blocks that missed their deadline is stored beside.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velmora::audio {

struct TimingReport {
  std::uint64_t p50_micros = 0;
  std::uint64_t p95_micros = 0;
  std::uint64_t p99_micros = 0;
  std::uint64_t p99_9_micros = 0;
  std::uint64_t max_micros = 0;
  std::uint64_t callback_count = 0;
  std::uint64_t late_callbacks = 0;
  std::uint64_t late_voices = 0;
  bool operator==(const TimingReport&) const = default;
};

class CallbackTimer {
 public:
  static constexpr std::size_t kBuckets = 200;
  static constexpr std::uint64_t kBucketMicros = 50;
  // What a percentile reads when the histogram never reaches it.
  static constexpr std::uint64_t kBeyondMicros = (kBuckets - 1) * kBucketMicros;

  // One callback that took `elapsed`.
  void record(std::chrono::nanoseconds elapsed) noexcept;
  // One callback that took `elapsed` to fill a buffer lasting `buffer`; counted late
  // when it took longer. Returns whether it was late.
  bool record_against(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds buffer) noexcept;
  // A late callback without a time of its own (the device ran dry).
  void record_late() noexcept;
  // The voice pool's total of late voice blocks (a store, not an addition).
  void record_late_voices(std::uint64_t count) noexcept;

  // The time below which `fraction` of the `count` recorded callbacks fall, at the
  // lower edge of its bucket (kBeyondMicros when the buckets never reach it).
  std::uint64_t percentile(std::uint64_t count, double fraction) const noexcept;
  // Every figure at once (0 throughout before the first callback). The counters are read
  // one by one: the report is not a consistent snapshot.
  TimingReport report() const noexcept;

 private:
  std::array<std::atomic<std::uint32_t>, kBuckets> buckets_{};
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> max_micros_{0};
  std::atomic<std::uint64_t> late_{0};
  std::atomic<std::uint64_t> late_voices_{0};
};

}  // namespace velmora::audio
