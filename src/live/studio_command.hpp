#pragma once
// Studio commands: what the studio side (live state and page routes) asks of the engine.
//
// Every change of the instrument and every note played from the page travels to the
// engine thread as a `StudioCommand`; the control loop passes each one on as the engine
// command of the same name with the same field values. The studio kinds are the engine's
// own kinds, less the ones that only a MIDI controller sends (SetDamping, SetSustain,
// SustainPedalPosition), in the studio's order.
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "audio/commands.hpp"

namespace velmora::live {

struct StudioCommand {
  using NoteOn = audio::Command::NoteOn;
  using NoteOff = audio::Command::NoteOff;
  using AllNotesOff = audio::Command::AllNotesOff;
  using SustainPedal = audio::Command::SustainPedal;
  using SostenutoPedal = audio::Command::SostenutoPedal;
  using SoftPedal = audio::Command::SoftPedal;
  using SetStringDamping = audio::Command::SetStringDamping;
  using SetStringSustain = audio::Command::SetStringSustain;
  using SetStringInharmonicity = audio::Command::SetStringInharmonicity;
  using SetStringDetune = audio::Command::SetStringDetune;
  using SetStringLoopZeroMix = audio::Command::SetStringLoopZeroMix;
  using SetStringStrikePosition = audio::Command::SetStringStrikePosition;
  using SetStringHammer = audio::Command::SetStringHammer;
  using SetSoundboardMode = audio::Command::SetSoundboardMode;
  using SetSoundboardMixGain = audio::Command::SetSoundboardMixGain;
  using SetActionNoiseGain = audio::Command::SetActionNoiseGain;
  using SetPhantomGain = audio::Command::SetPhantomGain;
  using SetDuplexGain = audio::Command::SetDuplexGain;
  using SetDamperStrength = audio::Command::SetDamperStrength;
  using SetRoomSize = audio::Command::SetRoomSize;
  using SetRoomReverbSeconds = audio::Command::SetRoomReverbSeconds;
  using SetRoomTrebleReverbSeconds = audio::Command::SetRoomTrebleReverbSeconds;
  using SetRoomPredelay = audio::Command::SetRoomPredelay;
  using SetRoomMix = audio::Command::SetRoomMix;
  using SetLimiterThreshold = audio::Command::SetLimiterThreshold;
  using SetToneBand = audio::Command::SetToneBand;
  using SetBoardLoadGain = audio::Command::SetBoardLoadGain;
  using SetMasterGain = audio::Command::SetMasterGain;
  using SetQuality = audio::Command::SetQuality;
  using SetVelocityCurve = audio::Command::SetVelocityCurve;
  using SetLocalCouplingGain = audio::Command::SetLocalCouplingGain;
  using SetKeyLocalCouplingGain = audio::Command::SetKeyLocalCouplingGain;
  using SetGlobalCouplingGain = audio::Command::SetGlobalCouplingGain;

  // The order of the kinds is the tag.
  using Variant = std::variant<
      NoteOn, NoteOff, AllNotesOff, SustainPedal, SostenutoPedal, SoftPedal, SetStringDamping,
      SetStringSustain, SetStringInharmonicity, SetStringDetune, SetStringLoopZeroMix,
      SetStringStrikePosition, SetStringHammer, SetSoundboardMode, SetSoundboardMixGain,
      SetActionNoiseGain, SetPhantomGain, SetDuplexGain, SetDamperStrength, SetRoomSize,
      SetRoomReverbSeconds, SetRoomTrebleReverbSeconds, SetRoomPredelay, SetRoomMix,
      SetLimiterThreshold, SetToneBand, SetBoardLoadGain, SetMasterGain, SetQuality,
      SetVelocityCurve, SetLocalCouplingGain, SetKeyLocalCouplingGain, SetGlobalCouplingGain>;

  static constexpr std::size_t kKindCount = std::variant_size_v<Variant>;

  // True for the kinds above and nothing else.
  template <class Kind>
  static constexpr bool is_kind = []<std::size_t... I>(std::index_sequence<I...>) {
    return (std::is_same_v<Kind, std::variant_alternative_t<I, Variant>> || ...);
  }(std::make_index_sequence<kKindCount>{});

  Variant value;

  // A studio command is built from any one of its kinds:
  // `StudioCommand{StudioCommand::SetRoomMix{0.3f}}`.
  template <class Kind>
    requires is_kind<Kind>
  constexpr StudioCommand(const Kind& kind) noexcept : value(kind) {}

  constexpr std::size_t tag() const noexcept { return value.index(); }
  // The kind's name, the same as the engine command it becomes.
  std::string_view name() const noexcept;

  template <class Kind>
  constexpr bool holds() const noexcept {
    return std::holds_alternative<Kind>(value);
  }
  template <class Kind>
  constexpr const Kind* get_if() const noexcept {
    return std::get_if<Kind>(&value);
  }
  template <class Visitor>
  constexpr decltype(auto) visit(Visitor&& visitor) const {
    return std::visit(std::forward<Visitor>(visitor), value);
  }

  bool operator==(const StudioCommand&) const = default;
};

static_assert(StudioCommand::kKindCount == 33);
static_assert(std::is_trivially_copyable_v<StudioCommand>);

// The engine command of the same kind, carrying the same field values unchanged (the
// engine does the clamping).
audio::Command to_engine_command(const StudioCommand& command) noexcept;

}  // namespace velmora::live
