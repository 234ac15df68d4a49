/*
 * Connects one MIDI controller and hands its parsed events to the control thread.
 * `MidiListener::connect` takes the given layer or the system's, creates a client, reads every
 * port name in the system's order, picks the first that matches the filter, and connects to it.
 * The connection gets the ring as user data, so `on_midi_message` can push into it from the
 * layer's thread. `available_ports` only lists names and connects nothing. Each layer failure
 * becomes a `MidiError` that carries the layer's text.
 */
#include "midi/listener.hpp"

#include <algorithm>
#include <cctype>

#include "midi/rtmidi_input.hpp"

namespace velmora::midi {

namespace {
// Each byte goes through unsigned char because std::tolower is undefined for negative values other
// than EOF.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

input::Layer& layer_or_system(input::Layer* layer) { return layer != nullptr ? *layer : input::rtmidi_layer(); }

std::expected<std::unique_ptr<input::Client>, MidiError> create_client(input::Layer& layer) {
  auto client = layer.create_client(kClientName);
  // A failed client means MIDI cannot be used at all, so the layer's text is kept as a backend
  // error.
  if (!client) return std::unexpected(MidiError{MidiError::BackendInit{client.error().message}});
  return std::move(*client);
}

std::expected<std::vector<std::string>, MidiError> port_names(input::Client& client) {
  std::vector<std::string> names;
  const std::size_t count = client.port_count();
  for (std::size_t i = 0; i < count; ++i) {
    auto name = client.port_name(i);
    // One unreadable name fails the whole listing rather than leaving a gap that would shift the
    // indices.
    if (!name) return std::unexpected(MidiError{MidiError::PortName{name.error().message}});
    names.push_back(std::move(*name));
  }
  return names;
}
}  // namespace

void on_midi_message(double /*timestamp_micros*/, std::span<const std::uint8_t> message, void* producer) {
  const std::optional<MidiEvent> event = event::parse(message);
  if (event) static_cast<MidiRing*>(producer)->push(*event);
}

bool matches_filter(std::string_view port_name, const std::optional<std::string>& filter) {
  if (!filter) return true;
  // Both sides are lowered, so the filter "key" matches "USB Keyboard". An empty filter string
  // matches every name, since find of "" returns 0.
  return lower(port_name).find(lower(*filter)) != std::string::npos;
}

std::expected<std::size_t, MidiError> select_index(const std::vector<std::string>& names,
                                                   const std::optional<std::string>& filter) {
  // An empty list is reported as such before any filtering, so it never shows up as
  // NoMatchingPort.
  if (names.empty()) return std::unexpected(MidiError{MidiError::NoPortsAvailable{}});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (matches_filter(names[i], filter)) return i;
  }
  // This is reached only with a filter set: without one, the first name always matches.
  return std::unexpected(MidiError{MidiError::NoMatchingPort{*filter, names}});
}

std::expected<SelectedPort, MidiError> select_port(input::Client& client, const std::optional<std::string>& filter) {
  auto names = port_names(client);
  if (!names) return std::unexpected(names.error());
  const auto index = select_index(*names, filter);
  if (!index) return std::unexpected(index.error());
  // The index and name come from the same listing, so the name reported is the one that was
  // connected.
  return SelectedPort{*index, (*names)[*index]};
}

std::expected<MidiListener, MidiError> MidiListener::connect(const std::optional<std::string>& filter,
                                                             input::Layer* layer) {
  auto client = create_client(layer_or_system(layer));
  if (!client) return std::unexpected(client.error());
  const auto port = select_port(**client, filter);
  if (!port) return std::unexpected(port.error());
  // The ring lives on the heap so its address, given to the callback, stays fixed when the
  // listener is moved.
  auto ring = std::make_unique<MidiRing>();
  // The backend name is copied before connecting, because connecting uses the client up.
  std::string backend((*client)->backend());
  auto connection = (*client)->connect(port->index, kInputPortName, &on_midi_message, ring.get());
  if (!connection) return std::unexpected(MidiError{MidiError::Connect{connection.error().message}});
  return MidiListener(std::move(ring), std::move(*connection), port->name, std::move(backend));
}

std::expected<std::vector<std::string>, MidiError> MidiListener::available_ports(input::Layer* layer) {
  auto client = create_client(layer_or_system(layer));
  if (!client) return std::unexpected(client.error());
  return port_names(**client);
}

std::optional<MidiEvent> MidiListener::poll() {
  std::optional<MidiEvent> event;
  // consume_one calls the functor at most once, and the event is copied out before the slot is
  // freed. An empty ring leaves the result empty.
  ring_->consume_one([&event](const MidiEvent& e) { event.emplace(e); });
  return event;
}

}  // namespace velmora::midi
