#pragma once
// Errors of the studio's file and server operations. Each kind names what it was
// working on (a file path or a socket address) and keeps the underlying error as its
// source, so that callers adding context can show the whole chain.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "studio/json_reader.hpp"

namespace velmora::studio {

// A path as text for people: its bytes with anything that is not valid UTF-8 replaced
// by U+FFFD.
std::string display_path(const std::filesystem::path& path);

struct StudioError {
  // A file could not be read or written.
  struct Io {
    std::filesystem::path path;
    std::error_code source;
  };
  // A file was read but is not a valid instrument file.
  struct Parse {
    std::filesystem::path path;
    json::Error source;
  };
  // The studio server could not listen on its address.
  struct Bind {
    std::string address;
    std::error_code source;
  };
  using Kind = std::variant<Io, Parse, Bind>;
  Kind kind;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  template <typename T>
  const T& as() const {
    return std::get<T>(kind);
  }

  // "could not access {path}: {source}", "{path} is not a valid .piano.json file:
  // {source}" or "could not start the studio on {address}: {source}".
  std::string message() const;
  // The underlying error's own text (the operating system's or the JSON reader's).
  std::string source_message() const;
};

}  // namespace velmora::studio
