#pragma once
// Which addresses the window may show, and handing the others to the desktop's browser.
//
// The window shows only the packed start-up page and the studio server on the loopback
// interface. An address is "outside" when its scheme is http or https and its host is
// neither 127.0.0.1 nor localhost (the IPv6 loopback counts as outside): such a
// navigation is refused and the address goes to the desktop opener "xdg-open" instead.
// Other schemes (the packed pages' own, data:, about:, mailto: ...) are never outside
// and stay in the window. A page's request for a new window never opens one.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::app::links {

inline constexpr std::string_view kOpener = "xdg-open";

// The scheme (lower case) and, for http and https, the host as parsed (lower case; an
// IPv6 address keeps its brackets). Exposed for the tests of odd addresses.
struct Parsed {
  std::string scheme;
  std::optional<std::string> host;
};
std::optional<Parsed> parse(std::string_view address);

bool is_outside_link(std::string_view address);

// The navigation filter: true to let the window go there; an outside address is handed
// to the browser and refused.
bool allow_navigation(std::string_view address);

// The new-window handler: hands the address to the browser and refuses the window
// (always false).
bool allow_new_window(std::string_view address);

// Starts "xdg-open" with the address, without waiting for it. An address that is not
// outside is not opened: "velmora-app: not an outside web link, not opened: {}". When the
// opener cannot start: "velmora-app: could not open {} with xdg-open: {system error}".
void open_in_browser(std::string_view address);

}  // namespace velmora::app::links
