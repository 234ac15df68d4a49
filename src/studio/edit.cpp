/*
 * Reads and writes the studio's edits as JSON and describes every editable parameter. name_of and
 * the *_from_name functions map enumerations to their wire names, and range_of gives each
 * parameter its slider range. read_edit finds the kind by its "type", reads that kind's members
 * into a Fields record through read_field and turns it into an Edit with build. write_edit writes
 * the same members back in the same order. kEditTypes, kMembers, the Type numbers and the Edit
 * variant are all indexed by one kind number.
 */
#include "studio/edit.hpp"

#include <cmath>
#include <type_traits>
#include <utility>

namespace velmora::studio {

namespace {

using json::Error;
using json::Member;
using json::Value;
using Result = std::expected<void, Error>;

// The 32-bit float nearest to a decimal, widened again.
constexpr double f32(double decimal) { return static_cast<double>(static_cast<float>(decimal)); }

// Shorthands for range_of's table; the scale is carried along for the slider, and clamp ignores
// it.
constexpr ParameterRange linear(double low, double high, double step) {
  return ParameterRange{low, high, step, SliderScale::Linear};
}
constexpr ParameterRange logarithmic(double low, double high, double step) {
  return ParameterRange{low, high, step, SliderScale::Logarithmic};
}

// An exact, case-sensitive comparison with name_of over the listed values; nullopt when none
// matches.
template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<E, N>& all, std::string_view name) {
  for (E e : all) {
    if (name_of(e) == name) return e;
  }
  return std::nullopt;
}

// The accepted names in listed order, used for the error that reports an unknown name.
template <typename E, std::size_t N>
std::array<std::string_view, N> names(const std::array<E, N>& all) {
  std::array<std::string_view, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = name_of(all[i]);
  return out;
}

// A member naming one value of an enumeration: a string, exactly one of the names.
template <typename E, std::size_t N>
std::expected<E, Error> read_name(const Value& value, const std::array<E, N>& all) {
  if (value.kind != json::Kind::String) return std::unexpected(json::invalid_type(value, "a string"));
  if (auto found = lookup(all, value.text)) return *found;
  const auto accepted = names(all);
  return std::unexpected(json::unknown_variant(value, accepted));
}

// The members of each kind, in their listed (and written) order.
constexpr std::array<std::array<std::string_view, 4>, 12> kMembers = {{
    {"midi", "velocity"},
    {"midi"},
    {},
    {"down"},
    {"quality"},
    {"down"},
    {"down"},
    {"midi", "string_index", "parameter", "value"},
    {"strings", "parameter", "value"},
    {"index", "parameter", "value"},
    {"parameter", "value"},
    {"parameter", "value"},
}};

// Row i of kMembers, the cases of build and the index read_edit finds in kEditTypes all use these
// numbers, so kEditTypes must list the kinds in this same order.
enum Type : std::size_t {
  kNoteOn,
  kNoteOff,
  kAllNotesOff,
  kSustainPedal,
  kSetQuality,
  kSostenutoPedal,
  kSoftPedal,
  kSetString,
  kSetStrings,
  kSetMode,
  kSetInstrument,
  kSetBridge,
};

// Everything an edit can carry; each kind uses its own members.
struct Fields {
  // Every member starts at a default, but read_edit refuses an object missing any member its kind
  // lists, so a default reaches build only in members the kind does not use.
  std::uint8_t midi = 0;
  std::uint8_t string_index = 0;
  double velocity = 0.0;
  double value = 0.0;
  bool down = false;
  QualityChoice quality = QualityChoice::Automatic;
  std::vector<StringRef> strings;
  std::size_t index = 0;
  // There are four parameter members because "parameter" names a different enumeration for each
  // kind; read_field fills only the one its kind uses.
  StringParameter string_parameter = StringParameter::Damping;
  ModeParameter mode_parameter = ModeParameter::FrequencyHz;
  InstrumentParameter instrument_parameter = InstrumentParameter::SoundboardMixGain;
  BridgeParameter bridge_parameter = BridgeParameter::LocalCouplingGain;
};

// The key picks both the reader and the member it fills. A key none of these branches knows is
// accepted without effect, though read_edit passes only keys listed for the kind.
Result read_field(const Member& m, std::size_t type, Fields& f) {
  const std::string& k = m.key;
  if (k == "midi") return json::assign(f.midi, json::read_u8(m.value));
  if (k == "string_index") return json::assign(f.string_index, json::read_u8(m.value));
  if (k == "velocity") return json::assign(f.velocity, json::read_f64(m.value));
  if (k == "value") return json::assign(f.value, json::read_f64(m.value));
  if (k == "down") return json::assign(f.down, json::read_bool(m.value));
  if (k == "quality") return json::assign(f.quality, read_name(m.value, kQualityChoices));
  if (k == "index") return json::assign(f.index, json::read_index(m.value));
  if (k == "strings") {
    return json::assign(f.strings,
                        json::read_array<StringRef>(m.value, "an array of string references", read_string_ref));
  }
  if (k == "parameter") {
    switch (type) {
      case kSetMode:
        return json::assign(f.mode_parameter, read_name(m.value, kModeParameters));
      case kSetInstrument:
        return json::assign(f.instrument_parameter, read_name(m.value, kInstrumentParameters));
      case kSetBridge:
        return json::assign(f.bridge_parameter, read_name(m.value, kBridgeParameters));
      // SetString and SetStrings both land here and read a string parameter.
      default:
        return json::assign(f.string_parameter, read_name(m.value, kStringParameters));
    }
  }
  return {};
}

// Uses only the members listed for the kind; the strings list is moved out of `f`.
Edit build(std::size_t type, Fields&& f) {
  switch (type) {
    case kNoteOn:
      return Edit{Edit::NoteOn{f.midi, f.velocity}};
    case kNoteOff:
      return Edit{Edit::NoteOff{f.midi}};
    case kAllNotesOff:
      return Edit{Edit::AllNotesOff{}};
    case kSustainPedal:
      return Edit{Edit::SustainPedal{f.down}};
    case kSetQuality:
      return Edit{Edit::SetQuality{f.quality}};
    case kSostenutoPedal:
      return Edit{Edit::SostenutoPedal{f.down}};
    case kSoftPedal:
      return Edit{Edit::SoftPedal{f.down}};
    case kSetString:
      return Edit{Edit::SetString{f.midi, f.string_index, f.string_parameter, f.value}};
    case kSetStrings:
      return Edit{Edit::SetStrings{std::move(f.strings), f.string_parameter, f.value}};
    case kSetMode:
      return Edit{Edit::SetMode{f.index, f.mode_parameter, f.value}};
    case kSetInstrument:
      return Edit{Edit::SetInstrument{f.instrument_parameter, f.value}};
    // The default case stands for kSetBridge, the last kind; read_edit never passes a number past
    // it.
    default:
      return Edit{Edit::SetBridge{f.bridge_parameter, f.value}};
  }
}

// The two members shared by the four set-parameter kinds, written in the order kMembers lists
// them.
void write_parameter_and_value(json::Writer& out, std::string_view parameter, double value) {
  out.key("parameter").string(parameter);
  out.key("value").f64(value);
}

}  // namespace

// NaN goes to low, since every comparison with it is false and it would otherwise pass through
// unchanged; infinities clamp to the nearer bound. With linear(0, 1, 0.001): 1.7 gives 1, -3 gives
// 0, NaN gives 0.
double ParameterRange::clamp(double value) const {
  if (std::isnan(value)) return low;
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

std::string_view name_of(QualityChoice value) {
  switch (value) {
    case QualityChoice::Automatic:
      return "automatic";
    case QualityChoice::Full:
      return "full";
    case QualityChoice::Balanced:
      return "balanced";
    case QualityChoice::Light:
      return "light";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

std::string_view name_of(StringParameter value) {
  switch (value) {
    case StringParameter::Damping:
      return "damping";
    case StringParameter::Sustain:
      return "sustain";
    case StringParameter::Inharmonicity:
      return "inharmonicity";
    case StringParameter::DetuneCents:
      return "detune_cents";
    case StringParameter::LoopZeroMix:
      return "loop_zero_mix";
    case StringParameter::StrikePosition:
      return "strike_position";
    case StringParameter::HammerContactExponent:
      return "hammer_contact_exponent";
    case StringParameter::HammerStiffness:
      return "hammer_stiffness";
    case StringParameter::HammerMass:
      return "hammer_mass";
    case StringParameter::HammerStringImpedance:
      return "hammer_string_impedance";
    case StringParameter::HammerHysteresisSeconds:
      return "hammer_hysteresis_seconds";
  }
  return "";
}

std::string_view name_of(ModeParameter value) {
  switch (value) {
    case ModeParameter::FrequencyHz:
      return "frequency_hz";
    case ModeParameter::DecaySeconds:
      return "decay_seconds";
    case ModeParameter::Gain:
      return "gain";
  }
  return "";
}

std::string_view name_of(BridgeParameter value) {
  switch (value) {
    case BridgeParameter::LocalCouplingGain:
      return "local_coupling_gain";
    case BridgeParameter::GlobalCouplingGain:
      return "global_coupling_gain";
  }
  return "";
}

std::string_view name_of(InstrumentParameter value) {
  switch (value) {
    case InstrumentParameter::SoundboardMixGain:
      return "soundboard_mix_gain";
    case InstrumentParameter::MasterGain:
      return "master_gain";
    case InstrumentParameter::VelocityCurveExponent:
      return "velocity_curve_exponent";
    case InstrumentParameter::RoomMix:
      return "room_mix";
    case InstrumentParameter::ActionNoiseGain:
      return "action_noise_gain";
    case InstrumentParameter::PhantomGain:
      return "phantom_gain";
    case InstrumentParameter::DuplexGain:
      return "duplex_gain";
    case InstrumentParameter::DamperStrength:
      return "damper_strength";
    case InstrumentParameter::RoomSize:
      return "room_size";
    case InstrumentParameter::RoomReverbSeconds:
      return "room_reverb_seconds";
    case InstrumentParameter::RoomTrebleReverbSeconds:
      return "room_treble_reverb_seconds";
    case InstrumentParameter::RoomPredelayMilliseconds:
      return "room_predelay_milliseconds";
    case InstrumentParameter::LimiterThreshold:
      return "limiter_threshold";
    case InstrumentParameter::BoardLoadGain:
      return "board_load_gain";
  }
  return "";
}

// Any value other than Linear is written as "logarithmic".
std::string_view name_of(SliderScale value) { return value == SliderScale::Linear ? "linear" : "logarithmic"; }

// Each parser is lookup over its kind's full list, so it accepts exactly the names name_of writes,
// case-sensitively.
std::optional<QualityChoice> quality_choice_from_name(std::string_view name) { return lookup(kQualityChoices, name); }
std::optional<StringParameter> string_parameter_from_name(std::string_view name) {
  return lookup(kStringParameters, name);
}
std::optional<ModeParameter> mode_parameter_from_name(std::string_view name) { return lookup(kModeParameters, name); }
std::optional<BridgeParameter> bridge_parameter_from_name(std::string_view name) {
  return lookup(kBridgeParameters, name);
}
std::optional<InstrumentParameter> instrument_parameter_from_name(std::string_view name) {
  return lookup(kInstrumentParameters, name);
}

// Bounds given through f32 are the nearest float, widened. The float 0.05f is 0.0500000007... as a
// double, just above 0.05, so with f32(0.05) as the high bound a float parameter at that value
// clamps to itself instead of moving.
ParameterRange range_of(StringParameter parameter) {
  switch (parameter) {
    case StringParameter::Damping:
      return linear(0.0, 1.0, 0.001);
    case StringParameter::Sustain:
      return linear(0.0, 1.0, 0.001);
    case StringParameter::Inharmonicity:
      return linear(0.0, f32(0.05), f32(0.00005));
    case StringParameter::DetuneCents:
      return linear(-100.0, 100.0, 0.1);
    case StringParameter::LoopZeroMix:
      return linear(0.0, 0.5, 0.001);
    case StringParameter::StrikePosition:
      return linear(0.0, 0.5, 0.001);
    case StringParameter::HammerContactExponent:
      return linear(1.0, 8.0, 0.01);
    case StringParameter::HammerStiffness:
      return logarithmic(1e6, f32(1e14), 1e6);
    case StringParameter::HammerMass:
      return logarithmic(f32(0.0001), f32(0.1), f32(0.0001));
    case StringParameter::HammerStringImpedance:
      return logarithmic(f32(0.1), 1000.0, f32(0.1));
    case StringParameter::HammerHysteresisSeconds:
      return linear(0.0, f32(0.001), 0.000001);
  }
  // A fallback for a value that is none of the enumerators, as in each range_of below.
  return linear(0.0, 1.0, 0.001);
}

ParameterRange range_of(ModeParameter parameter) {
  switch (parameter) {
    case ModeParameter::FrequencyHz:
      return logarithmic(1.0, 20000.0, 1.0);
    case ModeParameter::DecaySeconds:
      return logarithmic(0.01, 10.0, 0.01);
    case ModeParameter::Gain:
      return linear(0.0, 4.0, 0.01);
  }
  return linear(0.0, 4.0, 0.01);
}

// Both bridge parameters share one range.
ParameterRange range_of(BridgeParameter) { return linear(0.0, 1.0, 0.001); }

ParameterRange range_of(InstrumentParameter parameter) {
  switch (parameter) {
    case InstrumentParameter::SoundboardMixGain:
      return linear(0.0, 2.0, 0.01);
    case InstrumentParameter::MasterGain:
      return linear(0.0, 4.0, 0.01);
    case InstrumentParameter::VelocityCurveExponent:
      return linear(0.25, 6.0, 0.05);
    case InstrumentParameter::RoomMix:
      return linear(0.0, 1.0, 0.01);
    case InstrumentParameter::ActionNoiseGain:
      return linear(0.0, 4.0, 0.05);
    case InstrumentParameter::PhantomGain:
      return linear(0.0, 0.5, 0.005);
    case InstrumentParameter::DuplexGain:
      return linear(0.0, 1.0, 0.005);
    case InstrumentParameter::DamperStrength:
      return linear(f32(0.05), f32(0.95), 0.01);
    case InstrumentParameter::RoomSize:
      return linear(0.5, 2.0, 0.01);
    case InstrumentParameter::RoomReverbSeconds:
      return linear(f32(0.1), 8.0, 0.05);
    case InstrumentParameter::RoomTrebleReverbSeconds:
      return linear(f32(0.1), 8.0, 0.05);
    case InstrumentParameter::RoomPredelayMilliseconds:
      return linear(0.0, 100.0, 0.5);
    case InstrumentParameter::LimiterThreshold:
      return linear(f32(0.3), f32(0.99), 0.01);
    case InstrumentParameter::BoardLoadGain:
      return linear(0.0, 4.0, 0.05);
  }
  return linear(0.0, 1.0, 0.01);
}

// kEditTypes is indexed by the variant's alternative index, so its names must follow the order of
// the variant's alternatives.
std::string_view Edit::type_name() const { return kEditTypes[kind.index()]; }

}  // namespace velmora::studio

namespace velmora::studio {

// Errors come in a fixed order: not an object, a repeated key, no "type", a "type" that is not a
// string, an unknown name, a bad listed member, and then the first missing listed member.
std::expected<Edit, json::Error> read_edit(const json::Value& v) {
  if (auto ok = json::expect_object(v, "an edit object"); !ok) return std::unexpected(ok.error());
  // The whole object first (a repeated key refuses it), then its "type".
  auto whole = json::each_member(v, [](const Member&) -> Result { return {}; });
  if (!whole) return std::unexpected(whole.error());
  const Value* type_value = v.find("type");
  if (type_value == nullptr) return std::unexpected(json::missing_field(v, "type"));
  if (type_value->kind != json::Kind::String) {
    return std::unexpected(json::invalid_type(*type_value, "a string naming the edit"));
  }
  // kEditTypes.size() marks "not found" and is checked just after the loop.
  std::size_t type = kEditTypes.size();
  for (std::size_t i = 0; i < kEditTypes.size(); ++i) {
    if (kEditTypes[i] == type_value->text) type = i;
  }
  if (type == kEditTypes.size()) return std::unexpected(json::unknown_variant(*type_value, kEditTypes));

  // The kind's members, in the order they stand; other members are ignored.
  const auto& listed = kMembers[type];
  // present[i] records that listed member i was seen; the padding slots of a kMembers row are
  // never set or checked.
  std::array<bool, 4> present{};
  Fields fields;
  auto walked = json::each_member(v, [&](const Member& m) -> Result {
    for (std::size_t i = 0; i < listed.size(); ++i) {
      // Padding slots are skipped, so an object member with an empty key never counts as one of
      // them.
      if (!listed[i].empty() && listed[i] == m.key) {
        present[i] = true;
        // A listed member's read error ends the walk, and read_edit returns it unchanged.
        return read_field(m, type, fields);
      }
    }
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  // Missing members are reported in listed order: for kNoteOn, an object with "midi" but no
  // "velocity" fails naming "velocity".
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (!listed[i].empty() && !present[i]) return std::unexpected(json::missing_field(v, listed[i]));
  }
  return build(type, std::move(fields));
}

// A parse error and a read error come back as the same json::Error type.
std::expected<Edit, json::Error> parse_edit(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(value.error());
  return read_edit(*value);
}

// Writes "type" first and then the kind's members in kMembers order, which are the same members
// read_edit requires.
void write_edit(json::Writer& out, const Edit& edit) {
  out.begin_object();
  out.key("type").string(edit.type_name());
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Edit::NoteOn>) {
          out.member_u8("midi", k.midi);
          out.key("velocity").f64(k.velocity);
        } else if constexpr (std::is_same_v<K, Edit::NoteOff>) {
          out.member_u8("midi", k.midi);
        } else if constexpr (std::is_same_v<K, Edit::SustainPedal> || std::is_same_v<K, Edit::SostenutoPedal> ||
                             std::is_same_v<K, Edit::SoftPedal>) {
          out.key("down").boolean(k.down);
        } else if constexpr (std::is_same_v<K, Edit::SetQuality>) {
          out.key("quality").string(name_of(k.quality));
        } else if constexpr (std::is_same_v<K, Edit::SetString>) {
          out.member_u8("midi", k.midi);
          out.member_u8("string_index", k.string_index);
          write_parameter_and_value(out, name_of(k.parameter), k.value);
        } else if constexpr (std::is_same_v<K, Edit::SetStrings>) {
          out.key("strings").begin_array();
          for (const StringRef& ref : k.strings) write_string_ref(out, ref);
          out.end_array();
          write_parameter_and_value(out, name_of(k.parameter), k.value);
        } else if constexpr (std::is_same_v<K, Edit::SetMode>) {
          out.key("index").unsigned_integer(k.index);
          write_parameter_and_value(out, name_of(k.parameter), k.value);
        } else if constexpr (std::is_same_v<K, Edit::SetInstrument> || std::is_same_v<K, Edit::SetBridge>) {
          write_parameter_and_value(out, name_of(k.parameter), k.value);
        }
      },
      edit.kind);
  out.end_object();
}

std::string write_edit(const Edit& edit) {
  // The compact text of one edit.
  json::Writer out(json::Layout::Compact);
  write_edit(out, edit);
  return out.take();
}

}  // namespace velmora::studio
