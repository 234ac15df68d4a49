/*
 * Turns the embedded file table into `File` views on first use, each with a media type chosen from
 * the path's suffix. `find` looks up one file by its exact path, and `all` exposes the whole
 * table. The table lives in a function-local static, so spans returned by `all` stay valid after
 * the call.
 */
#include "app/packed.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace velmora::app::packed {

namespace detail {
struct Embedded {
  const char* path;
  const unsigned char* bytes;
  // The size is reached through a pointer and read once, when the table is built.
  const std::size_t* size;
};
extern const Embedded kEmbedded[];
extern const std::size_t kEmbeddedCount;
}  // namespace detail

namespace {

// Suffixes match case-sensitively, so "/a.PNG" is served as "application/octet-stream".
std::string_view media_type_of(std::string_view path) {
  const auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

const std::vector<File>& files() {
  // A function-local static is initialised once, even when the first calls come from several
  // threads at the same time.
  static const std::vector<File> table = [] {
    std::vector<File> out;
    out.reserve(detail::kEmbeddedCount);
    for (std::size_t i = 0; i < detail::kEmbeddedCount; ++i) {
      const auto& entry = detail::kEmbedded[i];
      out.push_back(File{entry.path, {entry.bytes, *entry.size}, media_type_of(entry.path)});
    }
    return out;
  }();
  return table;
}

}  // namespace

std::optional<File> find(std::string_view path) {
  const auto& table = files();
  // A linear search on `File::path`, exact and case-sensitive; "/Index.html" is not found.
  const auto found = std::ranges::find(table, path, &File::path);
  if (found == table.end()) return std::nullopt;
  return *found;
}

std::span<const File> all() { return files(); }

}  // namespace velmora::app::packed
