/*
 * Carries HTTP/1.1 exchanges over a raw socket: a buffered ConnectionReader pulls bytes,
 * read_request builds a Request from them, and response_head with write_all puts a Response back
 * on the wire. Reading runs head, then start line, then Content-Length, then body. The head must
 * fit in kMaxHeadBytes, the body is capped at kMaxBodyBytes, and both must be valid UTF-8. Socket
 * owns one descriptor and uses -1 as "none", so it closes at most once. is_from_own_page accepts
 * only loopback Host values on the given port.
 */
#include "studio/http.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "studio/assets.hpp"
#include "studio/utf8.hpp"

namespace velmora::studio {

namespace {

// Wraps the text as an unexpected ReadFailure so reading functions can return it directly.
std::unexpected<ReadFailure> invalid(std::string message) { return std::unexpected(ReadFailure{std::move(message)}); }

// Uses the platform's message text for the errno value.
std::unexpected<ReadFailure> os_failure(int err) {
  return invalid(std::error_code(err, std::system_category()).message());
}

// Tests a fixed ASCII set, so the result does not depend on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Strings of different lengths compare unequal. Only A–Z are folded, so non-ASCII bytes must match
// exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

// ---- Messages --------------------------------------------------------------------------

Response Response::text(std::uint16_t status, std::string body) {
  // The factories differ only in content type, and none sets a cookie.
  return Response{.status = status, .content_type = kTextType, .body = std::move(body), .set_cookie = {}};
}
Response Response::json(std::uint16_t status, std::string body) {
  return Response{.status = status, .content_type = kJsonType, .body = std::move(body), .set_cookie = {}};
}
Response Response::binary(std::uint16_t status, std::string body) {
  return Response{.status = status, .content_type = kBinaryType, .body = std::move(body), .set_cookie = {}};
}
Response Response::asset(const Asset& asset) {
  // Copies the asset body, because a Response owns its body as a std::string.
  return Response{.status = 200, .content_type = asset.content_type, .body = std::string(asset.body), .set_cookie = {}};
}

// Any status not listed still has its number written, with "Unknown" as the phrase.
std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

// For a 404 with a 5-byte body this gives "HTTP/1.1 404 Not Found", the content type and
// "Content-Length: 5". The length is read from body.size() here, so the body must not change
// before it is sent.
std::string response_head(const Response& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
  head += reason_phrase(response.status);
  head += "\r\nContent-Type: ";
  head += response.content_type;
  head += "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (response.set_cookie) head += "Set-Cookie: " + *response.set_cookie + "\r\n";
  head += "Cache-Control: no-store\r\nConnection: keep-alive\r\n\r\n";
  return head;
}

// ---- Sockets ---------------------------------------------------------------------------

std::expected<void, std::error_code> write_all(int fd, std::span<const std::string_view> pieces) {
  // At most eight non-empty pieces. Empty ones are skipped and do not count toward the eight.
  constexpr std::size_t kMaxPieces = 8;
  std::array<iovec, kMaxPieces> vectors{};
  std::size_t count = 0;
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    // A ninth non-empty piece is refused before any byte is sent.
    if (count == kMaxPieces) return std::unexpected(std::make_error_code(std::errc::argument_list_too_long));
    vectors[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
  }
  std::size_t first = 0;
  while (first < count) {
    msghdr message{};
    message.msg_iov = vectors.data() + first;
    message.msg_iovlen = count - first;
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    // Trace with pieces of 100 and 50 bytes and 120 bytes sent: the first piece is dropped,
    // leaving 20. The second piece then starts 20 bytes in with 30 left, and the loop sends again.
    auto left = static_cast<std::size_t>(sent);
    while (first < count && left >= vectors[first].iov_len) left -= vectors[first++].iov_len;
    if (first < count) {
      vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
      vectors[first].iov_len -= left;
    }
  }
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  // Wraps the single view as a one-element span.
  return write_all(fd, std::span<const std::string_view>(&bytes, 1));
}

std::expected<void, std::error_code> write_to(int fd, const Response& response) {
  const std::string head = response_head(response);
  // The head is held in a local string because the view refers to it until the send finishes.
  const std::array<std::string_view, 2> pieces{head, response.body};
  return write_all(fd, pieces);
}

// The moved-from socket gets -1, so its destructor does not close the descriptor now owned here.
Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this guard, a self-move would close its own descriptor and then keep the closed
  // number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

void Socket::close_after_reply(std::chrono::milliseconds linger) {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  // Closing with unread bytes would reset the connection, and a reset can destroy the
  // reply before the client reads it; so read on briefly until the client closes.
  const auto deadline = std::chrono::steady_clock::now() + linger;
  // Draining stops at the linger deadline or after about twice the body limit, whichever comes
  // first.
  constexpr std::size_t kMaxDrained = 2 * kMaxBodyBytes;
  std::size_t drained = 0;
  std::array<char, 4096> sink{};
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || drained > kMaxDrained) break;
    // The timeout is recomputed on each pass so the total wait stays within linger. For example,
    // 1.5 s left becomes tv_sec 1 and tv_usec 500000.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    timeval timeout{.tv_sec = static_cast<time_t>(left.count() / 1'000'000),
                    .tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // A timeout returns a negative value that is not EINTR, and 0 means the client closed. Both
    // end the drain.
    const ssize_t got = ::recv(fd_, sink.data(), sink.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    drained += static_cast<std::size_t>(got);
  }
  ::close(std::exchange(fd_, -1));
}

// ---- Reading ---------------------------------------------------------------------------

std::expected<bool, ReadFailure> ConnectionReader::fill() {
  // Called only when the buffer is empty, and it replaces the buffer's contents. It returns false
  // at end of stream and retries on EINTR.
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    start_ = 0;
    end_ = static_cast<std::size_t>(got);
    return got > 0;
  }
}

// Returns bytes up to and including '\n', but never more than budget. The result is shorter if the
// stream ends, and empty if it ended before any byte.
std::expected<std::string, ReadFailure> ConnectionReader::read_line_bounded(std::size_t budget) {
  std::string line;
  while (line.size() < budget) {
    if (start_ == end_) {
      auto more = fill();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
    }
    const char* begin = buffer_.data() + start_;
    // Bounding the memchr by span keeps the search inside both the unread buffer and the budget.
    // With budget 5 and "GET / HTTP/1.1" it takes "GET /" with no newline.
    const std::size_t span = std::min(budget - line.size(), end_ - start_);
    const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', span));
    const std::size_t take = feed != nullptr ? static_cast<std::size_t>(feed - begin) + 1 : span;
    line.append(begin, take);
    start_ += take;
    if (feed != nullptr) break;
  }
  return line;
}

// The reserve relies on content_length having capped length. Bytes beyond the body stay buffered
// for the next request.
std::expected<std::string, ReadFailure> ConnectionReader::read_body(std::size_t length) {
  std::string body;
  body.reserve(length);
  while (body.size() < length) {
    if (start_ == end_) {
      auto more = fill();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return invalid("connection ended mid-body");
    }
    const std::size_t take = std::min(length - body.size(), end_ - start_);
    body.append(buffer_.data() + start_, take);
    start_ += take;
  }
  return body;
}

// Returns nullopt when the stream ends before any byte of a new request. Otherwise it returns the
// head lines without terminators. One budget is shared by all the lines.
std::expected<std::optional<std::vector<std::string>>, ReadFailure> read_head(ConnectionReader& reader) {
  std::size_t budget = kMaxHeadBytes;
  std::vector<std::string> lines;
  for (;;) {
    // The previous lines used the whole budget, leaving no room for the terminating blank line.
    if (budget == 0) return invalid("request head is longer than the accepted limit");
    auto line = reader.read_line_bounded(budget);
    if (!line) return std::unexpected(std::move(line.error()));
    if (!is_valid_utf8(*line)) return invalid("request head is not valid UTF-8");
    // An empty read means the stream ended: a clean close if no lines have been read, a truncated
    // head otherwise.
    if (line->empty()) {
      if (lines.empty()) return std::nullopt;
      return invalid("request head ended without a blank line");
    }
    // Filling the budget without a newline means the line runs past the limit.
    if (line->size() == budget && line->back() != '\n') {
      return invalid("request head is longer than the accepted limit");
    }
    budget -= line->size();
    while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
    if (line->empty()) return lines;
    lines.push_back(std::move(*line));
  }
}

// "GET /a?b=1 HTTP/1.1" gives method GET and target "/a?b=1", and the version is ignored. "GET"
// alone fails for lack of a path, while "GET " gives an empty target.
std::expected<StartLine, ReadFailure> parse_start_line(std::string_view line) {
  const std::size_t first_space = line.find(' ');
  StartLine start;
  start.method = std::string(line.substr(0, first_space));
  if (start.method.empty()) return invalid("request line has no method: " + std::string(line));
  if (first_space == std::string_view::npos) return invalid("request line has no path: " + std::string(line));
  const std::string_view rest = line.substr(first_space + 1);
  start.target = std::string(rest.substr(0, rest.find(' ')));
  return start;
}

// Skips the start line and lines without a colon. The first match wins, so a repeated header
// yields its first value.
std::optional<std::string> header_value(std::span<const std::string> lines, std::string_view name) {
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (equals_ignoring_ascii_case(trim(line.substr(0, colon)), name)) {
      return std::string(trim(line.substr(colon + 1)));
    }
  }
  return std::nullopt;
}

// A missing header means length 0. A leading '+' is accepted, so "+42" gives 42. all_digits
// rejects signs, spaces and empty text, and from_chars rejects values past 64 bits.
std::expected<std::size_t, ReadFailure> content_length(std::span<const std::string> lines) {
  const std::optional<std::string> value = header_value(lines, "content-length");
  if (!value) return 0;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t length = 0;
  const bool all_digits = !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (!all_digits || error != std::errc{} || end != digits.data() + digits.size() ||
      length > std::numeric_limits<std::size_t>::max()) {
    return invalid("unreadable Content-Length: " + *value);
  }
  if (length > kMaxBodyBytes) return invalid("body of " + std::to_string(length) + " bytes is over the limit");
  return static_cast<std::size_t>(length);
}

std::expected<std::optional<Request>, ReadFailure> read_request(ConnectionReader& reader) {
  auto head = read_head(reader);
  if (!head) return std::unexpected(std::move(head.error()));
  // A head made only of a blank line is treated like a closed connection.
  if (!*head || (*head)->empty()) return std::nullopt;
  const std::vector<std::string>& lines = **head;

  auto start = parse_start_line(lines.front());
  if (!start) return std::unexpected(std::move(start.error()));
  Request request;
  request.method = std::move(start->method);
  // The query is the text after the first '?'. Neither part is percent-decoded.
  const std::size_t question = start->target.find('?');
  request.path = start->target.substr(0, question);
  if (question != std::string::npos) request.query = start->target.substr(question + 1);

  auto length = content_length(lines);
  if (!length) return std::unexpected(std::move(length.error()));
  // With length 0 no body is read and request.body stays empty.
  if (*length > 0) {
    auto body = reader.read_body(*length);
    if (!body) return std::unexpected(std::move(body.error()));
    if (!is_valid_utf8(*body)) return invalid("request body is not valid UTF-8");
    request.body = std::move(*body);
  }
  request.host = header_value(lines, "host");
  request.origin = header_value(lines, "origin");
  request.cookie = header_value(lines, "cookie");
  request.authorization = header_value(lines, "authorization");
  return request;
}

// ---- Access ----------------------------------------------------------------------------

bool is_from_own_page(const Request& request, std::uint16_t port) {
  if (!request.host) return false;
  const std::string port_text = std::to_string(port);
  if (*request.host != "127.0.0.1:" + port_text && *request.host != "localhost:" + port_text) return false;
  return !request.origin || *request.origin == "http://" + *request.host;
}

}  // namespace velmora::studio
