// The callback timer: percentiles at the lower edge of 50-microsecond buckets, the
// longest callback, callbacks longer than their buffer, underruns and late voices.
#include "audio/timing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace velmora::audio {
namespace {

using std::chrono::microseconds;

TEST(CallbackTimer, ReadsPercentilesAtTheLowerEdgeOfTheirBucket) {
  CallbackTimer timer;
  // 40 falls in bucket 0, 60 in bucket 50 and 120 in bucket 100. The median is the middle value's
  // bucket, 50, and the upper percentiles land in 120's bucket, 100, while max keeps the exact
  // 120.
  for (int micros : {40, 60, 120}) timer.record(microseconds(micros));
  const TimingReport report = timer.report();
  EXPECT_EQ(report.p50_micros, 50u);
  EXPECT_EQ(report.p95_micros, 100u);
  EXPECT_EQ(report.p99_micros, 100u);
  EXPECT_EQ(report.p99_9_micros, 100u);
  EXPECT_EQ(report.max_micros, 120u);
  EXPECT_EQ(report.callback_count, 3u);
  EXPECT_EQ(report.late_callbacks, 0u);
}

TEST(CallbackTimer, ThePercentilesOfAThousandCallbacksSeparateTheSlowTail) {
  CallbackTimer timer;
  // 989 quick callbacks, 10 slow ones and one very slow one.
  for (int i = 0; i < 989; ++i) timer.record(microseconds(120 + i % 30));
  for (int i = 0; i < 10; ++i) timer.record(microseconds(2000));
  timer.record(microseconds(7000));
  const TimingReport report = timer.report();
  EXPECT_EQ(report.p50_micros, 100u);
  EXPECT_EQ(report.p99_micros, 2000u);  // the 990th callback is the first slow one
  EXPECT_EQ(report.p99_9_micros, 2000u);
  EXPECT_EQ(report.max_micros, 7000u);
}

TEST(CallbackTimer, EverythingBeyondTheLastBucketFallsIntoIt) {
  CallbackTimer timer;
  // Three seconds lands in the last bucket, whose lower edge is kBeyondMicros. max still reports
  // the exact time in microseconds.
  timer.record(std::chrono::seconds(3));
  const TimingReport report = timer.report();
  EXPECT_EQ(report.p50_micros, CallbackTimer::kBeyondMicros);
  EXPECT_EQ(report.p50_micros, 9950u);
  EXPECT_EQ(report.max_micros, 3000000u);
}

TEST(CallbackTimer, NothingRecordedReportsZeros) {
  CallbackTimer timer;
  timer.record_late_voices(5);
  // With no callback recorded the whole report is default, late_voices included.
  EXPECT_EQ(timer.report(), TimingReport{});
}

TEST(CallbackTimer, CountsCallbacksLongerThanTheirBufferAndUnderruns) {
  CallbackTimer timer;
  const microseconds buffer(2667);
  // record_against returns true only when the time exceeds the buffer.
  EXPECT_FALSE(timer.record_against(microseconds(2000), buffer));
  EXPECT_FALSE(timer.record_against(buffer, buffer));  // exactly the buffer is in time
  EXPECT_TRUE(timer.record_against(microseconds(2668), buffer));
  // record_late counts a late callback without adding to callback_count, so the count is 3 with 2
  // late.
  timer.record_late();
  const TimingReport report = timer.report();
  EXPECT_EQ(report.callback_count, 3u);
  EXPECT_EQ(report.late_callbacks, 2u);
  EXPECT_EQ(report.max_micros, 2668u);
}

TEST(CallbackTimer, LateVoicesAreTheLatestTotalNotASum) {
  CallbackTimer timer;
  timer.record(microseconds(10));
  timer.record_late_voices(4);
  // Each call replaces the previous value rather than adding to it.
  timer.record_late_voices(7);
  EXPECT_EQ(timer.report().late_voices, 7u);
}

TEST(CallbackTimer, NegativeTimesCountAsZero) {
  CallbackTimer timer;
  timer.record(microseconds(-5));
  // A negative time is recorded as 0 in both max and the percentile.
  EXPECT_EQ(timer.report().max_micros, 0u);
  EXPECT_EQ(timer.report().p50_micros, 0u);
}

// The callback thread records while the control thread reads: no count is lost.
TEST(CallbackTimer, RecordsFromOneThreadWhileAnotherReads) {
  CallbackTimer timer;
  std::thread writer([&] {
    // Times i % 400 run from 0 to 399, and 301 to 399 exceed the 300 µs buffer: 99 late per 400.
    // Over 50 cycles that gives 4950.
    for (int i = 0; i < 20000; ++i) timer.record_against(microseconds(i % 400), microseconds(300));
  });
  std::uint64_t seen = 0;
  while (seen < 20000) {
    const TimingReport report = timer.report();
    // The reader requires callback_count never to go backwards while the writer is running.
    EXPECT_GE(report.callback_count, seen);
    seen = report.callback_count;
  }
  writer.join();
  const TimingReport report = timer.report();
  EXPECT_EQ(report.callback_count, 20000u);
  EXPECT_EQ(report.late_callbacks, 20000u / 400u * 99u);
  EXPECT_EQ(report.max_micros, 399u);
}

}  // namespace
}  // namespace velmora::audio
