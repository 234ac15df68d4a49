#pragma once
// The studio's HTTP/1.1 on blocking sockets: reading one request within fixed limits,
// the check that a request comes from the studio's own page, and response framing.
//
// The server is for one local page and favours bounded resources over throughput: a
// request head of at most 8192 bytes (start line and header lines, line ends
// included), a body of at most 1 MiB whose length only Content-Length gives (no other
// header delimits a body), read through one 8192-byte buffer per connection that
// persists across requests, so that pipelined requests are served in order. Every
// reading fault is a `ReadFailure` whose text goes back verbatim in a 400 reply.
//
// Every response carries exactly Content-Type, Content-Length, "Cache-Control:
// no-store" and "Connection: keep-alive" (even those after which the server closes),
// plus the access cookie on the one reply that hands it out (studio/access.hpp).
// Writes never raise SIGPIPE: a peer that went away is an ordinary write error.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmora::studio {

struct Asset;

// ---- Limits ------------------------------------------------------------------------
inline constexpr std::uint16_t kPreferredStudioPort = 7879;
inline constexpr std::size_t kMaxOpenConnections = 32;
inline constexpr std::chrono::milliseconds kReadTimeout = std::chrono::seconds(120);
inline constexpr std::chrono::milliseconds kWriteTimeout = std::chrono::seconds(10);
inline constexpr std::size_t kReadBufferBytes = 8192;
inline constexpr std::size_t kMaxHeadBytes = 8192;
inline constexpr std::size_t kMaxBodyBytes = 1048576;

// ---- Messages ----------------------------------------------------------------------
struct Request {
  std::string method;  // as sent, case-sensitive
  std::string path;    // the target up to its first "?"
  std::string query;   // the target after its first "?" (empty without one)
  std::string body;    // UTF-8
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> cookie;         // the first Cookie header
  std::optional<std::string> authorization;  // the first Authorization header
};

inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";
inline constexpr std::string_view kBinaryType = "application/octet-stream";

struct Response {
  std::uint16_t status = 200;
  std::string_view content_type = kTextType;
  std::string body;
  // "Set-Cookie" value, only on the page reply that hands out the access cookie.
  std::optional<std::string> set_cookie;

  static Response text(std::uint16_t status, std::string body);
  static Response json(std::uint16_t status, std::string body);
  static Response binary(std::uint16_t status, std::string body);
  // 200 with a copy of the asset's body, in its own type.
  static Response asset(const Asset& asset);
};

// "OK", "Bad Request", "Forbidden", "Not Found", "Method Not Allowed", "Internal
// Server Error", "Service Unavailable"; "Unknown" for any other code.
std::string_view reason_phrase(std::uint16_t status);

// The status line and the headers, ended by the empty line.
std::string response_head(const Response& response);

// ---- Sockets -----------------------------------------------------------------------

// Writes every byte of the pieces in order (one gathered write where the system
// allows); the system's error when the peer is gone or the write time-out passed.
std::expected<void, std::error_code> write_all(int fd, std::span<const std::string_view> pieces);
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// The head and then the whole body.
std::expected<void, std::error_code> write_to(int fd, const Response& response);

// An owned socket descriptor, closed when dropped.
class Socket {
 public:
  explicit Socket(int fd = -1) noexcept : fd_(fd) {}
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  int fd() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }
  // Ends the connection so that a reply just written still reaches a client that has
  // sent more than was read: stops sending, reads and drops what arrives for up to
  // `linger` (or until the client closes), then closes.
  void close_after_reply(std::chrono::milliseconds linger);

 private:
  int fd_;
};

// ---- Reading -----------------------------------------------------------------------

// A reading or format fault; `message` is the text of the 400 reply.
struct ReadFailure {
  std::string message;
  bool operator==(const ReadFailure&) const = default;
};

// Reads a connection through one fixed buffer that persists across requests.
class ConnectionReader {
 public:
  explicit ConnectionReader(int fd) : fd_(fd) {}

  // Bytes up to and including the next line feed, but never more than `budget`;
  // empty at the end of the stream.
  std::expected<std::string, ReadFailure> read_line_bounded(std::size_t budget);
  // Exactly `length` bytes; "connection ended mid-body" when the stream ends first.
  std::expected<std::string, ReadFailure> read_body(std::size_t length);

 private:
  // Refills an empty buffer; false at the end of the stream.
  std::expected<bool, ReadFailure> fill();

  int fd_;
  std::array<char, kReadBufferBytes> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// The head's lines without their line ends, up to the blank line; nothing when the
// connection closed before its first byte.
std::expected<std::optional<std::vector<std::string>>, ReadFailure> read_head(ConnectionReader& reader);

struct StartLine {
  std::string method;
  std::string target;
};
// Fields split at single spaces: method (not empty), target; the version is ignored.
std::expected<StartLine, ReadFailure> parse_start_line(std::string_view line);

// The value of the first header line (after the start line) whose name, trimmed,
// equals `name` ignoring ASCII case; trimmed of white space.
std::optional<std::string> header_value(std::span<const std::string> lines, std::string_view name);

// The declared body length (0 without a Content-Length header), at most kMaxBodyBytes.
std::expected<std::size_t, ReadFailure> content_length(std::span<const std::string> lines);

// One whole request; nothing when the client closed (or sent only a blank line)
// before a request began.
std::expected<std::optional<Request>, ReadFailure> read_request(ConnectionReader& reader);

// ---- Access ------------------------------------------------------------------------

// True when the request names this server exactly as its own page does: Host is
// "127.0.0.1:PORT" or "localhost:PORT" for the port it arrived on (byte for byte), and
// Origin, when sent, is "http://" followed by that Host. Stops other web pages from
// reaching the studio through the browser (DNS rebinding, cross-site requests).
bool is_from_own_page(const Request& request, std::uint16_t port);

}  // namespace velmora::studio
