/*
 * Turns an instrument argument into text. "-" reads standard input and names it "standard input"
 * in messages; anything else is read as a file path. load_instrument_argument then parses that
 * text, naming the same source in its errors.
 */
#include "cli/instrument_input.hpp"

#include <unistd.h>

#include "studio/instrument.hpp"

namespace velmora::cli {

std::expected<InstrumentText, studio::StudioError> read_instrument_argument(std::string_view argument) {
  const bool standard_input = argument == "-";
  const std::filesystem::path shown_as = standard_input ? std::filesystem::path("standard input") : argument;
  auto text =
      standard_input ? studio::read_instrument_stream(STDIN_FILENO, shown_as) : studio::read_instrument_text(shown_as);
  if (!text) return std::unexpected(std::move(text.error()));
  return InstrumentText{shown_as, std::move(*text)};
}

std::expected<studio::PianoFile, studio::StudioError> load_instrument_argument(std::string_view argument) {
  auto read = read_instrument_argument(argument);
  if (!read) return std::unexpected(std::move(read.error()));
  return studio::parse_instrument(read->text, read->shown_as);
}

}  // namespace velmora::cli
