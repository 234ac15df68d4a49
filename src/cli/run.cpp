#include "cli/run.hpp"

#include <cstdio>
#include <type_traits>

namespace velmora::cli {

int run(const Invocation& invocation) {
  return std::visit(
      [](const auto& options) -> int {
        using T = std::decay_t<decltype(options)>;
        if constexpr (std::is_same_v<T, HelpOptions>) {
          std::fputs(usage_text().data(), stdout);
          return 0;
        } else {
          std::fputs("velmora: this command is not available yet\n", stderr);
          return 1;
        }
      },
      invocation);
}

}  // namespace velmora::cli
