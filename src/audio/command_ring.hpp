#pragma once
// The engine command ring: a lock-free single-producer single-consumer queue of 256
// commands from the control thread to the audio callback.
//
// The slots live inside the ring itself, so nothing is allocated after construction;
// a push into a full ring drops the command and says so. `make_command_ring` builds
// one ring and hands out its two ends, each movable but not copyable, so that only one
// thread can push and only one can pop.
#include <cstddef>
#include <memory>
#include <optional>

#include <boost/lockfree/spsc_queue.hpp>

#include "audio/commands.hpp"
#include "audio/settings_log.hpp"
#include "core/limits.hpp"

namespace velmora::audio {

class CommandRing {
 public:
  static constexpr std::size_t kCapacity = kCommandRingCapacity;

  CommandRing() = default;
  CommandRing(const CommandRing&) = delete;
  CommandRing& operator=(const CommandRing&) = delete;

  // Producer side. False when the ring is full: the command is dropped.
  bool push(const Command& command) noexcept { return queue_.push(command); }
  // Producer side: slots free for pushing.
  std::size_t free_slots() const noexcept { return queue_.write_available(); }

  // Consumer side: the oldest command, or nothing when the ring is empty.
  std::optional<Command> pop() noexcept {
    std::optional<Command> out;
    queue_.consume_one([&out](const Command& command) { out.emplace(command); });
    return out;
  }
  // Consumer side: commands waiting.
  std::size_t queued() const noexcept { return queue_.read_available(); }

 private:
  boost::lockfree::spsc_queue<Command, boost::lockfree::capacity<kCapacity>> queue_;
};

// The control thread's end of a shared ring.
class CommandProducer {
 public:
  explicit CommandProducer(std::shared_ptr<CommandRing> ring) : ring_(std::move(ring)) {}
  CommandProducer(CommandProducer&&) noexcept = default;
  CommandProducer& operator=(CommandProducer&&) noexcept = default;
  CommandProducer(const CommandProducer&) = delete;
  CommandProducer& operator=(const CommandProducer&) = delete;

  bool push(const Command& command) noexcept { return ring_->push(command); }
  std::size_t free_slots() const noexcept { return ring_->free_slots(); }

 private:
  std::shared_ptr<CommandRing> ring_;
};

// The audio thread's end of a shared ring.
class CommandConsumer {
 public:
  explicit CommandConsumer(std::shared_ptr<CommandRing> ring) : ring_(std::move(ring)) {}
  CommandConsumer(CommandConsumer&&) noexcept = default;
  CommandConsumer& operator=(CommandConsumer&&) noexcept = default;
  CommandConsumer(const CommandConsumer&) = delete;
  CommandConsumer& operator=(const CommandConsumer&) = delete;

  std::optional<Command> pop() noexcept { return ring_->pop(); }
  std::size_t queued() const noexcept { return ring_->queued(); }

 private:
  std::shared_ptr<CommandRing> ring_;
};

struct CommandRingEnds {
  CommandProducer producer;
  CommandConsumer consumer;
};

// A new empty ring of `CommandRing::kCapacity` slots, shared by its two ends.
inline CommandRingEnds make_command_ring() {
  auto ring = std::make_shared<CommandRing>();
  return CommandRingEnds{CommandProducer{ring}, CommandConsumer{ring}};
}

// The path of a command sent to the engine: a setting is first recorded in the log,
// then every command is pushed into the ring. False when the ring was full and the
// command was dropped; a dropped setting stays in the log, so a later replay still
// carries it.
inline bool record_and_push(SettingsLog& log, CommandProducer& producer, const Command& command) {
  log.record(command);
  return producer.push(command);
}

}  // namespace velmora::audio
