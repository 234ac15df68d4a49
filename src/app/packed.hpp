#pragma once
// The start-up page and the window icons, packed into the program and served to the
// window from memory under the application's own URI scheme.
#include <optional>
#include <span>
#include <string_view>

namespace velmora::app::packed {

// The scheme of the packed pages and the host they are served under.
inline constexpr std::string_view kScheme = "velmora";
inline constexpr std::string_view kStartAddress = "velmora://app/index.html";
// The content security policy of every packed page.
inline constexpr std::string_view kContentSecurityPolicy = "default-src 'self'; img-src 'self' data:";

struct File {
  std::string_view path;  // "/index.html"
  std::span<const unsigned char> bytes;
  std::string_view media_type;
};

// The packed file at `path` ("/index.html", "/icons/128x128.png" ...).
std::optional<File> find(std::string_view path);

// Every packed file.
std::span<const File> all();

}  // namespace velmora::app::packed
