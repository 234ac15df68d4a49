#pragma once
// Engine commands: the only way the rest of the program changes the running engine.
//
// A `Command` is a small plain value (32 bytes, trivially copyable) that the control
// thread pushes into the command ring and the audio thread applies between blocks.
// Each kind is a nested struct; the order of the kinds in `Command::Variant` is the
// command's tag. Setting commands (everything but the note events) also have a
// `SettingKey`, under which the settings log keeps the last value sent.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "audio/quality.hpp"
#include "core/hammer.hpp"
#include "core/bridge_load.hpp"

namespace velmora::audio {

struct Command {
  // Field widths: keys are MIDI note numbers (u8), strings are numbered 0..2 within
  // their key (u8), soundboard modes and tone bands by a machine word; every other
  // value is a 32-bit float in the unit its name gives.
  struct NoteOn {
    std::uint8_t midi = 0;
    float velocity = 0.0f;  // 0..1
    bool operator==(const NoteOn&) const = default;
  };
  struct AllNotesOff {
    bool operator==(const AllNotesOff&) const = default;
  };
  struct SetDamping {
    float damping = 0.0f;
    bool operator==(const SetDamping&) const = default;
  };
  struct SetSustain {
    float sustain = 0.0f;
    bool operator==(const SetSustain&) const = default;
  };
  struct NoteOff {
    std::uint8_t midi = 0;
    bool operator==(const NoteOff&) const = default;
  };
  struct SustainPedal {
    bool down = false;
    bool operator==(const SustainPedal&) const = default;
  };
  struct SustainPedalPosition {
    float position = 0.0f;  // 0 up .. 1 down
    bool operator==(const SustainPedalPosition&) const = default;
  };
  struct SostenutoPedal {
    bool down = false;
    bool operator==(const SostenutoPedal&) const = default;
  };
  struct SetActionNoiseGain {
    float gain = 0.0f;
    bool operator==(const SetActionNoiseGain&) const = default;
  };
  struct SetPhantomGain {
    float gain = 0.0f;
    bool operator==(const SetPhantomGain&) const = default;
  };
  struct SetDuplexGain {
    float gain = 0.0f;
    bool operator==(const SetDuplexGain&) const = default;
  };
  struct SetDamperStrength {
    float strength = 0.0f;
    bool operator==(const SetDamperStrength&) const = default;
  };
  struct SetRoomMix {
    float mix = 0.0f;
    bool operator==(const SetRoomMix&) const = default;
  };
  struct SetRoomSize {
    float size = 0.0f;
    bool operator==(const SetRoomSize&) const = default;
  };
  struct SetRoomReverbSeconds {
    float seconds = 0.0f;
    bool operator==(const SetRoomReverbSeconds&) const = default;
  };
  struct SetRoomTrebleReverbSeconds {
    float seconds = 0.0f;
    bool operator==(const SetRoomTrebleReverbSeconds&) const = default;
  };
  struct SetRoomPredelay {
    float milliseconds = 0.0f;
    bool operator==(const SetRoomPredelay&) const = default;
  };
  struct SoftPedal {
    bool down = false;
    bool operator==(const SoftPedal&) const = default;
  };
  struct SetSoundboardMode {
    std::size_t index = 0;
    core::SoundboardMode mode{};
    bool operator==(const SetSoundboardMode&) const = default;
  };
  struct SetSoundboardMixGain {
    float gain = 0.0f;
    bool operator==(const SetSoundboardMixGain&) const = default;
  };
  struct SetMasterGain {
    float gain = 0.0f;
    bool operator==(const SetMasterGain&) const = default;
  };
  struct SetBoardLoadGain {
    float gain = 0.0f;
    bool operator==(const SetBoardLoadGain&) const = default;
  };
  struct SetToneBand {
    std::size_t index = 0;
    float gain_db = 0.0f;
    bool operator==(const SetToneBand&) const = default;
  };
  struct SetLimiterThreshold {
    float threshold = 0.0f;
    bool operator==(const SetLimiterThreshold&) const = default;
  };
  struct SetQuality {
    Quality quality{};
    bool operator==(const SetQuality&) const = default;
  };
  struct SetVelocityCurve {
    float exponent = 0.0f;
    bool operator==(const SetVelocityCurve&) const = default;
  };
  struct SetLocalCouplingGain {
    float gain = 0.0f;
    bool operator==(const SetLocalCouplingGain&) const = default;
  };
  struct SetKeyLocalCouplingGain {
    std::uint8_t midi = 0;
    float gain = 0.0f;
    bool operator==(const SetKeyLocalCouplingGain&) const = default;
  };
  struct SetGlobalCouplingGain {
    float gain = 0.0f;
    bool operator==(const SetGlobalCouplingGain&) const = default;
  };
  struct SetStringDamping {
    std::uint8_t midi = 0;
    std::uint8_t string_index = 0;
    float damping = 0.0f;
    bool operator==(const SetStringDamping&) const = default;
  };
  struct SetStringSustain {
    std::uint8_t midi = 0;
    std::uint8_t string_index = 0;
    float sustain = 0.0f;
    bool operator==(const SetStringSustain&) const = default;
  };
  struct SetStringInharmonicity {
    std::uint8_t midi = 0;
    std::uint8_t string_index = 0;
    float inharmonicity = 0.0f;
    bool operator==(const SetStringInharmonicity&) const = default;
  };
  struct SetStringDetune {
    std::uint8_t midi = 0;
    std::uint8_t string_index = 0;
    float cents = 0.0f;
    bool operator==(const SetStringDetune&) const = default;
  };
  struct SetStringLoopZeroMix {
    std::uint8_t midi = 0;
    std::uint8_t string_index = 0;
    float zero_mix = 0.0f;
    bool operator==(const SetStringLoopZeroMix&) const = default;
  };
  struct SetStringStrikePosition {
    std::uint8_t midi = 0;
    std::uint8_t string_index = 0;
    float position = 0.0f;
    bool operator==(const SetStringStrikePosition&) const = default;
  };
  struct SetStringHammer {
    std::uint8_t midi = 0;
    std::uint8_t string_index = 0;
    core::HammerConfig hammer{};
    bool operator==(const SetStringHammer&) const = default;
  };

  // The order of the kinds is the tag.
  using Variant = std::variant<
      NoteOn, AllNotesOff, SetDamping, SetSustain, NoteOff, SustainPedal, SustainPedalPosition,
      SostenutoPedal, SetActionNoiseGain, SetPhantomGain, SetDuplexGain, SetDamperStrength,
      SetRoomMix, SetRoomSize, SetRoomReverbSeconds, SetRoomTrebleReverbSeconds, SetRoomPredelay,
      SoftPedal, SetSoundboardMode, SetSoundboardMixGain, SetMasterGain, SetBoardLoadGain,
      SetToneBand, SetLimiterThreshold, SetQuality, SetVelocityCurve, SetLocalCouplingGain,
      SetKeyLocalCouplingGain, SetGlobalCouplingGain, SetStringDamping, SetStringSustain,
      SetStringInharmonicity, SetStringDetune, SetStringLoopZeroMix, SetStringStrikePosition,
      SetStringHammer>;

  static constexpr std::size_t kKindCount = std::variant_size_v<Variant>;

  // True for the kinds above and nothing else.
  template <class Kind>
  static constexpr bool is_kind = []<std::size_t... I>(std::index_sequence<I...>) {
    return (std::is_same_v<Kind, std::variant_alternative_t<I, Variant>> || ...);
  }(std::make_index_sequence<kKindCount>{});

  Variant value;

  // A command is built from any one of its kinds: `Command{Command::NoteOn{60, 0.8f}}`.
  template <class Kind>
    requires is_kind<Kind>
  constexpr Command(const Kind& kind) noexcept : value(kind) {}

  // The kind's position in `Variant`.
  constexpr std::size_t tag() const noexcept { return value.index(); }
  // The kind's name as written in the code ("NoteOn", "SetStringHammer", ...).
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

  bool operator==(const Command&) const = default;
};

static_assert(Command::kKindCount == 36);
static_assert(sizeof(Command) == 32, "a command is copied through the ring as 32 bytes");
static_assert(std::is_trivially_copyable_v<Command>);

// The names of the kinds, indexed by tag.
extern const std::array<std::string_view, Command::kKindCount> kCommandNames;

// The name of the kind with this tag, or "" past the last one.
std::string_view command_name(std::size_t tag) noexcept;

// What a setting command changes: one key, one string of a key, or one indexed
// soundboard mode or tone band; (0, 0, 0) for a setting of the whole instrument.
struct SettingTarget {
  std::uint8_t midi = 0;
  std::uint8_t string_index = 0;
  std::size_t index = 0;
  auto operator<=>(const SettingTarget&) const = default;
};

// Identifies one setting: two commands with equal keys set the same thing, so the
// later one replaces the earlier.
struct SettingKey {
  SettingTarget target;
  std::uint8_t kind = 0;
  auto operator<=>(const SettingKey&) const = default;
};

// The setting a command changes; nothing for the note events (NoteOn, NoteOff,
// AllNotesOff). The sustain pedal's switch and its continuous position share one kind.
std::optional<SettingKey> setting_key(const Command& command) noexcept;

}  // namespace velmora::audio
