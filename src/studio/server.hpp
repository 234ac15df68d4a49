#pragma once
// The studio server: a small HTTP/1.1 server inside the application, on the loopback
// interface only, that serves the studio page, answers its JSON interface and keeps
// its event streams open.
//
// `serve` binds 127.0.0.1 (the preferred port 7879 or any free one), starts the accept
// thread and hands back the server's handle with the receiving end of the studio
// command channel, which the control loop drains. Each connection gets its own thread
// (at most 32 at a time; the 33rd gets a 503 and is closed) on a blocking socket with
// read and write time-outs; a connection carries any number of requests in turn.
// Requests that do not come from the studio's own page (Host, Origin) get a 403 and
// the connection closes; so do interface requests without the launch's access token
// (studio/access.hpp). There is no stop: the server lives as long as the process.
//
// The shared `StudioState` holds the live instrument, the command sender and the
// event broadcaster, each behind its own lock; no code path holds two of them at once.
// A lock whose holder failed is poisoned: the routes then answer 503, the sender and
// the broadcaster do nothing.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/units.hpp"
#include "live/channel.hpp"
#include "live/guarded.hpp"
#include "live/pages.hpp"
#include "live/studio_command.hpp"
#include "params/piano_key.hpp"
#include "studio/access.hpp"
#include "studio/edit.hpp"
#include "studio/error.hpp"
#include "studio/format.hpp"
#include "studio/http.hpp"
#include "studio/live.hpp"
#include "studio/render.hpp"
#include "studio/sse.hpp"

namespace velmora::studio {

inline constexpr std::string_view kAcceptThreadName = "velmora-studio-accept";
inline constexpr std::string_view kConnectionThreadName = "velmora-studio-connection";
inline constexpr std::string_view kPrepareThreadName = "velmora-studio-prepare";

struct StudioConfig {
  params::Tuning tuning{};
  core::SampleRate sample_rate = 48000.0f;
  // 0 asks the system for any free port.
  std::uint16_t port = 0;
  // How long a connection may stay silent, how long a write may block, and how long an
  // event stream stays quiet before a keep-alive comment. Tests shorten them.
  std::chrono::milliseconds read_timeout = kReadTimeout;
  std::chrono::milliseconds write_timeout = kWriteTimeout;
  std::chrono::milliseconds keepalive_interval = kKeepaliveInterval;
  // Build the offline instrument for renders in the background at start and after a
  // load, so that the page's first render does not wait for it.
  bool prepare_renders = true;
};

class StudioState : public std::enable_shared_from_this<StudioState> {
 public:
  StudioState(LiveState live, live::Sender<live::StudioCommand> commands, const StudioConfig& config,
              AccessToken token);

  live::Guarded<LiveState> live;
  live::Guarded<live::Sender<live::StudioCommand>> commands;
  Broadcaster broadcaster;
  const params::Tuning tuning;
  const core::SampleRate sample_rate;
  NoteRenderer renderer;
  const AccessToken token;
  const StudioConfig config;

  // Sends the commands in order, as one batch; nothing when the sender's lock is
  // poisoned. Failures (the engine thread gone) are ignored.
  void send(std::span<const live::StudioCommand> commands);
  // Publishes an edit in its compact form on the event stream.
  void publish(const Edit& edit);
  // Publishes a text unchanged.
  void publish_raw(std::string_view text);
  // Readies the renderer for this instrument on a thread of its own (when the
  // configuration asks for it); a failure only leaves the first render slower.
  void prepare_renders(PianoFile file);
};

class StudioServer final : public live::Pages {
 public:
  StudioServer(std::string ip, std::uint16_t port, std::shared_ptr<StudioState> state)
      : ip_(std::move(ip)), port_(port), state_(std::move(state)) {}

  // "http://127.0.0.1:PORT/?token=TOKEN": the page's address with the launch's token,
  // for the window (or the user who started `velmora serve`) alone.
  std::string url() const;
  // "http://127.0.0.1:PORT", without the token.
  std::string origin() const;
  const std::string& ip() const { return ip_; }
  std::uint16_t port() const { return port_; }

  // Publishes a note or pedal played on a MIDI controller as the edit of the same kind.
  void announce_played(const live::PlayedEdit& edit) override;

  const std::shared_ptr<StudioState>& state() const { return state_; }

 private:
  std::string ip_;
  std::uint16_t port_;
  std::shared_ptr<StudioState> state_;
};

// The studio edit that shows a played note or pedal.
Edit edit_of(const live::PlayedEdit& played);

struct Served {
  StudioServer server;
  live::Receiver<live::StudioCommand> commands;
};

// Binds 127.0.0.1 on `config.port` and starts serving. `StudioError::Bind` with the
// address tried and the system's error when the port cannot be bound or the accept
// thread cannot start.
std::expected<Served, StudioError> serve(LiveState live, const StudioConfig& config);

// True when 127.0.0.1:port can be bound now (the listener is closed again at once).
bool port_is_free(std::uint16_t port);

}  // namespace velmora::studio
