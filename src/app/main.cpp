// velmora-app: the piano in its window.
#include <cstdio>

#include "app/window.hpp"
#include "core/design_file.hpp"

int main() {
  // Loss designs worked out once are kept in the user's cache folder for later runs.
  velmora::core::loss_fir::DesignCache::shared().keep_on_disk(velmora::core::loss_fir::design_file::default_folder());
  const auto ran = velmora::app::window::run();
  if (!ran) {
    std::fprintf(stderr, "velmora-app: %s\n", ran.error().text().c_str());
    return 1;
  }
  return 0;
}
