/*
 * Exercises a multi-sender channel and a lock guard that poisons itself. On the channel,
 * `try_receive` gives a value or an `Empty` or `Closed` error, and `receive_for` waits up to a
 * time-out for the same outcomes. `Closed` appears only after every sender is gone and the queue
 * is drained, and `send` returns false once the receiver is gone. On `Guarded`, `lock` yields an
 * access object, and a throw while one is held poisons every later lock.
 */
#include "live/channel.hpp"
#include "live/guarded.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmora::live {
namespace {

TEST(Channel, DeliversInOrderThenReportsEmptyThenClosed) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_EQ(receiver.try_receive().error(), ReceiveError::Empty);
  ASSERT_TRUE(sender.send(1));
  const std::array batch{2, 3, 4};
  ASSERT_TRUE(sender.send(std::span<const int>(batch)));
  // The single value comes out first, then the batch in its own order: 1, 2, 3, 4.
  for (int expected : {1, 2, 3, 4}) EXPECT_EQ(receiver.try_receive().value(), expected);
  EXPECT_EQ(receiver.try_receive().error(), ReceiveError::Empty);

  {
    Sender<int> copy = sender;  // a second sender keeps the channel open
    { auto gone = std::move(sender); }
    // The original sender was moved out and destroyed one line above, yet this copy still
    // delivers.
    ASSERT_TRUE(copy.send(5));
    EXPECT_EQ(receiver.try_receive().value(), 5);
    EXPECT_EQ(receiver.try_receive().error(), ReceiveError::Empty);
  }
  // The copy was destroyed at the closing brace, so no sender remains and an empty queue now
  // reports `Closed` rather than `Empty`.
  EXPECT_EQ(receiver.try_receive().error(), ReceiveError::Closed);
}

TEST(Channel, ValuesQueuedBeforeTheLastSenderLeftAreStillReceived) {
  auto [sender, receiver] = make_channel<int>();
  sender.send(7);
  { auto gone = std::move(sender); }
  EXPECT_EQ(receiver.try_receive().value(), 7);
  // `Closed` comes only after the queued 7 has been taken.
  EXPECT_EQ(receiver.try_receive().error(), ReceiveError::Closed);
}

TEST(Channel, SendAfterTheReceiverIsGoneIsRefused) {
  auto ends = make_channel<int>();
  Sender<int> sender = ends.sender;
  { auto gone = std::move(ends.receiver); }
  EXPECT_FALSE(sender.send(1));
}

TEST(Channel, BatchesFromManyThreadsStayWhole) {
  auto [sender, receiver] = make_channel<int>();
  constexpr int kThreads = 4;
  constexpr int kBatches = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([copy = sender, t]() mutable {
      for (int b = 0; b < kBatches; ++b) {
        const std::array batch{t, t, t};
        copy.send(std::span<const int>(batch));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int received = 0;
  // Each batch is three equal values, so three reads in a row must match unless batches from
  // different threads interleaved; the loop stops at the first error, which is `Empty` here
  // because `sender` is still alive.
  while (auto first = receiver.try_receive()) {
    EXPECT_EQ(receiver.try_receive().value(), *first);
    EXPECT_EQ(receiver.try_receive().value(), *first);
    ++received;
  }
  // 4 threads times 500 batches gives 2000 complete batches.
  EXPECT_EQ(received, kThreads * kBatches);
}

TEST(Channel, AWaitingReceiverWakesForAValueOrTheLastSenderLeavingAndOtherwiseTimesOut) {
  using namespace std::chrono_literals;
  auto [sender, receiver] = make_channel<int>();
  EXPECT_EQ(receiver.receive_for(20ms).error(), ReceiveError::Empty);

  // Generous time-outs: the waits must end because something happened, not by the clock.
  std::thread later([&sender] {
    std::this_thread::sleep_for(50ms);
    sender.send(9);
  });
  EXPECT_EQ(receiver.receive_for(60s).value(), 9);
  later.join();

  // Moving the sender into the thread makes it the only one, so dropping it there closes the
  // channel while the receiver waits.
  std::thread leaving([gone = std::move(sender)]() mutable {
    std::this_thread::sleep_for(50ms);
    gone.send(10);
    { auto dropped = std::move(gone); }
  });
  EXPECT_EQ(receiver.receive_for(60s).value(), 10);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.receive_for(60s).error(), ReceiveError::Closed);
  // Under 30 s against a 60 s time-out shows that the wait ended because the last sender left.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  leaving.join();
}

TEST(Guarded, AThrowInsideTheLockPoisonsItForEveryLaterHolder) {
  Guarded<std::vector<int>> guarded;
  ASSERT_TRUE(guarded.lock().has_value());
  guarded.lock().value()->push_back(1);
  EXPECT_THROW(
      {
        auto access = guarded.lock().value();
        access->push_back(2);
        throw std::runtime_error("half done");
      },
      std::runtime_error);
  // The throw escaped while `access` was alive, so the guard stays poisoned after the access is
  // released.
  EXPECT_TRUE(guarded.is_poisoned());
  EXPECT_FALSE(guarded.lock().has_value());
}

TEST(Guarded, AnAccessMovedOutAndReleasedNormallyLeavesItHealthy) {
  Guarded<int> guarded(3);
  // Returning the access from the lambda moves it out; releasing it normally afterwards must not
  // count as a failure.
  auto take = [&] { return guarded.lock().value(); };
  { auto access = take(); *access = 4; }
  EXPECT_FALSE(guarded.is_poisoned());
  EXPECT_EQ(*guarded.lock().value(), 4);
  // `poison` marks the guard by hand, with the same effect on `lock` as a throw.
  guarded.poison();
  EXPECT_FALSE(guarded.lock().has_value());
}

}  // namespace
}  // namespace velmora::live
