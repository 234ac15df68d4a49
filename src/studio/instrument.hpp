#pragma once
// Loading and saving instrument files.
//
// `load` reads a whole file, which must be UTF-8, and parses it as a `PianoFile`;
// nothing in it is clamped or validated beyond the reading rules of the format.
// `save` writes the file in its pretty layout and replaces the target atomically: the
// text goes to a new file in the same folder, which is flushed to the disk and then
// renamed over the target (keeping the target's permission bits when it exists). A
// failed save therefore leaves the previous file as it was. An existing file that may
// not be written (read-only to us) is refused, not replaced. A symbolic link at the
// target is followed, so the file it points to is the one replaced. No folder is
// created.
#include <expected>
#include <filesystem>
#include <system_error>

#include "studio/error.hpp"
#include "studio/format.hpp"

namespace velmora::studio {

// Errors of this layer that the operating system has no code for.
enum class FileErrc { NotUtf8 = 1 };
const std::error_category& file_category();
std::error_code make_error_code(FileErrc e);

// `Io` when the file cannot be read or is not UTF-8; `Parse` when its text is not a
// valid instrument file. Both carry `path`.
std::expected<PianoFile, StudioError> load(const std::filesystem::path& path);

// `Io` with `path` when the file cannot be written.
std::expected<void, StudioError> save(const std::filesystem::path& path, const PianoFile& file);

}  // namespace velmora::studio

template <>
struct std::is_error_code_enum<velmora::studio::FileErrc> : std::true_type {};
