/*
 * Converts a command by wrapping its shared kind in an engine command; name() reads from that
 * conversion.
 */
#include "live/studio_command.hpp"

namespace velmora::live {

audio::Command to_engine_command(const StudioCommand& command) noexcept {
  return command.visit([](const auto& kind) { return audio::Command{kind}; });
}

std::string_view StudioCommand::name() const noexcept { return to_engine_command(*this).name(); }

}  // namespace velmora::live
