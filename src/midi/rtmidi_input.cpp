#include "midi/rtmidi_input.hpp"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <utility>
#include <vector>

#include "audio/alsa_output.hpp"
#include "midi/error.hpp"

namespace velmora::midi::input {
namespace {

// RtMidi reports errors through this instead of printing and throwing, once it is set.
struct ErrorCapture {
  std::string last;
  bool any = false;

  void clear() {
    any = false;
    last.clear();
  }
  static void record(RtMidiError::Type, const std::string& text, void* self) {
    auto* capture = static_cast<ErrorCapture*>(self);
    capture->any = true;
    capture->last = text;
  }
};

// Whether a JACK server still answers, asked with a client of our own that is closed at
// once (the server is never started for it).
bool jack_server_answers() {
  jack_status_t status{};
  jack_client_t* probe = jack_client_open("velmora-midi-probe", JackNoStartServer, &status);
  if (probe == nullptr) return false;
  jack_client_close(probe);
  return true;
}

// RtMidi's JACK input closes its port and client through the server that made them;
// once that server has gone (a sound server restarted or stopped while the controller
// was connected), libjack crashes doing so. Such an input is set aside, never closed:
// it calls nobody any more, and the pointer kept here stays reachable so
// leak checkers do not count it.
void set_aside(std::unique_ptr<RtMidiIn> in) {
  static auto* const abandoned = new std::vector<RtMidiIn*>;
  abandoned->push_back(in.release());
}

// RtMidi owns the message; the callback only reads it.
class RtMidiConnection final : public Connection {
 public:
  RtMidiConnection(std::unique_ptr<RtMidiIn> in, std::unique_ptr<ErrorCapture> errors, ReceiveCallback callback,
                   void* user_data)
      : in_(std::move(in)), errors_(std::move(errors)), callback_(callback), user_data_(user_data) {}

  ~RtMidiConnection() override {
    in_->cancelCallback();
    if (in_->getCurrentApi() == RtMidi::UNIX_JACK && !jack_server_answers()) {
      // The error capture goes with the connection: the input set aside reports nowhere.
      in_->setErrorCallback(nullptr, nullptr);
      set_aside(std::move(in_));
      return;
    }
    in_->closePort();
  }

  static void receive(double delta_seconds, std::vector<unsigned char>* message, void* self) {
    auto* connection = static_cast<RtMidiConnection*>(self);
    if (message == nullptr) return;
    connection->callback_(delta_seconds * 1e6, std::span<const std::uint8_t>(message->data(), message->size()),
                          connection->user_data_);
  }

  RtMidiIn& in() { return *in_; }
  ErrorCapture& errors() { return *errors_; }

 private:
  std::unique_ptr<RtMidiIn> in_;
  std::unique_ptr<ErrorCapture> errors_;
  ReceiveCallback callback_;
  void* user_data_;
};

class RtMidiClient final : public Client {
 public:
  RtMidiClient(std::unique_ptr<RtMidiIn> in, std::unique_ptr<ErrorCapture> errors, std::string_view backend)
      : in_(std::move(in)), errors_(std::move(errors)), backend_(backend) {}

  std::string_view backend() const override { return backend_; }

  std::size_t port_count() override {
    if (!in_) return 0;
    errors_->clear();
    return in_->getPortCount();
  }

  std::expected<std::string, LayerError> port_name(std::size_t index) override {
    if (!in_) return std::unexpected(LayerError{"the client is already connected"});
    errors_->clear();
    std::string name = in_->getPortName(static_cast<unsigned>(index));
    if (errors_->any) return std::unexpected(LayerError{errors_->last});
    return name;
  }

  std::expected<std::unique_ptr<Connection>, LayerError> connect(std::size_t index, const std::string& local_name,
                                                                 ReceiveCallback callback, void* user_data) override {
    if (!in_) return std::unexpected(LayerError{"the client is already connected"});
    auto connection = std::make_unique<RtMidiConnection>(std::move(in_), std::move(errors_), callback, user_data);
    RtMidiIn& in = connection->in();
    connection->errors().clear();
    in.setCallback(&RtMidiConnection::receive, connection.get());
    in.ignoreTypes(true, true, true);
    in.openPort(static_cast<unsigned>(index), local_name);
    if (connection->errors().any || !in.isPortOpen()) {
      const std::string reason = connection->errors().any ? connection->errors().last : "the port did not open";
      return std::unexpected(LayerError{reason});
    }
    return connection;
  }

 private:
  std::unique_ptr<RtMidiIn> in_;
  std::unique_ptr<ErrorCapture> errors_;
  std::string_view backend_;
};

// Whether the ALSA sequencer can be opened, asked quietly (RtMidi would print its
// failure before reporting it).
bool sequencer_opens() {
  audio::output::QuietAlsaMessages quiet;
  snd_seq_t* sequencer = nullptr;
  if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) return false;
  snd_seq_close(sequencer);
  return true;
}

std::unique_ptr<Client> open_client(RtMidi::Api api, const std::string& name, std::string_view backend) {
  try {
    auto in = std::make_unique<RtMidiIn>(api, name);
    auto errors = std::make_unique<ErrorCapture>();
    in->setErrorCallback(&ErrorCapture::record, errors.get());
    // The JACK client connects to its server lazily: listing the ports tells whether
    // one answers.
    in->getPortCount();
    if (errors->any) return nullptr;
    return std::make_unique<RtMidiClient>(std::move(in), std::move(errors), backend);
  } catch (const RtMidiError&) {
    return nullptr;
  }
}

class RtMidiLayer final : public Layer {
 public:
  std::expected<std::unique_ptr<Client>, LayerError> create_client(const std::string& name) override {
    if (sequencer_opens()) {
      if (auto client = open_client(RtMidi::LINUX_ALSA, name, "ALSA sequencer")) return client;
    }
    if (auto client = open_client(RtMidi::UNIX_JACK, name, "JACK")) return client;
    return std::unexpected(LayerError{kBackendInitText});
  }
};

}  // namespace

Layer& rtmidi_layer() {
  static RtMidiLayer layer;
  return layer;
}

}  // namespace velmora::midi::input
