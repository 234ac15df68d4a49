#include "cli/stop_signals.hpp"

#include <csignal>

namespace velmora::cli {

namespace {

// Stored into from the signal handler: it must be lock-free.
std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct sigaction previous_interrupt {};
struct sigaction previous_terminate {};

extern "C" void on_stop_signal(int) { stop_flag.store(true); }

}  // namespace

StopSignals::StopSignals() {
  stop_flag.store(false);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // The handler is taken away as it runs: the second signal meets the default action.
  action.sa_flags = SA_RESETHAND;
  ::sigaction(SIGINT, &action, &previous_interrupt);
  ::sigaction(SIGTERM, &action, &previous_terminate);
}

StopSignals::~StopSignals() {
  ::sigaction(SIGINT, &previous_interrupt, nullptr);
  ::sigaction(SIGTERM, &previous_terminate, nullptr);
}

const std::atomic<bool>& StopSignals::flag() const { return stop_flag; }

void StopSignals::request() { stop_flag.store(true); }

}  // namespace velmora::cli
