#pragma once
// Who may use the studio's interface: the holder of a per-launch token.
//
// The Host and Origin check (studio/http.hpp) keeps web pages in a browser away, but
// the loopback interface is open to every process and user on the machine, and the
// interface plays the instrument and writes files wherever the user may write. So each
// launch draws a random token (32 bytes from the system's random source, written as
// 64 hexadecimal digits) that only the window, or the user who started `velmora
// serve`, is given, inside the page address ("/?token=..."). The page fetched with the
// right token receives it back as an HttpOnly, same-site cookie; every interface route
// and the event stream then require that cookie or an "Authorization: Bearer" header.
// The page's static files stay public. Tokens are compared in constant time.
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "studio/http.hpp"

namespace velmora::studio {

inline constexpr std::string_view kAccessCookieName = "velmora_studio";

class AccessToken {
 public:
  // A fresh random token; the system's error when no random bytes can be had.
  static std::expected<AccessToken, std::error_code> generate();
  // A token with a given text (for tests).
  static AccessToken from_text(std::string text) { return AccessToken(std::move(text)); }

  const std::string& text() const { return text_; }
  bool matches(std::string_view candidate) const;

  // True when the query has a "token" parameter equal to this token.
  bool given_in_query(std::string_view query) const;
  // True when the request carries the access cookie or a bearer header with this token.
  bool admits(const Request& request) const;
  // The Set-Cookie value that hands the token to the page.
  std::string cookie() const;

 private:
  explicit AccessToken(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// True for the paths that need the token: the interface and the event stream.
bool needs_token(std::string_view path);
// True for the page's own address, which hands out the cookie ("/" and "/index.html").
bool is_page_path(std::string_view path);

}  // namespace velmora::studio
