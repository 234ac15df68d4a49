#pragma once
// Edits: the page's requests to play the live instrument or to change one of its
// parameters, and the names, ranges, steps and slider scales of every editable
// parameter.
//
// On the wire an edit is one JSON object whose string member "type" names its kind;
// the kind's members sit beside it, in any order, all required; other members are
// ignored. Announced edits are written compactly with "type" first and the members in
// their fixed order (write_edit).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "studio/format.hpp"
#include "studio/json_reader.hpp"
#include "studio/json_writer.hpp"

namespace velmora::studio {

enum class SliderScale : std::uint8_t { Linear, Logarithmic };

// How a parameter is clamped when applied (low..high) and how the page draws its
// control (step, scale).
struct ParameterRange {
  double low;
  double high;
  double step;
  SliderScale scale;

  // NaN gives low; values outside low..high give the nearer end; others pass.
  double clamp(double value) const;
  // clamp, then rounded to a 32-bit float.
  float clamp_f32(double value) const { return static_cast<float>(clamp(value)); }
  bool operator==(const ParameterRange&) const = default;
};

enum class QualityChoice : std::uint8_t { Automatic, Full, Balanced, Light };

enum class StringParameter : std::uint8_t {
  Damping,
  Sustain,
  Inharmonicity,
  DetuneCents,
  LoopZeroMix,
  StrikePosition,
  HammerContactExponent,
  HammerStiffness,
  HammerMass,
  HammerStringImpedance,
  HammerHysteresisSeconds,
};

enum class ModeParameter : std::uint8_t { FrequencyHz, DecaySeconds, Gain };

enum class BridgeParameter : std::uint8_t { LocalCouplingGain, GlobalCouplingGain };

enum class InstrumentParameter : std::uint8_t {
  SoundboardMixGain,
  MasterGain,
  VelocityCurveExponent,
  RoomMix,
  ActionNoiseGain,
  PhantomGain,
  DuplexGain,
  DamperStrength,
  RoomSize,
  RoomReverbSeconds,
  RoomTrebleReverbSeconds,
  RoomPredelayMilliseconds,
  LimiterThreshold,
  BoardLoadGain,
};

// Every value of each enumeration, in table order.
inline constexpr std::array<QualityChoice, 4> kQualityChoices = {
    QualityChoice::Automatic, QualityChoice::Full, QualityChoice::Balanced, QualityChoice::Light};
inline constexpr std::array<StringParameter, 11> kStringParameters = {
    StringParameter::Damping,
    StringParameter::Sustain,
    StringParameter::Inharmonicity,
    StringParameter::DetuneCents,
    StringParameter::LoopZeroMix,
    StringParameter::StrikePosition,
    StringParameter::HammerContactExponent,
    StringParameter::HammerStiffness,
    StringParameter::HammerMass,
    StringParameter::HammerStringImpedance,
    StringParameter::HammerHysteresisSeconds,
};
inline constexpr std::array<ModeParameter, 3> kModeParameters = {
    ModeParameter::FrequencyHz, ModeParameter::DecaySeconds, ModeParameter::Gain};
inline constexpr std::array<BridgeParameter, 2> kBridgeParameters = {BridgeParameter::LocalCouplingGain,
                                                                     BridgeParameter::GlobalCouplingGain};
inline constexpr std::array<InstrumentParameter, 14> kInstrumentParameters = {
    InstrumentParameter::SoundboardMixGain,
    InstrumentParameter::MasterGain,
    InstrumentParameter::VelocityCurveExponent,
    InstrumentParameter::RoomMix,
    InstrumentParameter::ActionNoiseGain,
    InstrumentParameter::PhantomGain,
    InstrumentParameter::DuplexGain,
    InstrumentParameter::DamperStrength,
    InstrumentParameter::RoomSize,
    InstrumentParameter::RoomReverbSeconds,
    InstrumentParameter::RoomTrebleReverbSeconds,
    InstrumentParameter::RoomPredelayMilliseconds,
    InstrumentParameter::LimiterThreshold,
    InstrumentParameter::BoardLoadGain,
};

// Wire names ("damping", "hammer_stiffness", "frequency_hz", "room_size", ...).
std::string_view name_of(QualityChoice value);
std::string_view name_of(StringParameter value);
std::string_view name_of(ModeParameter value);
std::string_view name_of(BridgeParameter value);
std::string_view name_of(InstrumentParameter value);
std::string_view name_of(SliderScale value);

// Exact, case-sensitive lookups of wire names.
std::optional<QualityChoice> quality_choice_from_name(std::string_view name);
std::optional<StringParameter> string_parameter_from_name(std::string_view name);
std::optional<ModeParameter> mode_parameter_from_name(std::string_view name);
std::optional<BridgeParameter> bridge_parameter_from_name(std::string_view name);
std::optional<InstrumentParameter> instrument_parameter_from_name(std::string_view name);

// The constant range table. Some ends and steps are the 32-bit float nearest to their
// decimal, widened to 64 bits (the values are held at 32 bits in the model, and the
// page must see exactly what the model can hold); the others are exact decimals.
ParameterRange range_of(StringParameter parameter);
ParameterRange range_of(ModeParameter parameter);
ParameterRange range_of(BridgeParameter parameter);
ParameterRange range_of(InstrumentParameter parameter);

struct Edit {
  struct NoteOn {
    std::uint8_t midi = 0;
    double velocity = 0.0;
    bool operator==(const NoteOn&) const = default;
  };
  struct NoteOff {
    std::uint8_t midi = 0;
    bool operator==(const NoteOff&) const = default;
  };
  struct AllNotesOff {
    bool operator==(const AllNotesOff&) const = default;
  };
  struct SustainPedal {
    bool down = false;
    bool operator==(const SustainPedal&) const = default;
  };
  struct SetQuality {
    QualityChoice quality = QualityChoice::Automatic;
    bool operator==(const SetQuality&) const = default;
  };
  struct SostenutoPedal {
    bool down = false;
    bool operator==(const SostenutoPedal&) const = default;
  };
  struct SoftPedal {
    bool down = false;
    bool operator==(const SoftPedal&) const = default;
  };
  struct SetString {
    std::uint8_t midi = 0;
    std::uint8_t string_index = 0;
    StringParameter parameter = StringParameter::Damping;
    double value = 0.0;
    bool operator==(const SetString&) const = default;
  };
  struct SetStrings {
    std::vector<StringRef> strings;
    StringParameter parameter = StringParameter::Damping;
    double value = 0.0;
    bool operator==(const SetStrings&) const = default;
  };
  struct SetMode {
    std::size_t index = 0;
    ModeParameter parameter = ModeParameter::FrequencyHz;
    double value = 0.0;
    bool operator==(const SetMode&) const = default;
  };
  struct SetInstrument {
    InstrumentParameter parameter = InstrumentParameter::SoundboardMixGain;
    double value = 0.0;
    bool operator==(const SetInstrument&) const = default;
  };
  struct SetBridge {
    BridgeParameter parameter = BridgeParameter::LocalCouplingGain;
    double value = 0.0;
    bool operator==(const SetBridge&) const = default;
  };

  // The order of the kinds is the order of their "type" names.
  using Kind = std::variant<NoteOn, NoteOff, AllNotesOff, SustainPedal, SetQuality, SostenutoPedal, SoftPedal,
                            SetString, SetStrings, SetMode, SetInstrument, SetBridge>;
  Kind kind;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  template <typename T>
  const T& as() const {
    return std::get<T>(kind);
  }
  // The "type" name of this edit ("note_on", "set_string", ...).
  std::string_view type_name() const;
  bool operator==(const Edit&) const = default;
};

// The twelve "type" names, in order.
inline constexpr std::array<std::string_view, 12> kEditTypes = {
    "note_on",         "note_off",   "all_notes_off", "sustain_pedal", "set_quality",    "sostenuto_pedal",
    "soft_pedal",      "set_string", "set_strings",   "set_mode",      "set_instrument", "set_bridge"};

// Reads one edit from a request body (one JSON object; only white space may follow).
std::expected<Edit, json::Error> parse_edit(std::string_view body);
// Reads an edit from a value already parsed.
std::expected<Edit, json::Error> read_edit(const json::Value& value);

// The canonical compact form: "type" first, then the kind's members in their fixed
// order; integers without fraction, "velocity" and "value" as 64-bit floats in their
// shortest form.
std::string write_edit(const Edit& edit);
void write_edit(json::Writer& out, const Edit& edit);

}  // namespace velmora::studio
