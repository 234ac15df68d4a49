// The instrument file: reading rules, refusals with their exact texts, the written
// layout and the write-read-write round trip.
#include "studio/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmora::studio {
namespace {

// Reads text that must parse. EXPECT rather than ASSERT lets the calling test go on. A refused
// text is returned as a default PianoFile, so the later comparisons fail instead of reading a
// missing value. The streamed message is evaluated only on failure, so error() is read only from a
// refused file.
PianoFile parse_ok(const std::string& text) {
  auto file = parse_piano_file(text);
  EXPECT_TRUE(file.has_value()) << file.error().message();
  return file.value_or(PianoFile{});
}

// One refusal: the label, the file text and the full message the error must carry.
struct RefusalCase {
  const char* label;
  std::string text;
  std::string message;
};

TEST(PianoFileReading, RefusesFaultsWithTheirExactTexts) {
  // Any number past the largest float, about 3.4e38, is refused. This holds for an optional member
  // (master_gain), a required one (frequency_hz), a list entry (slow_db_s) and a tone band: 1e39,
  // -4e38, 1e300 and 5e38 all fail. Null is refused for groups, hammer and bridge, while the
  // lenient test below reads null as absent for single optional values.
  const RefusalCase cases[] = {
      {"duplicate key", R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 15"},
      {"duplicate key that the record does not define", "{\"comment\": 1,\n\"comment\": 2}",
       "duplicate field `comment` at line 2 column 1"},
      {"missing midi", R"({"strings": [{"string_index": 0}]})", "missing field `midi` at line 1 column 32"},
      {"midi 300", "{\n  \"strings\": [\n    {\"midi\": 300, \"string_index\": 0}\n  ]\n}",
       "invalid value: integer `300`, expected an integer 0 to 255 at line 3 column 14"},
      {"midi 60.5", "{\n  \"strings\": [\n    {\"midi\": 60.5, \"string_index\": 0}\n  ]\n}",
       "invalid type: floating point `60.5`, expected an integer 0 to 255 at line 3 column 14"},
      {"key coupling midi 256", R"({"instrument": {"bridge": {"key_local_coupling_gains": [{"midi": 256, "gain": 1}]}}})",
       "invalid value: integer `256`, expected an integer 0 to 255 at line 1 column 66"},
      {"negative anchor", R"({"registers": {"bass": {"anchor_midi": -1}}})",
       "invalid value: integer `-1`, expected an integer 0 to 255 at line 1 column 40"},
      {"tone array of 3", R"({"instrument": {"tone_correction_db": [1, 2, 3]}})",
       "invalid length 3, expected an array of 10 numbers at line 1 column 39"},
      {"tone array of 11", R"({"instrument": {"tone_correction_db": [0,0,0,0,0,0,0,0,0,0,0]}})",
       "invalid length 11, expected an array of 10 numbers at line 1 column 39"},
      {"groups null", "{\n  \"groups\": null\n}", "invalid type: null, expected an array of groups at line 2 column 13"},
      {"hammer null", R"({"defaults": {"hammer": null}})",
       "invalid type: null, expected a hammer object at line 1 column 25"},
      {"bridge null", R"({"instrument": {"bridge": null}})",
       "invalid type: null, expected a bridge object at line 1 column 27"},
      {"group without strings", R"({"groups": [{"name": "g"}]})", "missing field `strings` at line 1 column 25"},
      {"mode without decay", R"({"instrument": {"soundboard_modes": [{"frequency_hz": 52, "gain": 1}]}})",
       "missing field `decay_seconds` at line 1 column 68"},
      {"text in a rate list",
       R"({"decay": [{"midi": 21, "harmonics": [1], "prompt_db_s": [1], "slow_db_s": [1, "x"]}]})",
       "invalid type: string \"x\", expected a number at line 1 column 80"},
      {"number as name", R"({"name": 5})", "invalid type: integer `5`, expected a string or null at line 1 column 10"},
      {"optional number beyond 32 bits", R"({"instrument": {"master_gain": 1e39}})",
       "invalid value: number `1e39`, expected a 32-bit floating-point number at line 1 column 32"},
      {"required number beyond 32 bits",
       "{\"instrument\": {\"soundboard_modes\": [\n  {\"frequency_hz\": -4e38, \"decay_seconds\": 1, \"gain\": 1}]}}",
       "invalid value: number `-4e38`, expected a 32-bit floating-point number at line 2 column 20"},
      {"listed number beyond 32 bits",
       R"({"decay": [{"midi": 21, "harmonics": [1], "prompt_db_s": [1], "slow_db_s": [1e300]}]})",
       "invalid value: number `1e300`, expected a 32-bit floating-point number at line 1 column 77"},
      {"tone band beyond 32 bits", R"({"instrument": {"tone_correction_db": [0,0,0,0,0,0,0,0,0,5e38]}})",
       "invalid value: number `5e38`, expected a 32-bit floating-point number at line 1 column 58"},
      {"array at the top", "[]", "invalid type: array, expected an instrument file object at line 1 column 1"},
      {"trailing garbage", "{} x", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto file = parse_piano_file(c.text);
    // ASSERT_FALSE stops the case before error() would be read from a file that parsed.
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().message(), c.message);
  }
}

// The empty object, with or without spaces and newlines around it, must equal a default-built
// PianoFile, so no member is required at the top level.
TEST(PianoFileReading, EmptyObjectIsAnInstrumentWithNoOverrides) {
  EXPECT_EQ(parse_ok("{}"), PianoFile{});
  EXPECT_EQ(parse_ok(" {\n}\n"), PianoFile{});
}

// Null and an absent member read the same way, and integers are taken as floats (3 gives 3.0f).
// Values are kept as written, even when they lie outside a parameter's range or belong to a key
// with no string. A null tone_correction_db reads as absent, unlike the null groups list refused
// above. anchor_midi may be left out of a register, and bridge_coupling out of a mode.
TEST(PianoFileReading, AbsentNullAndIntegerValuesReadLeniently) {
  const PianoFile file = parse_ok(R"({
    "name": null,
    "defaults": {"detune_cents": 3, "damping": null, "sustain": 7},
    "registers": {"bass": {"damping": 0.2}, "mid": null},
    "strings": [{"midi": 60, "string_index": 1}, {"midi": 200, "string_index": 9, "strike_position": 0.1}],
    "instrument": {"soundboard_modes": [{"frequency_hz": 52, "decay_seconds": 0.1, "gain": 0.3}],
                   "tone_correction_db": null}
  })");
  EXPECT_FALSE(file.name.has_value());
  EXPECT_EQ(file.defaults.detune_cents, 3.0f);
  EXPECT_FALSE(file.defaults.damping.has_value());
  EXPECT_EQ(file.defaults.sustain, 7.0f);  // never clamped on reading
  ASSERT_TRUE(file.registers.bass.has_value());
  EXPECT_EQ(file.registers.bass->anchor_midi, 0);  // stands for the standard anchor
  EXPECT_EQ(file.registers.bass->damping, 0.2f);
  EXPECT_FALSE(file.registers.mid.has_value());
  ASSERT_EQ(file.strings.size(), 2u);
  EXPECT_EQ(file.strings[0].overrides, ParameterOverrides{});
  EXPECT_EQ(file.strings[1].midi, 200);  // a string that does not exist is kept
  ASSERT_EQ(file.instrument.soundboard_modes.size(), 1u);
  EXPECT_FALSE(file.instrument.soundboard_modes[0].bridge_coupling.has_value());
  EXPECT_FALSE(file.instrument.tone_correction_db.has_value());
}

// The same instrument is read with and without a "comment" member in every object, and both reads
// must give equal files, so skipped members change nothing. The repeated "x" inside a skipped
// value is accepted, whereas a repeated top-level "comment" is refused above.
TEST(PianoFileReading, UnknownKeysAreSkippedWhereverTheyStand) {
  const std::string plain = R"({
    "name": "p",
    "defaults": {"hammer": {"mass": 0.01}},
    "registers": {"treble": {"anchor_midi": 100}},
    "groups": [{"name": "g", "strings": [{"midi": 21, "string_index": 0}], "overrides": {"hammer": {}}}],
    "strings": [{"midi": 21, "string_index": 0, "hammer": {"stiffness": 1e9}}],
    "instrument": {"soundboard_modes": [{"frequency_hz": 52, "decay_seconds": 0.1, "gain": 0.3}],
                   "bridge": {"key_local_coupling_gains": [{"midi": 30, "gain": 0.5}]}},
    "decay": [{"midi": 21, "harmonics": [1], "prompt_db_s": [2], "slow_db_s": [1]}]
  })";
  // The same file with a member no record defines in every object, holding values of
  // every kind (even a repeated key inside the skipped value).
  const std::string noted = R"({
    "comment": {"x": [1, {"y": null}], "x": true},
    "name": "p",
    "defaults": {"comment": 1, "hammer": {"comment": "a", "mass": 0.01}},
    "registers": {"comment": [], "treble": {"comment": null, "anchor_midi": 100}},
    "groups": [{"comment": 2.5, "name": "g", "strings": [{"midi": 21, "comment": false, "string_index": 0}],
                "overrides": {"comment": {}, "hammer": {"comment": -1}}}],
    "strings": [{"midi": 21, "string_index": 0, "comment": "s", "hammer": {"stiffness": 1e9, "comment": 0}}],
    "instrument": {"comment": 1, "soundboard_modes": [{"frequency_hz": 52, "decay_seconds": 0.1, "gain": 0.3,
                                                       "comment": 1}],
                   "bridge": {"comment": 1, "key_local_coupling_gains": [{"midi": 30, "gain": 0.5, "comment": 1}]}},
    "decay": [{"midi": 21, "harmonics": [1], "prompt_db_s": [2], "slow_db_s": [1], "comment": 1}]
  })";
  const PianoFile expected = parse_ok(plain);
  // This check proves the plain file really parsed: if both reads failed, parse_ok would return
  // two default files and the final comparison would pass anyway. The 1e9 stiffness also shows
  // that a hammer object nested in a string entry was read.
  EXPECT_EQ(expected.strings.at(0).overrides.hammer.stiffness, 1e9f);
  EXPECT_EQ(parse_ok(noted), expected);
}

// A small instrument and its text, written out by hand.
PianoFile small_instrument() {
  PianoFile f;
  f.name = "Small";
  f.defaults.detune_cents = 0.5f;
  f.defaults.hammer.mass = 0.01f;
  // RegisterAnchor takes anchor_midi, decay_seconds, damping and inharmonicity in that order,
  // matching the "mid" entry in kSmallText.
  f.registers.mid = RegisterAnchor{69, 4.5f, std::nullopt, std::nullopt};
  f.registers.hammer_unevenness = 0.25f;
  Group g;
  g.name = "bass";
  g.strings = {StringRef{21, 0}};
  g.overrides.damping = 0.1f;
  f.groups = {g};
  StringOverride s;
  s.midi = 60;
  s.string_index = 1;
  s.overrides.sustain = 0.999f;
  s.overrides.hammer.stiffness = 4e9f;
  f.strings = {s};
  // SoundboardModeOverride takes frequency_hz, decay_seconds, gain and bridge_coupling in that
  // order, as the written mode shows.
  f.instrument.soundboard_modes = {SoundboardModeOverride{52.0f, 0.122f, 0.34f, 0.95f}};
  f.instrument.master_gain = 0.25f;
  f.instrument.tone_correction_db = std::array<float, 10>{1.0f, 0, 0, 0, 0, 0, 0, 0, 0, -2.5f};
  f.instrument.bridge.local_coupling_gain = 0.87f;
  f.instrument.bridge.key_local_coupling_gains = {KeyCouplingGain{23, 0.5f}};
  KeyDecayBlock d;
  d.midi = 21;
  d.harmonics = {1.0f, 2.0f};
  d.prompt_db_s = {10.0f};
  d.slow_db_s = {};
  // Only load_spread is set among the decay block's optional members. The written block has no
  // polarisation members at all, so unset members of a decay block are left out instead of being
  // written as null, and the empty slow_db_s is written as [].
  d.load_spread = 1.0f;
  d.drop_db = {-3.0f};
  f.decay = {d};
  return f;
}

// The exact text write_piano_file must produce uses two-space indents and one array element per
// line, with an empty list as []. Every override member appears, as null when unset. Whole numbers
// carry ".0" (52.0, 1.0) and large ones use exponent form (4e9). The raw string starts at the
// brace and ends at the closing brace, so the text has no leading or trailing newline.
constexpr const char* kSmallText = R"({
  "name": "Small",
  "defaults": {
    "damping": null,
    "sustain": null,
    "inharmonicity": null,
    "detune_cents": 0.5,
    "loop_zero_mix": null,
    "strike_position": null,
    "hammer": {
      "contact_exponent": null,
      "stiffness": null,
      "mass": 0.01,
      "string_impedance": null,
      "hysteresis_seconds": null
    }
  },
  "registers": {
    "bass": null,
    "mid": {
      "anchor_midi": 69,
      "decay_seconds": 4.5,
      "damping": null,
      "inharmonicity": null
    },
    "treble": null,
    "hammer_unevenness": 0.25
  },
  "groups": [
    {
      "name": "bass",
      "strings": [
        {
          "midi": 21,
          "string_index": 0
        }
      ],
      "overrides": {
        "damping": 0.1,
        "sustain": null,
        "inharmonicity": null,
        "detune_cents": null,
        "loop_zero_mix": null,
        "strike_position": null,
        "hammer": {
          "contact_exponent": null,
          "stiffness": null,
          "mass": null,
          "string_impedance": null,
          "hysteresis_seconds": null
        }
      }
    }
  ],
  "strings": [
    {
      "midi": 60,
      "string_index": 1,
      "damping": null,
      "sustain": 0.999,
      "inharmonicity": null,
      "detune_cents": null,
      "loop_zero_mix": null,
      "strike_position": null,
      "hammer": {
        "contact_exponent": null,
        "stiffness": 4e9,
        "mass": null,
        "string_impedance": null,
        "hysteresis_seconds": null
      }
    }
  ],
  "instrument": {
    "soundboard_modes": [
      {
        "frequency_hz": 52.0,
        "decay_seconds": 0.122,
        "gain": 0.34,
        "bridge_coupling": 0.95
      }
    ],
    "soundboard_mix_gain": null,
    "master_gain": 0.25,
    "velocity_curve_exponent": null,
    "room_mix": null,
    "action_noise_gain": null,
    "phantom_gain": null,
    "duplex_gain": null,
    "damper_strength": null,
    "room_size": null,
    "room_reverb_seconds": null,
    "room_treble_reverb_seconds": null,
    "room_predelay_milliseconds": null,
    "limiter_threshold": null,
    "board_load_gain": null,
    "tone_correction_db": [
      1.0,
      0.0,
      0.0,
      0.0,
      0.0,
      0.0,
      0.0,
      0.0,
      0.0,
      -2.5
    ],
    "bridge": {
      "local_coupling_gain": 0.87,
      "global_coupling_gain": null,
      "key_local_coupling_gains": [
        {
          "midi": 23,
          "gain": 0.5
        }
      ]
    }
  },
  "decay": [
    {
      "midi": 21,
      "harmonics": [
        1.0,
        2.0
      ],
      "prompt_db_s": [
        10.0
      ],
      "slow_db_s": [],
      "load_spread": 1.0,
      "drop_db": [
        -3.0
      ]
    }
  ]
})";

TEST(PianoFileWriting, SmallInstrumentHasTheFixedLayout) {
  // Writing must match the text byte for byte, and reading the text must give back the same
  // instrument.
  EXPECT_EQ(write_piano_file(small_instrument()), kSmallText);
  EXPECT_EQ(parse_ok(kSmallText), small_instrument());
}

// An empty file leaves out "decay", tone_correction_db and key_local_coupling_gains, but still
// writes groups, strings and soundboard_modes as empty arrays. With key_local_coupling_gains gone,
// the bridge object closes at four spaces of indent, then the instrument at two, then the root,
// with no newline after it.
TEST(PianoFileWriting, OptionalPartsAreLeftOutWhenEmpty) {
  const std::string text = write_piano_file(PianoFile{});
  EXPECT_EQ(text.find("\"decay\""), std::string::npos);
  EXPECT_EQ(text.find("tone_correction_db"), std::string::npos);
  EXPECT_EQ(text.find("key_local_coupling_gains"), std::string::npos);
  EXPECT_NE(text.find("\"groups\": [],\n  \"strings\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"soundboard_modes\": [],"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n    }\n  }\n}"));
  EXPECT_EQ(parse_ok(text), PianoFile{});
}

// Every record and every optional shape, with awkward numbers and text.
PianoFile rich_instrument() {
  // Builds a file that reaches every record and optional member: awkward text in the name,
  // register anchors at 0 and 200, empty and filled groups, 222 strings plus one at 255/255, modes
  // with and without bridge_coupling, the largest float, a tone curve, key couplings, and decay
  // blocks that set their optional members in rotation.
  PianoFile f;
  // The name holds a double quote, a backslash, a tab and non-ASCII letters, so the writer's
  // escaping and the reader's unescaping must undo each other exactly.
  f.name = "Flügel \"B\" \\ 三角钢琴\t";
  f.defaults.strike_position = 0.117f;
  f.defaults.hammer = HammerOverrides{2.5f, 1e10f, 0.0087f, 3.3f, 1.5e-5f};
  f.registers.bass = RegisterAnchor{0, 20.0f, 0.3f, 1e-4f};
  f.registers.mid = RegisterAnchor{200, std::nullopt, std::nullopt, 3e-4f};
  f.registers.treble = RegisterAnchor{108, 0.6f, std::nullopt, std::nullopt};
  f.registers.hammer_unevenness = 0.0f;
  // Group i gets 2*i strings, so group 0 is empty and group 2 holds midi 21, 28, 35 and 42, all as
  // string 1.
  for (int i = 0; i < 3; ++i) {
    Group g;
    g.name = "group " + std::to_string(i);
    for (int k = 0; k < i * 2; ++k) g.strings.push_back(StringRef{static_cast<std::uint8_t>(21 + k * 7), 1});
    if (i == 1) g.overrides.damping = 1e-30f;
    // Negative zero compares equal to zero, so only the byte comparison of the second write shows
    // whether its sign is kept.
    if (i == 2) g.overrides.hammer.contact_exponent = -0.0f;
    f.groups.push_back(g);
  }
  // x grows by about 1.37 at each string, so the string overrides spread over many orders of
  // magnitude, and derived members such as 1 - x/1000 and -x turn negative.
  float x = 0.001f;
  for (int midi = 21; midi <= 108; ++midi) {
    // Keys below 33 get one string, keys below 51 get two, and the rest get three: 12 + 36 + 174 =
    // 222 strings for midi 21 to 108.
    for (int s = 0; s < (midi < 33 ? 1 : midi < 51 ? 2 : 3); ++s) {
      StringOverride o;
      o.midi = static_cast<std::uint8_t>(midi);
      o.string_index = static_cast<std::uint8_t>(s);
      x = x * 1.37f + 0.0001f;
      o.overrides = ParameterOverrides{x,    1.0f - x / 1000.0f, x * 1e-5f, -x, x / 7.0f, 1.0f / 3.0f,
                                       HammerOverrides{2.0f + x / 100.0f, 1e9f * x, 0.01f, 1e3f / x, 1e-6f}};
      // A string whose midi plus index is a multiple of 5 (midi 25 string 0, for one) has an unset
      // hammer mass among its otherwise set members.
      if ((midi + s) % 5 == 0) o.overrides.hammer.mass.reset();
      f.strings.push_back(o);
    }
  }
  // A string at 255/255 with no overrides checks the largest value of both byte fields.
  f.strings.push_back(StringOverride{255, 255, ParameterOverrides{}});
  for (int i = 0; i < 30; ++i) {
    // Thirty modes at multiples of 52 Hz with falling decay; every third mode, starting from i =
    // 0, has no bridge_coupling.
    SoundboardModeOverride m{52.0f * static_cast<float>(i + 1), 0.122f / static_cast<float>(i + 1), 0.34f,
                             std::nullopt};
    if (i % 3 != 0) m.bridge_coupling = 0.95f - 0.03f * static_cast<float>(i);
    f.instrument.soundboard_modes.push_back(m);
  }
  f.instrument.soundboard_mix_gain = 0.5f;
  f.instrument.velocity_curve_exponent = 1.0f;
  f.instrument.room_mix = 0.25f;
  f.instrument.action_noise_gain = 0.36f;
  f.instrument.duplex_gain = 0.2f;
  f.instrument.damper_strength = 0.6f;
  f.instrument.room_treble_reverb_seconds = 0.5f;
  f.instrument.room_predelay_milliseconds = 12.0f;
  f.instrument.limiter_threshold = 0.9f;
  // The largest float must be written so that it reads back as exactly the same value.
  f.instrument.board_load_gain = std::numeric_limits<float>::max();
  f.instrument.tone_correction_db = std::array<float, 10>{-1.381f, -4.756f, -16.427f, 4.183f, 1.414f,
                                                          5.066f,  -1.184f, 5.027f,   12.295f, -0.277f};
  f.instrument.bridge.global_coupling_gain = 0.3f;
  // Couplings sit at every third key from 23 to 105, giving 28 entries.
  for (int k = 23; k <= 105; k += 3) {
    f.instrument.bridge.key_local_coupling_gains.push_back(
        KeyCouplingGain{static_cast<std::uint8_t>(k), 0.8f + static_cast<float>(k) * 1e-3f});
  }
  // Decay blocks cover keys 21 to 47; odd keys get 7 harmonics and even keys get 8. The key's
  // remainder mod 4 picks which optional member is set: load_spread for 0, polarisation_load for
  // 1, polarisation_strike_share for 2, and none for 3. Multiples of 3 also get a drop_db list as
  // long as their harmonics.
  for (int k = 21; k <= 47; ++k) {
    KeyDecayBlock d;
    d.midi = static_cast<std::uint8_t>(k);
    for (int h = 1; h <= 8 - k % 2; ++h) {
      d.harmonics.push_back(static_cast<float>(h));
      d.prompt_db_s.push_back(3.0f * static_cast<float>(h) + 0.1f * static_cast<float>(k));
      d.slow_db_s.push_back(0.7f * static_cast<float>(h));
    }
    if (k % 4 == 0) d.load_spread = 1.25f;
    if (k % 4 == 1) d.polarisation_load = 0.2f;
    if (k % 4 == 2) d.polarisation_strike_share = 0.1f;
    if (k % 3 == 0) d.drop_db.assign(d.harmonics.size(), -6.5f);
    f.decay.push_back(d);
  }
  return f;
}

// The reread file must equal the original, and writing it again must give the first text
// unchanged; the second check also catches differences that equality cannot see, such as the sign
// of zero.
TEST(PianoFileWriting, WriteReadWriteIsByteIdentical) {
  const PianoFile original = rich_instrument();
  const std::string first = write_piano_file(original);
  const PianoFile reread = parse_ok(first);
  EXPECT_EQ(reread, original);
  EXPECT_EQ(write_piano_file(reread), first);
}

// 3.40282356e38 lies just above the largest float but rounds to it and is accepted, and
// -3.4028235e38 rounds to its negative. 1e-50 rounds to zero and is kept as 0 rather than refused.
// The written text keeps 3.4e38 in that short form.
TEST(PianoFileReading, NumbersUpToTheLargest32BitFloatLoadAndSurviveARoundTrip) {
  const PianoFile file = parse_ok(R"({
    "defaults": {"hammer": {"stiffness": 3.4e38}},
    "instrument": {"master_gain": -3.4028235e38, "tone_correction_db": [3.40282356e38, 0, 0, 0, 0, 0, 0, 0, 0, 1e-50]}
  })");
  EXPECT_EQ(file.defaults.hammer.stiffness, 3.4e38f);
  EXPECT_EQ(file.instrument.master_gain, -std::numeric_limits<float>::max());
  EXPECT_EQ((*file.instrument.tone_correction_db)[0], std::numeric_limits<float>::max());
  EXPECT_EQ((*file.instrument.tone_correction_db)[9], 0.0f);
  const std::string text = write_piano_file(file);
  EXPECT_NE(text.find("\"stiffness\": 3.4e38"), std::string::npos);
  EXPECT_EQ(parse_ok(text), file);
}

TEST(PianoFileWriting, ValuesThatAreNotFiniteAreWrittenAsNull) {
  PianoFile f;
  // A NaN in an optional member is written as null, which a reader takes as absent.
  f.defaults.damping = std::numeric_limits<float>::quiet_NaN();
  f.instrument.tone_correction_db = std::array<float, 10>{};
  (*f.instrument.tone_correction_db)[3] = std::numeric_limits<float>::infinity();
  const std::string text = write_piano_file(f);
  EXPECT_NE(text.find("\"damping\": null"), std::string::npos);
  // A null band cannot be read back as a number: the writer's output is still valid
  // JSON, and the reader names the fault.
  auto reread = parse_piano_file(text);
  ASSERT_FALSE(reread.has_value());
  // starts_with checks only the start of reason, so the test does not depend on where the fault is
  // placed.
  EXPECT_TRUE(reread.error().reason.starts_with("invalid type: null, expected a number")) << reread.error().reason;
}

}  // namespace
}  // namespace velmora::studio
