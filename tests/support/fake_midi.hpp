#pragma once
// A fake MIDI input layer: the ports, names and failures the test sets, and a
// controller the test plays through the receive callback of the connected port.
//
// The fields are read when the MIDI input asks, so a test can plug and unplug ports
// between two questions. `play` calls the receive callback on the test's own thread, as
// the layer's MIDI thread would.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "midi/input.hpp"

namespace velmora::test_support {

class FakeMidi final : public midi::input::Layer {
 public:
  // ---- What the next questions are answered with ------------------------------------
  // Failures, when not empty: creating a client, reading a port's name, connecting.
  std::string init_error;
  std::vector<std::string> ports;
  std::string name_error;
  std::string connect_error;
  std::string backend = "ALSA sequencer";

  // ---- What happened --------------------------------------------------------------
  int attempts = 0;  // clients asked for, created or not
  int clients_created = 0;
  std::vector<std::string> client_names;
  bool connected() const { return connection_ != nullptr; }
  std::string connected_port;
  std::string local_port_name;

  // Sends one message through the open connection; false when none is open.
  bool play(std::vector<std::uint8_t> message) {
    if (connection_ == nullptr) return false;
    connection_->callback(0.0, std::span<const std::uint8_t>(message), connection_->user_data);
    return true;
  }

  std::expected<std::unique_ptr<midi::input::Client>, midi::input::LayerError> create_client(
      const std::string& name) override;

 private:
  struct Connection final : midi::input::Connection {
    Connection(FakeMidi& owner, midi::input::ReceiveCallback callback, void* user_data)
        : owner(owner), callback(callback), user_data(user_data) {
      owner.connection_ = this;
    }
    ~Connection() override {
      if (owner.connection_ == this) owner.connection_ = nullptr;
    }
    FakeMidi& owner;
    midi::input::ReceiveCallback callback;
    void* user_data;
  };

  struct Client final : midi::input::Client {
    explicit Client(FakeMidi& owner) : owner(owner) {}
    std::string_view backend() const override { return owner.backend; }
    std::size_t port_count() override { return owner.ports.size(); }
    std::expected<std::string, midi::input::LayerError> port_name(std::size_t index) override {
      if (!owner.name_error.empty()) return std::unexpected(midi::input::LayerError{owner.name_error});
      if (index >= owner.ports.size()) return std::unexpected(midi::input::LayerError{"no such port"});
      return owner.ports[index];
    }
    std::expected<std::unique_ptr<midi::input::Connection>, midi::input::LayerError> connect(
        std::size_t index, const std::string& local_name, midi::input::ReceiveCallback callback,
        void* user_data) override {
      if (!owner.connect_error.empty()) return std::unexpected(midi::input::LayerError{owner.connect_error});
      owner.connected_port = owner.ports.at(index);
      owner.local_port_name = local_name;
      return std::make_unique<Connection>(owner, callback, user_data);
    }
    FakeMidi& owner;
  };

  Connection* connection_ = nullptr;
};

inline std::expected<std::unique_ptr<midi::input::Client>, midi::input::LayerError> FakeMidi::create_client(
    const std::string& name) {
  ++attempts;
  if (!init_error.empty()) return std::unexpected(midi::input::LayerError{init_error});
  ++clients_created;
  client_names.push_back(name);
  return std::make_unique<Client>(*this);
}

}  // namespace velmora::test_support
