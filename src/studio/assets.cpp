/*
 * Serves the page's embedded files. assets builds, once, a table of path, media type and body from
 * the build's asset_detail list, with content_type_of choosing each type by suffix, and find_asset
 * searches that table by URL path.
 */
#include "studio/assets.hpp"

#include <vector>

namespace velmora::studio {

std::string_view content_type_of(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
  };
  // Suffixes are tried in table order and compared case-sensitively, so "a.HTML" gets
  // "application/octet-stream".
  for (const Type& type : kTypes) {
    if (path.ends_with(type.extension)) return type.content_type;
  }
  return "application/octet-stream";
}

std::span<const Asset> assets() {
  // Built on the first call and kept for the program's life; each body is a view over the embedded
  // byte array, whose length is read through the size pointer.
  static const std::vector<Asset> table = [] {
    std::vector<Asset> out;
    out.reserve(asset_detail::kEmbeddedCount);
    for (std::size_t i = 0; i < asset_detail::kEmbeddedCount; ++i) {
      const asset_detail::Embedded& file = asset_detail::kEmbedded[i];
      const std::string_view path = file.path;
      out.push_back(Asset{
          .path = path,
          .content_type = content_type_of(path),
          .body = std::string_view(reinterpret_cast<const char*>(file.bytes), *file.size),
      });
    }
    return out;
  }();
  return table;
}

const Asset* find_asset(std::string_view path) {
  // A linear search; "/" is mapped first so the bare address serves the page.
  if (path == "/") path = "/index.html";
  for (const Asset& asset : assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace velmora::studio
