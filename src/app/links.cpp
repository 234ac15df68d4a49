/*
 * Classifies addresses by scheme and host and hands outside web links to xdg-open. `parse` accepts
 * a scheme of a letter followed by letters, digits, "+", "-" or "." before the first colon, and
 * extracts a host only for http and https. `is_outside_link` builds on `parse`; the two window
 * handlers use it to keep or refuse a navigation. `open_in_browser` checks it again before
 * spawning, so only outside http(s) addresses reach the opener. Each spawned opener is reaped by a
 * detached thread.
 */
#include "app/links.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

// Passed to `posix_spawnp` so the opener inherits this process's environment.
extern char** environ;

namespace velmora::app::links {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to `unsigned char` keeps `tolower` defined for bytes above 0x7F.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

std::optional<Parsed> parse(std::string_view address) {
  const auto colon = address.find(':');
  // No colon, or a colon first, means there is no scheme at all.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = address.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  for (const char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  // The host starts absent; a non-web address is returned as it stands, e.g. "mailto:a@b" gives
  // scheme "mailto" and no host.
  Parsed parsed{lower(scheme), std::nullopt};
  if (!is_web_scheme(parsed.scheme)) return parsed;

  // Web addresses: slashes of either kind lead to the authority, which ends at the
  // path, query or fragment; user information before the last "@" is not the host.
  std::string_view rest = address.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  std::string_view host = authority;
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    // An unclosed bracket leaves the address without a host.
    if (close == std::string_view::npos) return parsed;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return parsed;
  parsed.host = lower(host);
  return parsed;
}

bool is_outside_link(std::string_view address) {
  const auto parsed = parse(address);
  if (!parsed || !is_web_scheme(parsed->scheme)) return false;
  // A web address without a usable host cannot be shown by the studio either.
  if (!parsed->host) return true;
  return *parsed->host != "127.0.0.1" && *parsed->host != "localhost";
}

bool allow_navigation(std::string_view address) {
  if (!is_outside_link(address)) return true;
  open_in_browser(address);
  return false;
}

bool allow_new_window(std::string_view address) {
  open_in_browser(address);
  return false;
}

void open_in_browser(std::string_view address) {
  const std::string text(address);
  // Checked again here, because this function can be reached from `allow_new_window` without any
  // filter.
  if (!is_outside_link(text)) {
    std::fprintf(stderr, "velmora-app: not an outside web link, not opened: %s\n", text.c_str());
    return;
  }
  const std::string opener(kOpener);
  // `posix_spawnp` takes `char* const[]`; the strings stay alive until the call returns.
  char* const argv[] = {const_cast<char*>(opener.c_str()), const_cast<char*>(text.c_str()), nullptr};
  pid_t pid = 0;
  // Searches PATH for the opener and returns an error number instead of setting errno, hence
  // `strerror(failed)`.
  const int failed = ::posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv, environ);
  if (failed != 0) {
    std::fprintf(stderr, "velmora-app: could not open %s with %s: %s\n", text.c_str(), opener.c_str(),
                 std::strerror(failed));
    return;
  }
  // Nobody waits for the opener; a thread of its own collects it when it ends.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace velmora::app::links
