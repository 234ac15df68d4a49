#pragma once
// What the sound output needs to rebuild its stream from scratch after the device failed
// or the default device changed, and the rule for when to do it.
//
// The stream is rebuilt when its failed flag is set (a stream error), or when the default
// output device's name, looked at no more than once a second, is no longer the one the
// stream was opened on. After a rebuild, every setting recorded in the settings log is
// replayed into the new engine, a ring's worth at a time.
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "audio/commands.hpp"
#include "audio/output.hpp"
#include "audio/settings_log.hpp"
#include "audio/stream.hpp"
#include "audio/voice_cores.hpp"
#include "core/units.hpp"
#include "params/decay.hpp"
#include "params/piano_key.hpp"

namespace velmora::audio {

// The outcome of a check: nothing to do, or a stream rebuilt at a (possibly new) rate.
struct Recovery {
  struct Healthy {
    bool operator==(const Healthy&) const = default;
  };
  struct Rebuilt {
    core::SampleRate sample_rate = 0.0f;
    bool operator==(const Rebuilt&) const = default;
  };
  std::variant<Healthy, Rebuilt> kind;
  bool operator==(const Recovery&) const = default;
};

// How often the default device's name is compared.
inline constexpr std::chrono::seconds kDeviceCheckInterval{1};

struct RecoveryState {
  using Clock = std::chrono::steady_clock;

  RecoveryState(const EngineRecipe& recipe, stream::FailedFlag failed, std::optional<std::string> device_name,
                Clock::time_point now);

  // True when the stream failed, or (at most once a second) when the default device's
  // name differs from the one the stream was opened on.
  bool needs_rebuild(output::OutputHost& host, Clock::time_point now);

  // What the stream's engine is built from.
  EngineRecipe recipe() const { return EngineRecipe{tuning, decays, cores}; }

  std::deque<Command> replay;
  std::optional<std::string> device_name;
  params::DecayTable decays;
  Clock::time_point last_device_check;
  VoiceCores cores;
  stream::FailedFlag failed;
  SettingsLog settings;
  params::Tuning tuning;
};

}  // namespace velmora::audio
