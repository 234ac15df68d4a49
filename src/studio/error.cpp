/*
 * Turns a StudioError into text for people. source_message asks whichever kind is held for its
 * underlying error's own message. message puts that after the kind's context, and shows paths
 * through display_path so that bytes that are not valid UTF-8 still give readable text.
 */
#include "studio/error.hpp"

#include <type_traits>

#include "studio/utf8.hpp"

namespace velmora::studio {

std::string display_path(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

std::string StudioError::source_message() const {
  return std::visit(
      [](const auto& k) -> std::string { return k.source.message(); },
      kind);
}

std::string StudioError::message() const {
  return std::visit(
      [this](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Io>) {
          return "could not access " + display_path(k.path) + ": " + source_message();
        } else if constexpr (std::is_same_v<K, Parse>) {
          return display_path(k.path) + " is not a valid .piano.json file: " + source_message();
        } else {
          // Io and Parse are handled above, so this branch is reached only for Bind, the one kind
          // with an address instead of a path.
          return "could not start the studio on " + k.address + ": " + source_message();
        }
      },
      kind);
}

}  // namespace velmora::studio
