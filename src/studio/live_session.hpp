#pragma once
// The running studio: the instrument playing through the sound output, its studio
// server on the loopback interface and the control loop between them. The desktop
// application and `velmora serve` both run one.
//
// `open_live_session` does, in this order: loads the instrument file; builds the
// designed decay table; counts the voice cores; opens the sound output (the engine runs
// at the device's rate); builds the live instrument state and sends all its settings to
// the engine; starts the studio server on 127.0.0.1 (the preferred port when it is free,
// else one the system chooses); watches for a MIDI controller. The first failure ends it
// with its context ("could not load {path}", "could not open the sound output", "could
// not start the studio's server"); what was opened by then is released.
//
// `run_control_loop` then ticks the control every 50 ms until the stop flag is set (the
// flag is read before each tick). Dropping the session releases the MIDI link, the
// studio command receiver and the server handle, then the sound output.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_session.hpp"
#include "live/control.hpp"
#include "live/error_chain.hpp"
#include "params/piano_key.hpp"
#include "studio/silent_keys.hpp"
#include "studio/format.hpp"
#include "studio/server.hpp"

namespace velmora::studio {

inline constexpr std::uint16_t kPreferredPort = 7879;
inline constexpr std::chrono::milliseconds kControlPeriod{50};

struct LiveSessionOptions {
  // Taken when it is free; otherwise the system chooses.
  std::uint16_t preferred_port = kPreferredPort;
  params::Tuning tuning{};
  audio::SessionOptions audio{};
};

struct LiveSession {
  // Members go in reverse order: the control (MIDI link, command receiver), the
  // server handle, then the sound output.
  audio::AudioSession audio;
  std::shared_ptr<StudioServer> server;
  live::LiveControl control;
  // Keys that play nothing because their strings cannot be built, and why.
  std::vector<SilentKey> silent_keys;

  // The page's address with the launch's access token.
  std::string url() const { return server->url(); }
  // The callback timing summary line (live/health.hpp).
  std::string timing_summary() const;
};

std::expected<LiveSession, live::ErrorChain> open_live_session(const std::filesystem::path& instrument,
                                                               const LiveSessionOptions& options = {});

// The same from an instrument already read (the built-in one, or a file read from
// standard input): the page saves to `save_path`, or nowhere when it is absent. There is
// no loading step, so no "could not load" failure.
std::expected<LiveSession, live::ErrorChain> open_live_session(PianoFile file,
                                                               std::optional<std::filesystem::path> save_path,
                                                               const LiveSessionOptions& options = {});

// The port to ask for: `preferred` when it can be bound on 127.0.0.1 now, else 0.
std::uint16_t port_to_use(std::uint16_t preferred);

// Ticks until `stop` is true, 50 ms of sleep after each tick.
void run_control_loop(LiveSession& session, const std::atomic<bool>& stop);

}  // namespace velmora::studio
