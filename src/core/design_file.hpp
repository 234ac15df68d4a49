#pragma once
// Loss designs kept on disk between runs, one small file per design.
//
// A design is a pure function of its inputs (every bit of its targets and its order)
// and of the code and build that work it out. A file holds the build's tag (the
// design sources' digest, the compiler, the instruction set, the C library), the
// inputs in full and the result, closed by a checksum of everything before it. A file
// is used only when its size is exactly what its header announces, its checksum holds
// and its tag and inputs equal the ones asked for, compared in full: a truncated,
// damaged, foreign or older file is ignored (and the design that replaces it is
// written over it). The file name is a hash of the tag and the inputs, so another
// build or changed inputs look under another name.
//
// Files are written whole or not at all: into a new temporary file beside the target,
// renamed over it when every byte is written. Every failure (no folder, a read-only
// disk, a full one) leaves the design to be worked out again; nothing here is ever an
// error for the caller. Used while an engine is built, never on the audio path.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/error.hpp"
#include "core/loss_fir.hpp"

namespace velmora::core::loss_fir::design_file {

using Result = std::expected<LossDesign, LsiError>;

// The tag of this build: designs written by another build are never read.
const std::string& build_tag();

// The folder for the designs of the user's cache: $XDG_CACHE_HOME when it is an
// absolute path, else $HOME/.cache, then velmora/loss-designs. None without either.
std::optional<std::filesystem::path> default_folder();

// The file of `inputs` under `folder` for `tag`.
std::filesystem::path path_for(const std::filesystem::path& folder, std::string_view tag,
                               std::span<const std::uint64_t> inputs);

// The file's bytes for a design.
std::string encode(std::string_view tag, std::span<const std::uint64_t> inputs, const Result& result);
// The design the bytes hold, when they are whole and were written for `tag` and `inputs`.
std::optional<Result> decode(std::string_view bytes, std::string_view tag, std::span<const std::uint64_t> inputs);

// Reads the design of `inputs` from `folder`; none when there is no usable file.
std::optional<Result> read(const std::filesystem::path& folder, std::string_view tag,
                           std::span<const std::uint64_t> inputs);
// Writes the design of `inputs` into `folder` (created when missing). False when it
// could not be written; the folder is then as it was, but for the folders created.
bool write(const std::filesystem::path& folder, std::string_view tag, std::span<const std::uint64_t> inputs,
           const Result& result);

}  // namespace velmora::core::loss_fir::design_file
