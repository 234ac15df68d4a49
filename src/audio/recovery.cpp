/*
 * Copies the recipe's parts into the recovery state and decides when the stream must be rebuilt.
 */
#include "audio/recovery.hpp"

#include <utility>

namespace velmora::audio {

RecoveryState::RecoveryState(const EngineRecipe& recipe, stream::FailedFlag failed,
                             std::optional<std::string> device_name, Clock::time_point now)
    : device_name(std::move(device_name)),
      decays(recipe.decays),
      last_device_check(now),
      cores(recipe.cores),
      failed(std::move(failed)),
      tuning(recipe.tuning) {}

bool RecoveryState::needs_rebuild(output::OutputHost& host, Clock::time_point now) {
  // A set failed flag forces a rebuild at once, without waiting for the check interval.
  if (failed->load(std::memory_order_acquire)) return true;
  if (now - last_device_check < kDeviceCheckInterval) return false;
  last_device_check = now;
  // Compares optionals, so a device that appears, vanishes or is renamed all count as a change.
  return stream::default_output_device_name(host) != device_name;
}

}  // namespace velmora::audio
