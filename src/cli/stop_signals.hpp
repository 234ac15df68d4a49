#pragma once
// Ctrl-C and SIGTERM as a request to stop, for verbs that run until the user ends them.
//
// While a `StopSignals` lives, SIGINT and SIGTERM set its flag instead of ending the
// program, so the verb can finish in order (print its summary, close the sound output
// so the device's last buffers are written). The same signal a second time ends the
// program at once: the way out when stopping hangs. The handlers that were there before
// are restored when it goes. One at a time: the flag is the process's.
#include <atomic>

namespace velmora::cli {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Set once a signal arrived (or `request` was called).
  const std::atomic<bool>& flag() const;
  bool requested() const { return flag().load(); }
  void request();
};

}  // namespace velmora::cli
