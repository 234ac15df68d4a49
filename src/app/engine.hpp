#pragma once
// The engine's control thread: it opens the running studio (studio/live_session.hpp),
// announces the outcome to the window once, then runs the control loop until it is told
// to stop, prints the callback timing summary and releases everything.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "live/error_chain.hpp"
#include "studio/live_session.hpp"

namespace velmora::app {

// What the control thread announces, once.
struct Startup {
  struct Ready {
    std::string url;  // the studio page's address
    bool operator==(const Ready&) const = default;
  };
  struct Failed {
    std::string reason;  // the whole error chain
    bool operator==(const Failed&) const = default;
  };
  std::variant<Ready, Failed> state;

  static Startup ready(std::string url) { return Startup{Ready{std::move(url)}}; }
  static Startup failed(std::string reason) { return Startup{Failed{std::move(reason)}}; }

  // `Ready { url: "http://127.0.0.1:7879/?token=..." }` or `Failed { reason: "..." }`
  // (quotes, backslashes and control characters escaped).
  std::string debug() const;
  bool operator==(const Startup&) const = default;
};

// Called once, from the control thread.
using Announce = std::move_only_function<void(Startup)>;

namespace engine {

inline constexpr std::string_view kThreadName = "velmora-app-control";

// The running studio for the instrument at `path`, on port 7879 when it is free.
std::expected<studio::LiveSession, live::ErrorChain> open(const std::filesystem::path& path);

// The control thread's body: open, announce, loop until `stop`, print the timing summary
// ("velmora-app: callback timing ..."), release the control state and then the sound.
// A failed start is announced and ends the thread at once.
void run(const std::filesystem::path& path, const std::atomic<bool>& stop, Announce announce);

}  // namespace engine

class EngineThread {
 public:
  // Starts "velmora-app-control" running engine::run; "could not start the engine's
  // control thread" when the system refuses.
  static std::expected<EngineThread, live::ErrorChain> spawn(std::filesystem::path path, Announce announce);

  EngineThread(EngineThread&&) noexcept = default;
  EngineThread& operator=(EngineThread&&) noexcept = default;
  ~EngineThread();

  // Sets the stop flag and waits for the thread; "velmora-app: the engine's control
  // thread ended abnormally" when it ended by an unhandled fault.
  void stop() &&;

 private:
  struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<bool> faulted{false};
  };
  EngineThread(std::shared_ptr<Shared> shared, std::thread handle)
      : shared_(std::move(shared)), handle_(std::move(handle)) {}
  std::shared_ptr<Shared> shared_;
  std::thread handle_;
};

}  // namespace velmora::app
