#pragma once
// Loading and saving instrument files.
//
// Reading is bounded: only a regular file (or a symbolic link to one) is opened, so a
// FIFO cannot leave the reader waiting and a device cannot feed it without end, and a
// text larger than 16 MiB is refused before it is parsed (a file by its size, before
// a byte is read; a stream once more than that has arrived). The text must be UTF-8;
// a stray byte is reported with its line and column like any other fault of the text.
// Nothing in it is clamped or validated beyond the reading rules of the format.
//
// `save` writes the file in its pretty layout and replaces the target atomically (see
// atomic_file.hpp): the previous file stays as it was when anything fails, a symbolic
// link is followed, a file that may not be written and a target that is not a regular
// file are refused, and no folder is created.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "studio/atomic_file.hpp"
#include "studio/error.hpp"
#include "studio/format.hpp"

namespace velmora::studio {

// The most text an instrument file may hold.
inline constexpr std::size_t kMaxInstrumentBytes = std::size_t{16} << 20;

// The whole text of the file at `path`: `Io` (with `path`) when it cannot be read, is
// not a regular file (FileErrc::NotRegularFile) or is too large (FileErrc::TooLarge).
std::expected<std::string, StudioError> read_instrument_text(const std::filesystem::path& path);
// The whole text readable from an open descriptor (standard input, a pipe), up to
// kMaxInstrumentBytes; `name` stands for it in errors.
std::expected<std::string, StudioError> read_instrument_stream(int fd, const std::filesystem::path& name);
// Parses the text read from `path`; a `Parse` error names it.
std::expected<PianoFile, StudioError> parse_instrument(std::string_view text, const std::filesystem::path& path);

// read_instrument_text and parse_instrument. `Io` when the file cannot be read;
// `Parse` when its text is not a valid instrument file. Both carry `path`.
std::expected<PianoFile, StudioError> load(const std::filesystem::path& path);

// `Io` with `path` when the file cannot be written (EEXIST when it exists and
// `overwrite` is Refuse).
std::expected<void, StudioError> save(const std::filesystem::path& path, const PianoFile& file,
                                      Overwrite overwrite = Overwrite::Replace);

}  // namespace velmora::studio
