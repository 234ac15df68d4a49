#pragma once
// The desktop window: GTK 3 with a WebKitGTK web view, opened on the packed start-up
// page; the engine's control thread then sends it to the studio page or back to the
// start-up page with the reason of a failed start.
//
// `run` starts the window system, prepares the instrument in the data folder, makes that
// folder the working directory and starts the engine's control thread; while the engine
// opens, it opens the window "main" (title "Velmora", 1440 × 900, at least 960 × 600,
// centred, full screen) on the start-up page, and then runs the event loop. The control
// thread's announcement waits until the window is open. Closing the window, SIGTERM and SIGINT all end the loop the same way:
// the exit event stops the control thread (which prints its timing summary) and `run`
// returns.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/engine.hpp"
#include "live/error_chain.hpp"

namespace velmora::app::window {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kTitle = "Velmora";

// What the control thread may ask of the windows; the event loop carries it out on its
// own thread. The GTK shell is one; the tests give their own.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual bool exists(std::string_view label) = 0;
  // The window's current address; nothing when it has none (or is gone).
  virtual std::optional<std::string> address(std::string_view label) = 0;
  // Asks the window to go to `url`; false when it cannot be asked (it is gone).
  virtual bool navigate(std::string_view label, const std::string& url) = 0;
};

// `address` with its fragment replaced by "error=" and the percent-encoded reason.
std::string with_error_fragment(std::string_view address, std::string_view reason);

// The start-up page's own address with the reason of a failed start in its fragment;
// "the window has no address" when it has none.
std::expected<std::string, live::ErrorChain> failure_page(Windows& windows, std::string_view label,
                                                          std::string_view reason);

// What the main window does with the control thread's announcement: the studio page, or
// the start-up page with the reason. Problems are printed, never raised:
// "velmora-app: the window is gone: {startup}", "velmora-app: {chain} ({startup})".
void show(Windows& windows, const Startup& startup);

// The whole application; an error (with its context) when the window system, the window,
// the data folder, the instrument file or the control thread could not start.
std::expected<void, live::ErrorChain> run();

}  // namespace velmora::app::window
