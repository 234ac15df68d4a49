/*
 * Runs the studio's HTTP server on loopback. `serve` binds the listener, builds the shared
 * StudioState and hands the listener to a detached accept thread. That thread gives each accepted
 * socket its own detached connection thread, or refuses it with a 503 when the open count is at
 * its limit. A connection thread reads requests in turn, checks each one's origin and token, turns
 * a GET of /api/live into an event stream and sends the rest to routes::respond. It stops once a
 * read, a write or a refusal ends the connection.
 */
#include "studio/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "studio/routes.hpp"

namespace velmora::studio {

namespace {

inline constexpr std::string_view kForeignText = "this studio only answers its own page";
inline constexpr std::string_view kTooManyText = "too many open connections";
// How long a connection that is closed after a refusal keeps reading, so that the
// refusal is not lost to a reset (Socket::close_after_reply).
inline constexpr std::chrono::milliseconds kRefusalLinger{1000};

// The system keeps the first 15 bytes of a thread's name.
void name_this_thread(std::string_view name) {
  // Zero-filled, so the copied name is always followed by a terminator. At most 15 bytes are
  // copied, so "velmora-studio-connection" becomes "velmora-studio-".
  std::array<char, 16> text{};
  const std::size_t length = std::min(name.size(), text.size() - 1);
  std::copy_n(name.data(), length, text.data());
  ::pthread_setname_np(::pthread_self(), text.data());
}

void report(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

std::string address_text(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Splits the duration into a timeval: 1500 ms is 1,500,000 µs, giving tv_sec 1 and tv_usec 500000.
// A failing setsockopt is not reported.
void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  timeval value{.tv_sec = static_cast<time_t>(micros / 1'000'000),
                .tv_usec = static_cast<suseconds_t>(micros % 1'000'000)};
  ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

// The port the socket is really bound to, which is how a listener bound to port 0 learns the port
// the system chose; 0 when it cannot be read.
std::uint16_t local_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
    return 0;
  }
  return ntohs(address.sin_port);
}

// A listener on 127.0.0.1:port, or the system's error.
std::expected<Socket, std::error_code> listen_on(std::uint16_t port) {
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.is_open()) return std::unexpected(last_error());
  // SO_REUSEADDR lets the port be bound again while an earlier connection on it is still closing;
  // its result is not checked.
  const int on = 1;
  ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(last_error());
  }
  if (::listen(listener.fd(), SOMAXCONN) != 0) return std::unexpected(last_error());
  return listener;
}

// Continue reads the next request on the same connection, Close ends it at once, and
// CloseAfterReply lingers first so a reply already written is not lost to a reset.
enum class Next { Continue, Close, CloseAfterReply };

Next handle_one_request(StudioState& state, ConnectionReader& reader, int fd, std::uint16_t port) {
  // Three cases: an error (a malformed request, answered 400), an empty value (no request came, so
  // the connection simply ends), or the request.
  auto request = read_request(reader);
  if (!request) {
    (void)write_to(fd, Response::text(400, request.error().message));
    return Next::CloseAfterReply;
  }
  if (!*request) return Next::Close;
  const Request& r = **request;
  // Every request must come from this port's own page, and paths that need a token must also carry
  // the launch's token; either refusal closes the connection.
  if (!is_from_own_page(r, port) || (needs_token(r.path) && !state.token.admits(r))) {
    (void)write_to(fd, Response::text(403, std::string(kForeignText)));
    return Next::CloseAfterReply;
  }
  if (r.method == "GET" && r.path == "/api/live") {
    // The stream keeps this thread until it ends, and the connection is not reused afterwards.
    stream_events(state.broadcaster, fd, state.config.keepalive_interval);
    return Next::Close;
  }
  Response response = routes::respond(state, r);
  // Only a successful page GET with the token in its query sets the cookie, so the token from the
  // URL carries over to later requests.
  if (r.method == "GET" && is_page_path(r.path) && response.status == 200 && state.token.given_in_query(r.query)) {
    response.set_cookie = state.token.cookie();
  }
  return write_to(fd, response) ? Next::Continue : Next::Close;
}

void serve_connection(Socket socket, std::shared_ptr<StudioState> state,
                      std::shared_ptr<std::atomic<std::size_t>> open) {
  name_this_thread(kConnectionThreadName);
  const int fd = socket.fd();
  // TCP_NODELAY sends small replies and event lines at once instead of holding them to merge with
  // later writes.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // With these time-outs a blocking read or write fails after the configured time, so a silent or
  // stalled client cannot hold its thread forever.
  set_timeout(fd, SO_RCVTIMEO, state->config.read_timeout);
  set_timeout(fd, SO_SNDTIMEO, state->config.write_timeout);
  const std::uint16_t port = local_port(fd);
  ConnectionReader reader(fd);
  for (;;) {
    Next next = Next::Close;
    try {
      next = handle_one_request(*state, reader, fd, port);
    } catch (const std::exception& error) {
      (void)write_to(fd, Response::text(500, "the studio failed on this request: " + std::string(error.what())));
      // An exception from one request is answered 500 with its message, and the connection then
      // closes after lingering; anything not derived from std::exception closes it without a
      // reply.
      next = Next::CloseAfterReply;
    } catch (...) {
      next = Next::Close;
    }
    if (next == Next::Continue) continue;
    if (next == Next::CloseAfterReply) socket.close_after_reply(kRefusalLinger);
    break;
  }
  // The socket is let go before the open count drops, so the slot is freed only after this
  // connection's socket is released.
  socket = Socket();
  open->fetch_sub(1);
}

// Refuses a connection over the limit without waiting on it: the reply, then whatever
// the client already sent is read (so the close does not reset the reply away).
void refuse(Socket socket) {
  (void)write_to(socket.fd(), Response::text(503, std::string(kTooManyText)));
  ::shutdown(socket.fd(), SHUT_WR);
  // MSG_DONTWAIT means only what has already arrived is drained, so the accept thread never waits
  // on a refused client.
  std::array<char, 4096> sink{};
  while (::recv(socket.fd(), sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
  }
}

void accept_loop(Socket listener, std::shared_ptr<StudioState> state) {
  name_this_thread(kAcceptThreadName);
  // Shared with every connection thread, and each one decrements it when it ends; only the accept
  // thread increments it.
  auto open = std::make_shared<std::atomic<std::size_t>>(0);
  for (;;) {
    Socket socket(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket.is_open()) {
      const int err = errno;
      if (err == EINTR) continue;
      report("studio: could not accept a connection: " + std::error_code(err, std::system_category()).message());
      // Out of descriptors or memory: let some connections end before trying again.
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    // fetch_add returns the count before this connection. With a limit of N and N already open it
    // returns N, so this one is refused and the increment undone.
    if (open->fetch_add(1) >= kMaxOpenConnections) {
      open->fetch_sub(1);
      refuse(std::move(socket));
      continue;
    }
    try {
      // The new thread owns the slot taken above; when the thread cannot start, the slot is given
      // back here instead.
      std::thread(serve_connection, std::move(socket), state, open).detach();
    } catch (const std::system_error& error) {
      open->fetch_sub(1);
      report("studio: could not start a connection thread: " + error.code().message());
    }
  }
}

}  // namespace

// ---- State -----------------------------------------------------------------------------

StudioState::StudioState(LiveState live_state, live::Sender<live::StudioCommand> sender,
                         const StudioConfig& studio_config, AccessToken access_token)
    : live(std::move(live_state)),
      commands(std::move(sender)),
      tuning(studio_config.tuning),
      sample_rate(studio_config.sample_rate),
      renderer(studio_config.tuning, studio_config.sample_rate),
      token(std::move(access_token)),
      config(studio_config) {}

void StudioState::send(std::span<const live::StudioCommand> batch) {
  if (batch.empty()) return;
  // Nothing is sent when the lock yields no sender; a failed send is ignored as well.
  if (auto sender = commands.lock()) (void)(*sender)->send(batch);
}

void StudioState::publish(const Edit& edit) {
  std::string text;
  // An edit that cannot be written is simply not published, and the exception never reaches the
  // caller.
  try {
    text = write_edit(edit);
  } catch (const std::exception&) {
    return;
  }
  broadcaster.broadcast(text);
}

void StudioState::publish_raw(std::string_view text) { broadcaster.broadcast(text); }

void StudioState::prepare_renders(PianoFile file) {
  if (!config.prepare_renders) return;
  try {
    // The thread keeps the state alive through shared_from_this, which needs the state to be owned
    // by a shared_ptr, as serve makes it. A thread that cannot start leaves nothing prepared.
    std::thread([self = shared_from_this(), file = std::move(file)] {
      name_this_thread(kPrepareThreadName);
      try {
        self->renderer.prepare(file);
      } catch (const std::exception&) {
        // The first render builds its own instrument instead.
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

// ---- Handle ----------------------------------------------------------------------------

std::string StudioServer::origin() const { return "http://" + ip_ + ":" + std::to_string(port_); }

std::string StudioServer::url() const { return origin() + "/?token=" + state_->token.text(); }

void StudioServer::announce_played(const live::PlayedEdit& edit) { state_->publish(edit_of(edit)); }

// Each played kind becomes the edit of the same name; the final else takes the one kind left, the
// soft pedal.
Edit edit_of(const live::PlayedEdit& played) {
  using P = live::PlayedEdit;
  return std::visit(
      [](const auto& k) -> Edit {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, P::NoteOn>) {
          return Edit{Edit::NoteOn{.midi = k.midi, .velocity = k.velocity}};
        } else if constexpr (std::is_same_v<K, P::NoteOff>) {
          return Edit{Edit::NoteOff{.midi = k.midi}};
        } else if constexpr (std::is_same_v<K, P::SustainPedal>) {
          return Edit{Edit::SustainPedal{.down = k.down}};
        } else if constexpr (std::is_same_v<K, P::SostenutoPedal>) {
          return Edit{Edit::SostenutoPedal{.down = k.down}};
        } else {
          return Edit{Edit::SoftPedal{.down = k.down}};
        }
      },
      played.kind);
}

// ---- Starting --------------------------------------------------------------------------

bool port_is_free(std::uint16_t port) { return listen_on(port).has_value(); }

// Order matters here. The port is bound first, so a busy port fails before anything else is built.
// The piano file is taken before the live state moves into StudioState. Render preparation starts
// only once the accept thread is running.
std::expected<Served, StudioError> serve(LiveState live_state, const StudioConfig& config) {
  auto failure = [](std::uint16_t port, std::error_code error) {
    return std::unexpected(StudioError{StudioError::Bind{address_text(port), error}});
  };
  auto listener = listen_on(config.port);
  if (!listener) return failure(config.port, listener.error());
  const std::uint16_t bound = local_port(listener->fd());
  // When the bound port cannot be read, the requested one is reported instead.
  const std::uint16_t port = bound != 0 ? bound : config.port;

  auto token = AccessToken::generate();
  if (!token) return failure(port, token.error());
  PianoFile file = live_state.to_piano_file();
  auto [sender, receiver] = live::make_channel<live::StudioCommand>();
  auto state = std::make_shared<StudioState>(std::move(live_state), std::move(sender), config, std::move(*token));
  try {
    std::thread(accept_loop, std::move(*listener), state).detach();
  } catch (const std::system_error& error) {
    return failure(port, error.code());
  }
  state->prepare_renders(std::move(file));
  return Served{.server = StudioServer("127.0.0.1", port, std::move(state)), .commands = std::move(receiver)};
}

}  // namespace velmora::studio
