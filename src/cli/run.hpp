#pragma once
// Carrying out a parsed command line.
#include "cli/options.hpp"

namespace velmora::cli {

// Runs the command and returns the process exit status.
int run(const Invocation& invocation);

}  // namespace velmora::cli
