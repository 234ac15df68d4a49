#pragma once
// A small HTTP/1.1 client on a real TCP socket to 127.0.0.1, for the tests of the
// studio server: it writes exactly the bytes a test gives it and reads responses
// framed by Content-Length, event streams up to a marker, or everything until the
// server closes. Every wait has a generous time limit, so a broken server fails a
// test instead of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::test_support {

inline constexpr std::chrono::milliseconds kHttpWait = std::chrono::seconds(60);

struct HttpReply {
  int status = 0;
  std::string head;  // status line and headers, up to and including the blank line
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header with this name (exact case), if any.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

class HttpClient {
 public:
  // A connection to 127.0.0.1:port; not connected() when that failed.
  explicit HttpClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) close();
  }
  HttpClient(HttpClient&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)), ended_(other.ended_) {}
  HttpClient& operator=(HttpClient&&) = delete;
  ~HttpClient() { close(); }

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  // Stops sending (the server sees the end of the stream) but keeps reading.
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // One response framed by its Content-Length; nothing when the connection ended (or
  // the wait ran out) before a whole one arrived.
  std::optional<HttpReply> read_reply(std::chrono::milliseconds wait = kHttpWait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::size_t head_end;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!receive(deadline)) return std::nullopt;
    }
    HttpReply reply;
    reply.head = pending_.substr(0, head_end + 4);
    parse_head(reply);
    std::size_t length = 0;
    if (auto text = reply.header("Content-Length")) length = std::stoul(*text);
    while (pending_.size() < head_end + 4 + length) {
      if (!receive(deadline)) return std::nullopt;
    }
    reply.body = pending_.substr(head_end + 4, length);
    pending_.erase(0, head_end + 4 + length);
    return reply;
  }

  // Everything read so far plus what arrives until `marker` has been seen (counting
  // from the start of what is unread); the text up to and including the marker is
  // taken. Nothing when the connection ends or the wait runs out first.
  std::optional<std::string> read_through(std::string_view marker, std::chrono::milliseconds wait = kHttpWait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::size_t at;
    while ((at = pending_.find(marker)) == std::string::npos) {
      if (!receive(deadline)) return std::nullopt;
    }
    std::string taken = pending_.substr(0, at + marker.size());
    pending_.erase(0, at + marker.size());
    return taken;
  }

  // Everything until the server closes the connection; nothing if it stays open past
  // the wait.
  std::optional<std::string> read_until_closed(std::chrono::milliseconds wait = kHttpWait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!ended_) {
      if (!receive(deadline) && !ended_) return std::nullopt;
    }
    return std::exchange(pending_, std::string());
  }

  // True when nothing arrives within `wait` and the connection is still open.
  bool stays_quiet(std::chrono::milliseconds wait) {
    const std::size_t before = pending_.size();
    receive(std::chrono::steady_clock::now() + wait);
    return !ended_ && pending_.size() == before;
  }

  const std::string& unread() const { return pending_; }

 private:
  // Reads what arrives before the deadline into pending_; false when nothing came
  // (time out or end of stream, which sets ended_).
  bool receive(std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0 || ended_) return false;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return false;
      char buffer[65536];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended_ = true;
        return false;
      }
      pending_.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
  }

  static void parse_head(HttpReply& reply) {
    std::string_view head = reply.head;
    const std::size_t first_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, first_end);
    if (status_line.size() >= 12) reply.status = std::stoi(std::string(status_line.substr(9, 3)));
    head.remove_prefix(first_end + 2);
    while (!head.empty()) {
      const std::size_t end = head.find("\r\n");
      const std::string_view line = head.substr(0, end);
      head.remove_prefix(end + 2);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
  }

  int fd_;
  std::string pending_;
  bool ended_ = false;
};

// A request's bytes: the start line, the given header lines (each without its line
// end), a Content-Length when there is a body, the blank line and the body.
inline std::string http_request(std::string_view method, std::string_view target,
                                const std::vector<std::string>& headers, std::string_view body = {}) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  for (const std::string& header : headers) text += header + "\r\n";
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

}  // namespace velmora::test_support
