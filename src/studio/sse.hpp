#pragma once
// The event stream: every change and every played note that reaches the live
// instrument, sent to every open page as server-sent events.
//
// A page keeps one request open ("GET /api/live"); its connection thread subscribes to
// the `Broadcaster` and writes each message it is given as one data frame, or a comment
// frame after a quiet interval so that both ends notice a dead connection. A broadcast
// offers a copy of the message to every subscriber in subscription order under the
// list's lock, so every page sees the messages in the same order; channels have no
// bound, so a slow page never stalls a publisher (its write time-out ends its stream).
// Subscribers whose stream has ended are removed by their own thread or, if their
// channel is found gone, by the next broadcast. A poisoned list makes subscribing,
// removing and broadcasting do nothing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "live/channel.hpp"
#include "live/guarded.hpp"

namespace velmora::studio {

inline constexpr std::string_view kEventStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: keep-alive\r\n\r\n";
inline constexpr std::string_view kKeepaliveFrame = ": keepalive\n\n";
inline constexpr std::chrono::milliseconds kKeepaliveInterval = std::chrono::seconds(15);

struct Subscriber {
  std::uint64_t id = 0;
  live::Sender<std::string> events;
};

class Broadcaster {
 public:
  struct Subscription {
    std::uint64_t id = 0;
    live::Receiver<std::string> events;
  };

  // A new subscriber with the next identifier (the first is 0). On a poisoned list it
  // is not added and its channel is closed at once.
  Subscription subscribe();
  // Removes every subscriber with this identifier.
  void unsubscribe(std::uint64_t id);
  // Offers a copy of the message to every subscriber, in order; drops those whose
  // receiving end is gone.
  void broadcast(std::string_view message);

  // The number of subscribers on the list (0 when poisoned).
  std::size_t subscriber_count();
  // The list itself, for tests that poison it.
  live::Guarded<std::vector<Subscriber>>& subscribers() { return subscribers_; }

 private:
  live::Guarded<std::vector<Subscriber>> subscribers_;
  std::atomic<std::uint64_t> next_id_{0};
};

// "data: " + line + "\n" for every line of the message, then one more "\n".
std::string data_frame(std::string_view message);

// Serves one event stream on a connection until the page goes away (a write fails)
// or the subscription's channel closes: writes the stream's head, then each message as
// a data frame, and the keep-alive comment after every `keepalive` without one. The
// subscription is made before the head is written, so a page that has read the head
// receives everything published after that.
void stream_events(Broadcaster& broadcaster, int fd, std::chrono::milliseconds keepalive = kKeepaliveInterval);

}  // namespace velmora::studio
