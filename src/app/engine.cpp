/*
 * Runs the studio engine on a thread of its own. `spawn` starts a named thread that calls
 * `engine::run`, which opens the live session and prints each silent key. It then reports the
 * outcome through the announce callback, runs the control loop until the shared stop flag is set,
 * and prints the timing summary. The thread and its owner share a `Shared` block of two atomics:
 * `stop`, set by `stop()` just before the join, and `faulted`, set when `run` throws. Destroying a
 * joinable `EngineThread` stops and joins it first.
 */
#include "app/engine.hpp"

#include "midi/error.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <system_error>

namespace velmora::app {
namespace {

// The system keeps the first 15 bytes of a thread's name.
void name_this_thread(std::string_view name) {
  // Zero-filled, and at most 15 bytes are copied, so the last byte stays the terminator;
  // "velmora-app-control" becomes "velmora-app-con".
  std::array<char, 16> text{};
  std::copy_n(name.data(), std::min(name.size(), text.size() - 1), text.data());
  ::pthread_setname_np(::pthread_self(), text.data());
}

}  // namespace

std::string Startup::debug() const {
  // `state` holds one of two alternatives, so when it is not `Ready` the `std::get<Failed>` below
  // cannot miss.
  if (const auto* ready = std::get_if<Ready>(&state)) return "Ready { url: " + midi::debug_quoted(ready->url) + " }";
  return "Failed { reason: " + midi::debug_quoted(std::get<Failed>(state).reason) + " }";
}

namespace engine {

std::expected<studio::LiveSession, live::ErrorChain> open(const std::filesystem::path& path) {
  return studio::open_live_session(path, {.preferred_port = studio::kPreferredPort});
}

void run(const std::filesystem::path& path, const std::atomic<bool>& stop, Announce announce) {
  auto session = open(path);
  if (!session) {
    // Told on standard error too, for a user who started the application from a terminal.
    const std::string reason = session.error().text();
    std::fprintf(stderr, "velmora-app: %s\n", reason.c_str());
    // `announce` is called on exactly one of the two paths: here on failure, or below once the
    // session is open.
    announce(Startup::failed(reason));
    return;
  }
  for (const studio::SilentKey& key : session->silent_keys)
    std::fprintf(stderr, "velmora-app: %s\n", studio::silent_key_line(key).c_str());
  announce(Startup::ready(session->url()));
  // Blocks until `stop` is seen set; only then are the summary printed and the session dropped.
  studio::run_control_loop(*session, stop);
  std::fprintf(stderr, "velmora-app: %s\n", session->timing_summary().c_str());
  // Dropping the session releases the MIDI link, the command receiver and the server
  // handle, then the sound output.
}

}  // namespace engine

std::expected<EngineThread, live::ErrorChain> EngineThread::spawn(std::filesystem::path path, Announce announce) {
  auto shared = std::make_shared<Shared>();
  try {
    // `shared` is captured by copy, so the flags outlive whichever of the thread or the
    // `EngineThread` ends last. `mutable` is needed to move `announce` out of the capture.
    std::thread handle([shared, path = std::move(path), announce = std::move(announce)]() mutable {
      name_this_thread(engine::kThreadName);
      try {
        engine::run(path, shared->stop, std::move(announce));
      } catch (...) {
        shared->faulted = true;
      }
    });
    return EngineThread(std::move(shared), std::move(handle));
  } catch (const std::system_error& error) {
    return std::unexpected(live::ErrorChain(error.code().message()).context("could not start the engine's control thread"));
  }
}

EngineThread::~EngineThread() {
  // Moved-from objects hold a non-joinable handle, so only the owner of a live thread stops it.
  if (handle_.joinable()) std::move(*this).stop();
}

void EngineThread::stop() && {
  if (!handle_.joinable()) return;
  // This is the flag `engine::run` hands to the control loop; it is set before the join, or the
  // join would wait forever.
  shared_->stop.store(true, std::memory_order_release);
  handle_.join();
  // Read after the join, which makes the thread's store of `faulted` visible here.
  if (shared_->faulted) std::fprintf(stderr, "velmora-app: the engine's control thread ended abnormally\n");
}

}  // namespace velmora::app
