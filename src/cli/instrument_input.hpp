#pragma once
// The instrument file named on a command line: a path, or "-" for standard input.
// Either is read with the bounds of the studio's reader (regular files only, 16 MiB).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "studio/error.hpp"
#include "studio/format.hpp"

namespace velmora::cli {

struct InstrumentText {
  std::filesystem::path shown_as;  // the path, or "standard input"
  std::string text;
};

std::expected<InstrumentText, studio::StudioError> read_instrument_argument(std::string_view argument);
std::expected<studio::PianoFile, studio::StudioError> load_instrument_argument(std::string_view argument);

}  // namespace velmora::cli
