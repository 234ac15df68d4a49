// velmora-app: the piano in its window.
#include <cstdio>

#include "app/window.hpp"

int main() {
  const auto ran = velmora::app::window::run();
  if (!ran) {
    std::fprintf(stderr, "velmora-app: %s\n", ran.error().text().c_str());
    return 1;
  }
  return 0;
}
