/*
 * Forwards studio commands to the audio session: single commands through send, batches through
 * send_queued, and a receiver drained in bounded steps.
 */
#include "live/studio_commands.hpp"

#include "core/limits.hpp"

namespace velmora::live::studio_commands {

void apply_studio_command(audio::AudioSession& session, const StudioCommand& command) {
  session.send(to_engine_command(command));
}

void apply_studio_commands(audio::AudioSession& session, std::span<const StudioCommand> commands) {
  for (const StudioCommand& command : commands) session.send_queued(to_engine_command(command));
}

std::size_t drain_studio_commands(audio::AudioSession& session, Receiver<StudioCommand>& receiver) {
  std::size_t applied = 0;
  // The per-tick cap keeps a flood of waiting commands from stalling one tick.
  while (applied < kStudioCommandsPerTick) {
    auto command = receiver.try_receive();
    if (!command) break;
    apply_studio_command(session, *command);
    ++applied;
  }
  return applied;
}

}  // namespace velmora::live::studio_commands
