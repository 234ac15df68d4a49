#pragma once
// The MIDI input layer: what MIDI input needs from the system's MIDI API.
//
// A layer creates named clients. A client lists the input ports the system sees, reads
// their names, and connects to one of them under a local port name; the connection
// then calls a receive callback with (timestamp in microseconds, message bytes, user
// data) on a thread of its own until it is dropped, which closes the port and stops the
// thread. A client is used up by connecting.
//
// The program's layer is RtMidi (midi/rtmidi_input.hpp); tests use a fake one.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velmora::midi::input {

// An error of the MIDI system, as text for people.
struct LayerError {
  std::string message;
  bool operator==(const LayerError&) const = default;
};

using ReceiveCallback = void (*)(double timestamp_micros, std::span<const std::uint8_t> message, void* user_data);

class Connection {
 public:
  virtual ~Connection() = default;
};

class Client {
 public:
  virtual ~Client() = default;
  // Which MIDI system the client talks to ("ALSA sequencer", "JACK").
  virtual std::string_view backend() const = 0;
  virtual std::size_t port_count() = 0;
  virtual std::expected<std::string, LayerError> port_name(std::size_t index) = 0;
  // Connects port `index` to a new local input port named `local_name`; `user_data`
  // goes to every call of `callback`.
  virtual std::expected<std::unique_ptr<Connection>, LayerError> connect(std::size_t index,
                                                                         const std::string& local_name,
                                                                         ReceiveCallback callback, void* user_data) = 0;
};

class Layer {
 public:
  virtual ~Layer() = default;
  // A client named `name`, or why MIDI cannot be used at all.
  virtual std::expected<std::unique_ptr<Client>, LayerError> create_client(const std::string& name) = 0;
};

}  // namespace velmora::midi::input
