/*
 * Tests the command ring. It must accept exactly kCommandRingCapacity commands, refuse the rest,
 * and return them in push order. It must take commands again across the wrap of its slots once
 * drained, and keep order between a producer thread and a consumer. record_and_push must log every
 * setting even when the ring drops it, and never log notes.
 */
#include "audio/command_ring.hpp"

#include <gtest/gtest.h>

#include "audio/command_printing.hpp"

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/limits.hpp"

namespace velmora::audio {
namespace {

using C = Command;

// The i-th of a run of distinct commands: each a setting of its own (tone band i).
Command numbered(std::size_t i) { return C::SetToneBand{i, static_cast<float>(i) * 0.5f}; }

TEST(CommandRing, HoldsTwoHundredFiftySixCommandsAndDropsTheRest) {
  auto ring = std::make_unique<CommandRing>();
  EXPECT_EQ(ring->free_slots(), kCommandRingCapacity);
  EXPECT_FALSE(ring->pop().has_value());

  std::size_t accepted = 0;
  // 300 is more than the capacity, so each push past it must return false; the bool adds to the
  // counter as 0 or 1.
  for (std::size_t i = 0; i < 300; ++i) {
    const bool pushed = ring->push(numbered(i));
    EXPECT_EQ(pushed, i < kCommandRingCapacity) << i;
    accepted += pushed;
  }
  EXPECT_EQ(accepted, kCommandRingCapacity);
  EXPECT_EQ(ring->free_slots(), 0u);
  EXPECT_EQ(ring->queued(), kCommandRingCapacity);

  for (std::size_t i = 0; i < kCommandRingCapacity; ++i) {
    const auto command = ring->pop();
    ASSERT_TRUE(command.has_value()) << i;
    // The i-th pop must equal the i-th command pushed, since the ring is first in, first out.
    EXPECT_EQ(*command, numbered(i));
  }
  EXPECT_FALSE(ring->pop().has_value());

  // Drained, it takes commands again, across the wrap of its slots.
  for (std::size_t i = 0; i < 100; ++i) ASSERT_TRUE(ring->push(numbered(1000 + i)));
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(ring->pop(), numbered(1000 + i));
  EXPECT_FALSE(ring->pop().has_value());
}

TEST(CommandRing, SettingsDroppedByAFullRingStayInTheLog) {
  // make_command_ring returns the producer and consumer ends of one ring; the log is separate from
  // both.
  auto [producer, consumer] = make_command_ring();
  SettingsLog log;
  std::vector<Command> sent;
  for (std::size_t i = 0; i < 300; ++i) {
    sent.push_back(numbered(i));
    EXPECT_EQ(record_and_push(log, producer, sent.back()), i < kCommandRingCapacity) << i;
  }
  // Notes are pushed when there is room, never logged.
  EXPECT_FALSE(record_and_push(log, producer, C::NoteOn{60, 1.0f}));

  // All 300 settings are counted and replayed in send order, including those the full ring
  // refused.
  EXPECT_EQ(log.sent(), 300u);
  EXPECT_EQ(log.replay(), sent);

  std::vector<Command> drained;
  while (auto command = consumer.pop()) drained.push_back(*command);
  // The consumer sees only the commands the ring accepted, the first kCommandRingCapacity.
  EXPECT_EQ(drained, std::vector<Command>(sent.begin(), sent.begin() + kCommandRingCapacity));

  EXPECT_TRUE(record_and_push(log, producer, C::NoteOn{60, 1.0f}));
  const Command note = C::NoteOn{60, 1.0f};
  EXPECT_EQ(consumer.pop(), note);
  // Once the ring has room the note goes through, and the log's count stays unchanged.
  EXPECT_EQ(log.sent(), 300u);
}

TEST(CommandRing, CarriesEveryCommandInOrderBetweenTwoThreads) {
  constexpr std::size_t kCount = 20000;
  auto [producer, consumer] = make_command_ring();

  // The producer yields and retries while the ring is full, so every command is eventually pushed.
  std::thread control([&producer] {
    for (std::size_t i = 0; i < kCount; ++i) {
      while (!producer.push(numbered(i))) std::this_thread::yield();
    }
  });
  std::size_t next = 0;
  bool in_order = true;
  while (next < kCount) {
    if (auto command = consumer.pop()) {
      // A mismatch is reported once, through one flag; next still advances, so the loop ends after
      // kCount pops.
      in_order = in_order && *command == numbered(next);
      ++next;
    } else {
      std::this_thread::yield();
    }
  }
  control.join();
  EXPECT_TRUE(in_order);
  // After join every push has happened, so an empty pop shows no extra command arrived.
  EXPECT_FALSE(consumer.pop().has_value());
}

}  // namespace
}  // namespace velmora::audio
