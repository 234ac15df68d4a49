/*
 * Guards the studio's interface with a per-launch token. generate draws 32 random bytes and writes
 * them as lowercase hexadecimal, and matches compares a candidate against that text.
 * given_in_query and admits pull candidates out of a query string, a Cookie header or an
 * Authorization header through any_pair and trim. needs_token and is_page_path tell which paths
 * must carry the token and which hand out the cookie.
 */
#include "studio/access.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::studio {

namespace {

constexpr std::size_t kTokenBytes = 32;

// Fills `bytes` from the kernel's random source (getrandom, else /dev/urandom).
std::expected<void, std::error_code> random_bytes(std::span<std::uint8_t> bytes) {
  // `done` carries over to the file fallback, so bytes already drawn by getrandom are kept and
  // only the rest is read from /dev/urandom.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (got < 0) {
      // An interrupted call is retried; any other error leaves the loop and falls back to the
      // device file.
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  if (done == bytes.size()) return {};

  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // A read of zero bytes would never advance `done`, so end of file is reported as EIO.
    if (got <= 0) {
      const int err = got < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(std::error_code(err, std::system_category()));
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return {};
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Calls `visit(name, value)` for each "name=value" item separated by `separator`;
// stops early when it returns true, and returns whether it did.
template <class Visit>
bool any_pair(std::string_view list, char separator, Visit&& visit) {
  // Items without "=" are skipped. With ';' as separator, "a=1; velmora_studio=x" visits ("a",
  // "1") and then ("velmora_studio", "x"), both trimmed of spaces and tabs.
  while (!list.empty()) {
    const std::size_t end = list.find(separator);
    const std::string_view item = trim(list.substr(0, end));
    const std::size_t equals = item.find('=');
    if (equals != std::string_view::npos && visit(trim(item.substr(0, equals)), trim(item.substr(equals + 1)))) {
      return true;
    }
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::expected<AccessToken, std::error_code> AccessToken::generate() {
  std::array<std::uint8_t, kTokenBytes> bytes{};
  if (auto filled = random_bytes(bytes); !filled) return std::unexpected(filled.error());
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (std::uint8_t byte : bytes) {
    // High nibble first: the byte 0xa7 becomes "a7", so 32 bytes give 64 characters.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return AccessToken(std::move(text));
}

bool AccessToken::matches(std::string_view candidate) const {
  // An empty token matches nothing, not even an empty candidate; a length mismatch returns at
  // once.
  if (text_.empty() || candidate.size() != text_.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    // Differences are ORed over every character instead of returning at the first mismatch, so the
    // time taken does not depend on how many leading characters agree.
    difference |= static_cast<unsigned char>(text_[i] ^ candidate[i]);
  }
  return difference == 0;
}

bool AccessToken::given_in_query(std::string_view query) const {
  return any_pair(query, '&',
                  [&](std::string_view name, std::string_view value) { return name == "token" && matches(value); });
}

bool AccessToken::admits(const Request& request) const {
  // The cookie is tried first; the bearer header is looked at only when no cookie item matches.
  if (request.cookie && any_pair(*request.cookie, ';', [&](std::string_view name, std::string_view value) {
        return name == kAccessCookieName && matches(value);
      })) {
    return true;
  }
  if (request.authorization) {
    const std::string_view header = *request.authorization;
    constexpr std::string_view kScheme = "bearer ";
    // The header must be longer than "bearer " so that some token text follows; ASCII capitals are
    // lowered before comparing, so "Bearer" and "BEARER" both pass.
    if (header.size() > kScheme.size()) {
      bool scheme = true;
      for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = header[i];
        scheme = scheme && (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == kScheme[i];
      }
      if (scheme && matches(trim(header.substr(kScheme.size())))) return true;
    }
  }
  return false;
}

std::string AccessToken::cookie() const {
  return std::string(kAccessCookieName) + "=" + text_ + "; HttpOnly; SameSite=Strict; Path=/";
}

// "/api" without the trailing slash does not match.
bool needs_token(std::string_view path) { return path.starts_with("/api/"); }

bool is_page_path(std::string_view path) { return path == "/" || path == "/index.html"; }

}  // namespace velmora::studio
