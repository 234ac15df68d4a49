/*
 * Turns an AudioError into text for people. message() visits the kind and joins each kind's fixed
 * wording with its detail. source_message() returns only the wrapped output-layer text, and only
 * for the kinds that carry one. shortest() formats the sample rate for the InvalidSampleRate
 * wording.
 */
#include "audio/error.hpp"

#include <charconv>

namespace velmora::audio {

std::string shortest(float value) {
  char text[32];
  // std::to_chars with no format writes the shortest form that reads back to the same float. It
  // writes no terminator, so the string ends at result.ptr.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

namespace {
// Joins several lambdas into one callable, so std::visit picks the overload that matches the
// active kind.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
}  // namespace

std::string AudioError::message() const {
  return std::visit(
      Overloaded{
          [](const NoOutputDevice&) { return std::string("no output audio device is available"); },
          [](const DefaultConfig& e) { return "could not read the default output configuration: " + e.source.message; },
          [](const InvalidSampleRate& e) { return "device sample rate " + shortest(e.rate) + " Hz is not usable"; },
          [](const UnsupportedSampleFormat& e) {
            return "unsupported output sample format: " + std::string(output::debug_name(e.format));
          },
          [](const BuildStream& e) { return "could not build the output stream: " + e.source.message; },
          [](const PlayStream& e) { return "could not start the output stream: " + e.source.message; },
      },
      kind);
}

std::optional<std::string> AudioError::source_message() const {
  // Only DefaultConfig, BuildStream and PlayStream hold a layer error; the generic lambda gives
  // nothing for the other three kinds.
  return std::visit(Overloaded{
                        [](const DefaultConfig& e) -> std::optional<std::string> { return e.source.message; },
                        [](const BuildStream& e) -> std::optional<std::string> { return e.source.message; },
                        [](const PlayStream& e) -> std::optional<std::string> { return e.source.message; },
                        [](const auto&) -> std::optional<std::string> { return std::nullopt; },
                    },
                    kind);
}

}  // namespace velmora::audio
