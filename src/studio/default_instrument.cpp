#include "studio/default_instrument.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora::studio {

std::string_view default_instrument_text() {
  static constexpr char kText[] =
#include "default_instrument_text.inc"
      ;
  return {kText, sizeof(kText) - 1};
}

PianoFile default_instrument() {
  auto parsed = parse_piano_file(default_instrument_text());
  if (!parsed) {
    // The text is compiled in and checked by the tests; failing here is a build fault.
    std::fprintf(stderr, "velmora: the built-in instrument does not parse: %s\n", parsed.error().message().c_str());
    std::abort();
  }
  return *parsed;
}

}  // namespace velmora::studio
