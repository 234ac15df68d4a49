#pragma once
// The page's files, compiled into the program and served from memory.
//
// Every file under the studio's web folder (the page, its style sheet and modules)
// and three files of three.js r169 (the module build, the orbit controls and the
// licence, under /vendor/) are turned into byte arrays when the program is built; no
// request ever reads the file system. A file's media type follows from its name.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::studio {

struct Asset {
  std::string_view path;  // the URL path, starting with "/"
  std::string_view content_type;
  std::string_view body;
};

// Every built-in asset, in no particular order; paths are unique.
std::span<const Asset> assets();

// The asset at a URL path ("/" means "/index.html"), or null.
const Asset* find_asset(std::string_view path);

// The media type of a file by its extension: HTML, CSS, JavaScript and plain text in
// UTF-8, JSON, SVG, PNG, WOFF2; "application/octet-stream" for anything else.
std::string_view content_type_of(std::string_view path);

namespace asset_detail {
// One embedded file as the build writes it down.
struct Embedded {
  const char* path;
  const unsigned char* bytes;
  const std::size_t* size;
};
extern const Embedded kEmbedded[];
extern const std::size_t kEmbeddedCount;
}  // namespace asset_detail

}  // namespace velmora::studio
