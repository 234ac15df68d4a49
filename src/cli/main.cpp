// velmora: renders notes with the modelled grand, checks and exports instrument files.
#include <string_view>
#include <vector>

#include "cli/app.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  return velmora::cli::run_command_line(args);
}
