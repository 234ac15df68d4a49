#include "midi/rtmidi_input.hpp"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <mutex>
#include <optional>
#include <string>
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

// Whether a JACK server answers, asked with a client of our own that is closed at once
// (the server is never started for it), and whether it knows a client named `name`. The
// probe never joins the server's graph.
struct JackAnswer {
  bool knows_client = false;
};
std::optional<JackAnswer> ask_jack_server(const char* name) {
  jack_status_t status{};
  jack_client_t* probe = jack_client_open("velmora-midi-probe", JackNoStartServer, &status);
  if (probe == nullptr) return std::nullopt;
  JackAnswer answer;
  if (name != nullptr) {
    if (char* uuid = jack_get_uuid_for_client_name(probe, name)) {
      answer.knows_client = true;
      jack_free(uuid);
    }
  }
  jack_client_close(probe);
  return answer;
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

// A connection of the ALSA sequencer (JACK's are below). RtMidi owns the message; the
// callback only reads it.
class RtMidiConnection final : public Connection {
 public:
  RtMidiConnection(std::unique_ptr<RtMidiIn> in, std::unique_ptr<ErrorCapture> errors, ReceiveCallback callback,
                   void* user_data)
      : in_(std::move(in)), errors_(std::move(errors)), callback_(callback), user_data_(user_data) {}

  ~RtMidiConnection() override {
    in_->cancelCallback();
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

// JACK: one client for as long as its server runs.
//
// Opening a client for every look at the ports (every two seconds while the live program
// waits for a controller), as the ALSA side does, left the client that finally connected
// unheard for good in about two runs of three here: the server logged it "not finished,
// state = Triggered" cycle after cycle and no event of the connected controller reached
// it. The likely cause is libjack's table, in every program with a client on the
// server, of the other clients' wake-up semaphores by slot: a client closed at the wrong
// moment can stay in it, and a later client given the same slot is then woken through
// the stale entry, that is never. With no client opened and closed in between, the
// controller was heard every time.
//
// So the JACK side keeps one RtMidi input: every client the layer hands out lists ports
// through it, a connection opens its port on it, and dropping the connection closes
// only the port. It is replaced only when its server has gone or was restarted (set
// aside, as above).
struct SharedJack {
  std::mutex mutex;
  std::unique_ptr<RtMidiIn> in;
  std::unique_ptr<ErrorCapture> errors;
  std::string name;  // the name it was opened under
  bool connected = false;

  // Never destroyed: a connection may be dropped while the process exits.
  static SharedJack& instance() {
    static auto* const shared = new SharedJack;
    return *shared;
  }

  // Forgets the input of a server that has gone; the caller holds the mutex. Closing
  // anything through the missing server crashes or hangs inside libjack, so the input is
  // set aside; libjack drops what it kept of that server when the next client opens.
  void set_aside_input() {
    in->cancelCallback();
    in->setErrorCallback(nullptr, nullptr);
    set_aside(std::move(in));
    errors.reset();
    connected = false;
  }
};

class SharedJackConnection final : public Connection {
 public:
  SharedJackConnection(ReceiveCallback callback, void* user_data) : callback_(callback), user_data_(user_data) {}

  ~SharedJackConnection() override {
    // A connection whose port never opened holds nothing (and its maker holds the lock).
    if (!holds_port_) return;
    SharedJack& shared = SharedJack::instance();
    std::lock_guard lock(shared.mutex);
    if (!shared.in) return;
    shared.in->cancelCallback();
    // Gone, or restarted under the same name: either way the port's server is not there.
    const std::optional<JackAnswer> answer = ask_jack_server(shared.name.c_str());
    if (!answer || !answer->knows_client) {
      shared.set_aside_input();
      return;
    }
    shared.in->closePort();
    shared.connected = false;
  }

  static void receive(double delta_seconds, std::vector<unsigned char>* message, void* self) {
    auto* connection = static_cast<SharedJackConnection*>(self);
    if (message == nullptr) return;
    connection->callback_(delta_seconds * 1e6, std::span<const std::uint8_t>(message->data(), message->size()),
                          connection->user_data_);
  }

  void hold_port() { holds_port_ = true; }

 private:
  ReceiveCallback callback_;
  void* user_data_;
  bool holds_port_ = false;
};

class SharedJackClient final : public Client {
 public:
  std::string_view backend() const override { return "JACK"; }

  std::size_t port_count() override {
    SharedJack& shared = SharedJack::instance();
    std::lock_guard lock(shared.mutex);
    if (used_ || !shared.in) return 0;
    shared.errors->clear();
    return shared.in->getPortCount();
  }

  std::expected<std::string, LayerError> port_name(std::size_t index) override {
    SharedJack& shared = SharedJack::instance();
    std::lock_guard lock(shared.mutex);
    if (used_) return std::unexpected(LayerError{"the client is already connected"});
    if (!shared.in) return std::unexpected(LayerError{"the JACK server has gone"});
    shared.errors->clear();
    std::string name = shared.in->getPortName(static_cast<unsigned>(index));
    if (shared.errors->any) return std::unexpected(LayerError{shared.errors->last});
    return name;
  }

  std::expected<std::unique_ptr<Connection>, LayerError> connect(std::size_t index, const std::string& local_name,
                                                                 ReceiveCallback callback, void* user_data) override {
    SharedJack& shared = SharedJack::instance();
    std::lock_guard lock(shared.mutex);
    if (used_ || shared.connected) return std::unexpected(LayerError{"the client is already connected"});
    if (!shared.in) return std::unexpected(LayerError{"the JACK server has gone"});
    used_ = true;
    auto connection = std::make_unique<SharedJackConnection>(callback, user_data);
    RtMidiIn& in = *shared.in;
    shared.errors->clear();
    in.setCallback(&SharedJackConnection::receive, connection.get());
    in.ignoreTypes(true, true, true);
    in.openPort(static_cast<unsigned>(index), local_name);
    if (shared.errors->any || !in.isPortOpen()) {
      const std::string reason = shared.errors->any ? shared.errors->last : "the port did not open";
      in.cancelCallback();
      in.closePort();
      return std::unexpected(LayerError{reason});
    }
    shared.connected = true;
    connection->hold_port();
    return connection;
  }

 private:
  bool used_ = false;
};

// A client of the shared JACK input, opening it on first use (under `name`), or none when
// no JACK server answers. An input left without a connection is checked against a probe
// each time: when no server answers, or the one that does has never heard of it (a
// server restarted under the same name), it is let go and opened afresh.
std::unique_ptr<Client> shared_jack_client(const std::string& name) {
  SharedJack& shared = SharedJack::instance();
  std::lock_guard lock(shared.mutex);
  if (shared.in && !shared.connected) {
    const std::optional<JackAnswer> answer = ask_jack_server(shared.name.c_str());
    if (!answer || !answer->knows_client) shared.set_aside_input();
    if (!answer) return nullptr;
  }
  if (!shared.in) {
    try {
      auto in = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, name);
      auto errors = std::make_unique<ErrorCapture>();
      in->setErrorCallback(&ErrorCapture::record, errors.get());
      // The JACK client connects to its server lazily: listing the ports tells whether
      // one answers.
      in->getPortCount();
      if (errors->any) {
        // No server: nothing was opened through one, so the input closes safely.
        in->setErrorCallback(nullptr, nullptr);
        return nullptr;
      }
      shared.in = std::move(in);
      shared.errors = std::move(errors);
      shared.name = name;
    } catch (const RtMidiError&) {
      return nullptr;
    }
  }
  return std::make_unique<SharedJackClient>();
}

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
    if (auto client = shared_jack_client(name)) return client;
    return std::unexpected(LayerError{kBackendInitText});
  }
};

}  // namespace

Layer& rtmidi_layer() {
  static RtMidiLayer layer;
  return layer;
}

}  // namespace velmora::midi::input
