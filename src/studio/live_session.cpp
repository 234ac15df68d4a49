/*
 * open_live_session turns an instrument file into a running session: it builds the designed decay
 * table, starts the audio engine with it, builds a LiveState at the device's sample rate and sends
 * all of its commands before serving that state to the page. The server handle is shared between
 * the session and the LiveControl, which also owns the MIDI link and the receiver of page
 * commands. Each failure wraps the underlying message in an ErrorChain with its own context.
 * run_control_loop then drives the control against the audio session until stopped.
 */
#include "studio/live_session.hpp"

#include <thread>
#include <utility>

#include "audio/voice_cores.hpp"
#include "live/health.hpp"
#include "live/midi_link.hpp"
#include "live/studio_commands.hpp"
#include "studio/decay.hpp"
#include "studio/error.hpp"
#include "studio/instrument.hpp"
#include "studio/live.hpp"

namespace velmora::studio {

std::string LiveSession::timing_summary() const {
  return live::health::timing_summary(audio.timing_report(), audio.voice_cores());
}

// Port 0 asks the system to choose a free port when the preferred one is taken.
std::uint16_t port_to_use(std::uint16_t preferred) { return port_is_free(preferred) ? preferred : 0; }

std::expected<LiveSession, live::ErrorChain> open_live_session(const std::filesystem::path& instrument,
                                                               const LiveSessionOptions& options) {
  auto file = load(instrument);
  if (!file) return std::unexpected(live::ErrorChain(file.error().message()).context("could not load " + display_path(instrument)));
  return open_live_session(std::move(*file), instrument, options);
}

std::expected<LiveSession, live::ErrorChain> open_live_session(PianoFile file,
                                                               std::optional<std::filesystem::path> save_path,
                                                               const LiveSessionOptions& options) {
  // Built from the file before the engine starts, because the engine is started with these decays.
  const auto decays = decay_table(file);
  const auto cores = audio::VoiceCores::all();
  auto sound = audio::AudioSession::start_with_decays(options.tuning, decays, cores, options.audio);
  if (!sound) return std::unexpected(live::ErrorChain(sound.error().message()).context("could not open the sound output"));

  // Both are computed at the rate the device actually runs, not one requested in advance.
  std::vector<SilentKey> silent = silent_keys(file, options.tuning, sound->sample_rate());
  auto state = LiveState::from_file(file, std::move(save_path), options.tuning, sound->sample_rate());
  { const PianoFile released = std::move(file); }  // the live state owns the instrument now
  // Sent before the server starts, so the engine already matches the state when the page can first
  // edit it.
  live::studio_commands::apply_studio_commands(*sound, state.commands());

  StudioConfig config;
  config.port = port_to_use(options.preferred_port);
  config.tuning = options.tuning;
  config.sample_rate = sound->sample_rate();
  auto served = serve(std::move(state), config);
  if (!served) {
    return std::unexpected(live::ErrorChain(served.error().message()).context("could not start the studio's server"));
  }
  auto server = std::make_shared<StudioServer>(std::move(served->server));
  auto link = live::MidiLink::watching(std::nullopt, std::nullopt, live::MidiLink::Clock::now());
  live::LiveControl control(std::move(link), std::move(served->commands), server);
  return LiveSession{std::move(*sound), std::move(server), std::move(control), std::move(silent)};
}

void run_control_loop(LiveSession& session, const std::atomic<bool>& stop) {
  // The flag is checked before each tick, so a stop set during a sleep takes effect only after
  // that sleep ends.
  while (!stop.load(std::memory_order_acquire)) {
    session.control.tick(session.audio, live::LiveControl::Clock::now());
    std::this_thread::sleep_for(kControlPeriod);
  }
}

}  // namespace velmora::studio
