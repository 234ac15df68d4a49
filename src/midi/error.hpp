#pragma once
// Why a MIDI controller could not be reached.
//
// `is_port_absent` tells the two cases apart that the control loop treats differently:
// the controller is simply not there (keep looking), or MIDI itself does not work (stop).
#include <string>
#include <variant>
#include <vector>

namespace velmora::midi {

// The text the MIDI input layer gives when it cannot start at all.
inline constexpr const char* kBackendInitText = "MIDI support could not be initialized";

struct MidiError {
  // "could not initialise the MIDI backend: {source}"
  struct BackendInit {
    std::string source = kBackendInitText;
  };
  // "no MIDI input port exists; check that ..."
  struct NoPortsAvailable {};
  // "no MIDI input port name contains "{filter}"; available ports: ["a", "b"]"
  struct NoMatchingPort {
    std::string filter;
    std::vector<std::string> available;
  };
  // "could not read the name of a MIDI input port: {source}"
  struct PortName {
    std::string source;
  };
  // "could not connect to the MIDI input port: {source}"
  struct Connect {
    std::string source;
  };
  using Kind = std::variant<BackendInit, NoPortsAvailable, NoMatchingPort, PortName, Connect>;
  Kind kind;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  template <typename T>
  const T& as() const {
    return std::get<T>(kind);
  }

  std::string message() const;
  // True when no port, or none matching, exists: the controller is not there.
  bool is_port_absent() const { return is<NoPortsAvailable>() || is<NoMatchingPort>(); }
};

// A text in debug form: quoted, with quotes, backslashes and control characters escaped.
std::string debug_quoted(const std::string& text);

}  // namespace velmora::midi
