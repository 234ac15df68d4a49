#pragma once
// One connected MIDI controller: its input port, and the ring through which its events
// reach the control thread.
//
// `MidiListener::connect` creates the MIDI client "velmora-midi", picks a port (the first
// whose name contains the filter, compared without regard to case, or the first of all
// without a filter) and connects to it as "velmora-midi-input". The receive callback runs
// on the MIDI layer's thread: it parses each message and pushes the event into a
// lock-free ring of 256 events (a full ring drops it), allocating nothing and taking no
// lock. The control thread polls the ring without waiting. Dropping the listener closes
// the port and stops its thread; events still in the ring are lost.
#include <boost/lockfree/spsc_queue.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/limits.hpp"
#include "midi/error.hpp"
#include "midi/event.hpp"
#include "midi/input.hpp"

namespace velmora::midi {

inline constexpr const char* kClientName = "velmora-midi";
inline constexpr const char* kInputPortName = "velmora-midi-input";

// The ring between the MIDI thread and the control thread.
using MidiRing = boost::lockfree::spsc_queue<MidiEvent, boost::lockfree::capacity<kMidiRingCapacity>>;

// The receive callback: the event of a channel message into the ring (the timestamp is
// not used). `producer` is the ring.
void on_midi_message(double timestamp_micros, std::span<const std::uint8_t> message, void* producer);

// Whether a port name contains the filter, without regard to case; true without one.
bool matches_filter(std::string_view port_name, const std::optional<std::string>& filter);

// The index of the port to use among the names, in the system's order.
std::expected<std::size_t, MidiError> select_index(const std::vector<std::string>& names,
                                                   const std::optional<std::string>& filter);

struct SelectedPort {
  std::size_t index;
  std::string name;
};

// Reads every port's name from the client and picks one.
std::expected<SelectedPort, MidiError> select_port(input::Client& client, const std::optional<std::string>& filter);

class MidiListener {
 public:
  // Connects to the chosen port through `layer` (null: the system's).
  static std::expected<MidiListener, MidiError> connect(const std::optional<std::string>& filter,
                                                        input::Layer* layer = nullptr);

  // The names of the input ports the system sees now.
  static std::expected<std::vector<std::string>, MidiError> available_ports(input::Layer* layer = nullptr);

  MidiListener(MidiListener&&) noexcept = default;
  // The old connection closes before its ring goes.
  MidiListener& operator=(MidiListener&& other) noexcept {
    connection_.reset();
    ring_ = std::move(other.ring_);
    connection_ = std::move(other.connection_);
    port_name_ = std::move(other.port_name_);
    backend_ = std::move(other.backend_);
    return *this;
  }
  MidiListener(const MidiListener&) = delete;
  MidiListener& operator=(const MidiListener&) = delete;
  ~MidiListener() = default;

  // The next event, without waiting.
  std::optional<MidiEvent> poll();

  const std::string& port_name() const { return port_name_; }
  // The MIDI system the port is reached through ("ALSA sequencer", "JACK").
  const std::string& backend() const { return backend_; }

 private:
  MidiListener(std::unique_ptr<MidiRing> ring, std::unique_ptr<input::Connection> connection, std::string port_name,
               std::string backend)
      : ring_(std::move(ring)),
        connection_(std::move(connection)),
        port_name_(std::move(port_name)),
        backend_(std::move(backend)) {}

  // The ring outlives the connection whose thread pushes into it: members are destroyed
  // in reverse order.
  std::unique_ptr<MidiRing> ring_;
  std::unique_ptr<input::Connection> connection_;
  std::string port_name_;
  std::string backend_;
};

}  // namespace velmora::midi
