#pragma once
// Studio commands into the engine: each becomes the engine command of the same name with
// the same values, unclamped (the engine clamps when it applies them).
#include <cstddef>
#include <span>

#include "audio/audio_session.hpp"
#include "live/channel.hpp"
#include "live/studio_command.hpp"

namespace velmora::live::studio_commands {

void apply_studio_command(audio::AudioSession& session, const StudioCommand& command);
// Each in order, none dropped: what the ring cannot take at once waits for the next
// ticks (the settings of a whole instrument at start-up, several rings' worth).
void apply_studio_commands(audio::AudioSession& session, std::span<const StudioCommand> commands);
// Up to 256 waiting commands, without waiting; returns how many were applied.
std::size_t drain_studio_commands(audio::AudioSession& session, Receiver<StudioCommand>& receiver);

}  // namespace velmora::live::studio_commands
