// velmora: renders notes with the modelled grand, checks and exports instrument files.
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/options.hpp"
#include "cli/run.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto invocation = velmora::cli::parse_arguments(args);
  if (!invocation) {
    std::fprintf(stderr, "velmora: %s\n", invocation.error().message.c_str());
    return 2;
  }
  return velmora::cli::run(*invocation);
}
