/*
 * Renders MIDI errors as sentences for the user. Port names and filters are quoted in escaped
 * form, so quotes or control characters in a name stay visible. message() dispatches on the error
 * kind through an overload set built from lambdas.
 */
#include "midi/error.hpp"

#include <cstdio>

namespace velmora::midi {

std::string debug_quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

namespace {
// Merges the lambdas' call operators so that std::visit picks the one matching each kind.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
}  // namespace

std::string MidiError::message() const {
  return std::visit(
      Overloaded{
          [](const BackendInit& e) { return "could not initialise the MIDI backend: " + e.source; },
          [](const NoPortsAvailable&) {
            return std::string(
                "no MIDI input port exists; check that the instrument is powered on, that its cable is connected, "
                "and that its USB port is set to send MIDI rather than audio only");
          },
          [](const NoMatchingPort& e) {
            std::string list = "[";
            // The list is comma-separated: ports a and b give ["a", "b"], and no ports give [].
            for (std::size_t i = 0; i < e.available.size(); ++i) {
              if (i > 0) list += ", ";
              list += debug_quoted(e.available[i]);
            }
            list += "]";
            return "no MIDI input port name contains " + debug_quoted(e.filter) + "; available ports: " + list;
          },
          [](const PortName& e) { return "could not read the name of a MIDI input port: " + e.source; },
          [](const Connect& e) { return "could not connect to the MIDI input port: " + e.source; },
      },
      kind);
}

}  // namespace velmora::midi
