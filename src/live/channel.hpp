#pragma once
// An unbounded first-in first-out channel between many senders and one receiver.
//
// The studio's connection threads send the commands of one request as a batch; the
// control loop receives them without waiting. Senders are copyable handles; when the
// last one is gone and nothing is left, the receiver reports the channel closed. A
// send after the receiver is gone is refused, so a sender learns that nobody listens.
// The queue is a mutex-guarded deque: neither end runs on the audio thread. The
// receiver may also wait a while for the next value (the studio's event streams do).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

namespace velmora::live {

enum class ReceiveError { Empty, Closed };

namespace channel_detail {

template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable arrived;  // a value was queued or the last sender left
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace channel_detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) { attach(); }
  Sender(const Sender& other) : shared_(other.shared_) { attach(); }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { detach(); }

  // Queues one value; false when the receiver is gone (the value is dropped).
  bool send(const T& value) { return send(std::span<const T>(&value, 1)); }

  // Queues the values in order, as one batch: no other sender's values fall between
  // them. False when the receiver is gone (nothing is queued).
  bool send(std::span<const T> values) {
    if (!shared_) return false;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->queue.insert(shared_->queue.end(), values.begin(), values.end());
    }
    shared_->arrived.notify_one();
    return true;
  }

 private:
  void attach() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  void detach() {
    if (!shared_) return;
    bool last = false;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->arrived.notify_one();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    shared_ = std::move(other.shared_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The oldest value, without waiting. `Empty` while senders remain; `Closed` once
  // every sender is gone and the queue is drained.
  std::expected<T, ReceiveError> try_receive() {
    if (!shared_) return std::unexpected(ReceiveError::Closed);
    std::lock_guard lock(shared_->mutex);
    if (shared_->queue.empty()) {
      return std::unexpected(shared_->senders == 0 ? ReceiveError::Closed : ReceiveError::Empty);
    }
    T value = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return value;
  }

  // The oldest value, waiting up to `timeout` for one. `Empty` when the time passed
  // with nothing queued; `Closed` once every sender is gone and the queue is drained.
  template <class Rep, class Period>
  std::expected<T, ReceiveError> receive_for(std::chrono::duration<Rep, Period> timeout) {
    if (!shared_) return std::unexpected(ReceiveError::Closed);
    std::unique_lock lock(shared_->mutex);
    shared_->arrived.wait_for(lock, timeout, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    if (shared_->queue.empty()) {
      return std::unexpected(shared_->senders == 0 ? ReceiveError::Closed : ReceiveError::Empty);
    }
    T value = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return value;
  }

 private:
  void close() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->queue.clear();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
struct ChannelEnds {
  Sender<T> sender;
  Receiver<T> receiver;
};

// A new empty channel with one sender and its receiver.
template <class T>
ChannelEnds<T> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return ChannelEnds<T>{Sender<T>{shared}, Receiver<T>{shared}};
}

}  // namespace velmora::live
