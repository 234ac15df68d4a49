/*
 * Keeps the list of open event streams and serves each one. `subscribe` and `unsubscribe` add and
 * remove channel senders under the guarded list's lock. `broadcast` pushes a copy of each message
 * into every sender. `stream_events` runs on a connection thread, drains its receiver into socket
 * writes, and removes itself when it ends.
 */
#include "studio/sse.hpp"

#include <algorithm>

#include "studio/http.hpp"

namespace velmora::studio {

Broadcaster::Subscription Broadcaster::subscribe() {
  // Relaxed ordering is enough because the identifier only has to be unique.
  const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  auto [sender, receiver] = live::make_channel<std::string>();
  // On a poisoned list the sender is dropped at return, so the receiver sees its channel closed.
  if (auto list = subscribers_.lock()) {
    (*list)->push_back(Subscriber{.id = id, .events = std::move(sender)});
  }
  return Subscription{.id = id, .events = std::move(receiver)};
}

void Broadcaster::unsubscribe(std::uint64_t id) {
  if (auto list = subscribers_.lock()) {
    std::erase_if(**list, [id](const Subscriber& subscriber) { return subscriber.id == id; });
  }
}

void Broadcaster::broadcast(std::string_view message) {
  auto list = subscribers_.lock();
  if (!list) return;
  const std::string text(message);
  // A failed send means the receiver is gone, so that subscriber is erased in the same pass.
  std::erase_if(**list, [&](Subscriber& subscriber) { return !subscriber.events.send(text); });
}

std::size_t Broadcaster::subscriber_count() {
  auto list = subscribers_.lock();
  return list ? (*list)->size() : 0;
}

// For example, "a\nb" becomes "data: a\ndata: b\n\n"; a trailing newline adds an empty "data: "
// line.
std::string data_frame(std::string_view message) {
  std::string frame;
  frame.reserve(message.size() + 8);
  for (;;) {
    const std::size_t feed = message.find('\n');
    frame += "data: ";
    frame += message.substr(0, feed);
    frame += '\n';
    if (feed == std::string_view::npos) break;
    message.remove_prefix(feed + 1);
  }
  frame += '\n';
  return frame;
}

void stream_events(Broadcaster& broadcaster, int fd, std::chrono::milliseconds keepalive) {
  Broadcaster::Subscription subscription = broadcaster.subscribe();
  if (write_all(fd, kEventStreamHead)) {
    for (;;) {
      auto message = subscription.events.receive_for(keepalive);
      // A timeout is not Closed, so it falls through to writing the keep-alive frame.
      if (!message && message.error() == live::ReceiveError::Closed) break;
      const bool written =
          message ? write_all(fd, data_frame(*message)).has_value() : write_all(fd, kKeepaliveFrame).has_value();
      if (!written) break;
    }
  }
  // Also reached when the head write fails, so the subscriber never lingers.
  broadcaster.unsubscribe(subscription.id);
}

}  // namespace velmora::studio
