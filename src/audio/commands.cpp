/*
 * Maps a command's tag to its kind's name and builds the key under which a setting command is
 * logged. The key joins the fields that pick a key, string, mode or band with a kind number taken
 * from the variant's tag. The two sustain pedal commands share one kind number.
 */
#include "audio/commands.hpp"

namespace velmora::audio {

// Listed in the order of `Command::Variant`, since a command's tag indexes this table directly.
const std::array<std::string_view, Command::kKindCount> kCommandNames = {
    "NoteOn",
    "AllNotesOff",
    "SetDamping",
    "SetSustain",
    "NoteOff",
    "SustainPedal",
    "SustainPedalPosition",
    "SostenutoPedal",
    "SetActionNoiseGain",
    "SetPhantomGain",
    "SetDuplexGain",
    "SetDamperStrength",
    "SetRoomMix",
    "SetRoomSize",
    "SetRoomReverbSeconds",
    "SetRoomTrebleReverbSeconds",
    "SetRoomPredelay",
    "SoftPedal",
    "SetSoundboardMode",
    "SetSoundboardMixGain",
    "SetMasterGain",
    "SetBoardLoadGain",
    "SetToneBand",
    "SetLimiterThreshold",
    "SetQuality",
    "SetVelocityCurve",
    "SetLocalCouplingGain",
    "SetKeyLocalCouplingGain",
    "SetGlobalCouplingGain",
    "SetStringDamping",
    "SetStringSustain",
    "SetStringInharmonicity",
    "SetStringDetune",
    "SetStringLoopZeroMix",
    "SetStringStrikePosition",
    "SetStringHammer",
};

std::string_view command_name(std::size_t tag) noexcept {
  // A tag past the table, such as 36, gives an empty view.
  return tag < kCommandNames.size() ? kCommandNames[tag] : std::string_view{};
}

std::string_view Command::name() const noexcept { return command_name(tag()); }

namespace {

// Computed at compile time by placing a default-built value of the kind in the variant.
template <class Kind>
constexpr std::size_t tag_of = Command::Variant{Kind{}}.index();

// The sustain pedal's switch and its continuous position set the same thing, so the
// position takes the switch's kind; every other setting's kind is its own tag.
constexpr std::uint8_t kind_of(std::size_t tag) {
  // SustainPedalPosition has tag 6 and SustainPedal tag 5, so both get kind 5 and the later of the
  // two replaces the earlier. All 36 tags fit the 8-bit kind.
  return static_cast<std::uint8_t>(tag == tag_of<Command::SustainPedalPosition>
                                       ? tag_of<Command::SustainPedal>
                                       : tag);
}

template <class Kind>
constexpr bool is_event = std::is_same_v<Kind, Command::NoteOn> ||
                          std::is_same_v<Kind, Command::NoteOff> ||
                          std::is_same_v<Kind, Command::AllNotesOff>;

// Per string: (midi, string_index, 0); per key: (midi, 0, 0); per soundboard mode or
// tone band: (0, 0, index); the whole instrument: (0, 0, 0).
template <class Kind>
constexpr SettingTarget target_of(const Kind& kind) {
  SettingTarget target;
  if constexpr (requires { kind.midi; }) target.midi = kind.midi;
  if constexpr (requires { kind.string_index; }) target.string_index = kind.string_index;
  if constexpr (requires { kind.index; }) target.index = kind.index;
  return target;
}

}  // namespace

std::optional<SettingKey> setting_key(const Command& command) noexcept {
  return command.visit([&]<class Kind>(const Kind& kind) -> std::optional<SettingKey> {
    // Note events are skipped at compile time, so `target_of` and `kind_of` only run for settings.
    if constexpr (is_event<Kind>) {
      return std::nullopt;
    } else {
      return SettingKey{target_of(kind), kind_of(command.tag())};
    }
  });
}

}  // namespace velmora::audio
