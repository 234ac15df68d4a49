// Both readers (instrument files and edit bodies) against many mutated inputs, made
// from a fixed seed so that every run checks the same ones:
//   - accepted input round-trips: written again and read back, it gives the same
//     structure, and writing that gives the same bytes (which also shows every
//     accepted number is finite: the writer has only `null` for anything else);
//   - accepted edits applied to a live state keep every value within its range;
//   - refused input names a position inside the text (at most one past its end).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "studio/default_instrument.hpp"
#include "studio/edit.hpp"
#include "studio/format.hpp"
#include "studio/json_reader.hpp"
#include "studio/live.hpp"

namespace velmora::studio {
namespace {

constexpr std::uint32_t kSeed = 20260415;
constexpr int kInstrumentMutations = 12000;
constexpr int kEditMutations = 30000;

// A small instrument with every kind of record, cut from the built-in one.
std::string seed_instrument() {
  const PianoFile full = default_instrument();
  PianoFile file;
  file.name = "mutations";
  file.defaults.strike_position = 0.12f;
  file.defaults.hammer.mass = 0.01f;
  file.registers.bass = RegisterAnchor{.anchor_midi = 24, .decay_seconds = 12.0f, .damping = {}, .inharmonicity = {}};
  file.registers.hammer_unevenness = 0.3f;
  file.groups.push_back(Group{"bass", {{21, 0}, {33, 1}}, {}});
  file.groups.back().overrides.damping = 0.4f;
  file.strings.assign(full.strings.begin(), full.strings.begin() + 3);
  file.instrument = full.instrument;
  file.instrument.soundboard_modes.resize(2);
  file.instrument.bridge.key_local_coupling_gains.resize(2);
  file.decay.assign(full.decay.begin(), full.decay.begin() + 2);
  file.decay[0].drop_db = std::vector<float>(file.decay[0].harmonics.size(), -6.0f);
  file.decay[1].load_spread = 1.5f;
  return write_piano_file(file);
}

const std::vector<std::string>& seed_edits() {
  static const std::vector<std::string> edits{
      R"({"type": "note_on", "midi": 60, "velocity": 0.8})",
      R"({"type": "note_off", "midi": 60})",
      R"({"type": "all_notes_off"})",
      R"({"type": "sustain_pedal", "down": true})",
      R"({"type": "set_quality", "quality": "balanced"})",
      R"({"type": "sostenuto_pedal", "down": false})",
      R"({"type": "soft_pedal", "down": true})",
      R"({"type": "set_string", "midi": 60, "string_index": 1, "parameter": "hammer_mass", "value": 0.012})",
      R"({"type": "set_strings", "strings": [{"midi": 21, "string_index": 0}, {"midi": 108, "string_index": 2}],
          "parameter": "detune_cents", "value": -1.5})",
      R"({"type": "set_mode", "index": 3, "parameter": "frequency_hz", "value": 220})",
      R"({"type": "set_instrument", "parameter": "room_size", "value": 1.5})",
      R"({"type": "set_bridge", "parameter": "local_coupling_gain", "value": 0.5})",
  };
  return edits;
}

// Changes a few things in the text: a byte, a span removed, repeated or moved, a token
// put in, a value replaced, or the end cut off.
class Mutator {
 public:
  // At most `changes` changes per text.
  Mutator(std::uint32_t seed, std::size_t changes) : random_(seed), changes_(changes) {}

  std::string mutate(std::string text) {
    const std::size_t rounds = 1 + pick(changes_);
    for (std::size_t r = 0; r < rounds && !text.empty(); ++r) {
      const std::size_t at = pick(text.size());
      const std::size_t length = 1 + pick(std::min<std::size_t>(12, text.size() - at));
      switch (pick(8)) {
        case 0: {
          static constexpr std::string_view kBytes = "{}[]:,\"\\0123456789-+.eE \n\tntrufalsx\x7f\x80\xC3\xFF";
          const std::size_t byte = pick(kBytes.size() + 1);
          text[at] = byte == kBytes.size() ? '\0' : kBytes[byte];
          break;
        }
        case 1:
          text.erase(at, length);
          break;
        case 2:
          text.insert(at, text.substr(at, length));
          break;
        case 3: {
          static constexpr std::string_view kTokens[] = {
              "null", "1e39", "-1",    "300", "60.5", "0",        "\"x\"",          "{}",    "[]",
              "true", ",",    "1e-50", "-0",  "00",   "\"type\"", "\"midi\": 61, ", "1.5.3", "\"damping\": 2,"};
          text.insert(at, kTokens[pick(std::size(kTokens))]);
          break;
        }
        case 4: {
          const std::string span = text.substr(at, length);
          text.erase(at, length);
          text.insert(pick(text.size() + 1), span);
          break;
        }
        case 5:
          text.resize(at);
          break;
        default: {
          // The value of a member replaced by another value.
          static constexpr std::string_view kValues[] = {
              "1e39", "-1",   "300",  "60.5", "0",       "1e-50",     "-0",          "1e300",       "255", "256",
              "0.5",  "true", "null", "2",    "-100.25", "\"light\"", "\"damping\"", "\"\\u00e9\"", "[]",  "{}"};
          const std::size_t colon = text.find(':', at);
          if (colon == std::string::npos) break;
          const std::size_t end = std::min(text.find(',', colon), text.find('}', colon));
          if (end == std::string::npos) break;
          text.replace(colon + 1, end - colon - 1, kValues[pick(std::size(kValues))]);
          break;
        }
      }
    }
    return text;
  }

  std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

 private:
  std::mt19937 random_;
  std::size_t changes_;
};

// The position is on a line of the text, at most one column past its end.
void expect_inside(const json::Error& error, std::string_view text) {
  std::vector<std::size_t> columns{0};  // characters per line
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      columns.push_back(0);
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u) {
      ++columns.back();
    }
  }
  const json::Position p = error.position;
  ASSERT_GE(p.line, 1u) << error.message();
  ASSERT_LE(p.line, columns.size()) << error.message();
  EXPECT_GE(p.column, 1u) << error.message();
  EXPECT_LE(p.column, columns[p.line - 1] + 1) << error.message() << "\n" << text;
}

bool within(float value, const ParameterRange& range) {
  return value >= static_cast<float>(range.low) && value <= static_cast<float>(range.high);
}

TEST(ReaderMutations, InstrumentFilesRoundTripOrNameAPlaceInTheText) {
  const std::string seed = seed_instrument();
  ASSERT_TRUE(parse_piano_file(seed).has_value());
  Mutator mutator(kSeed, 3);
  int accepted = 0;
  for (int i = 0; i < kInstrumentMutations; ++i) {
    const std::string text = mutator.mutate(seed);
    auto file = parse_piano_file(text);
    if (!file) {
      expect_inside(file.error(), text);
      continue;
    }
    ++accepted;
    const std::string written = write_piano_file(*file);
    auto again = parse_piano_file(written);
    ASSERT_TRUE(again.has_value()) << again.error().message() << "\nfrom\n" << text;
    ASSERT_EQ(*again, *file) << text;
    ASSERT_EQ(write_piano_file(*again), written) << text;
  }
  // The mutations must exercise both paths.
  EXPECT_GT(accepted, kInstrumentMutations / 20);
  EXPECT_LT(accepted, kInstrumentMutations * 19 / 20);
}

TEST(ReaderMutations, EditsRoundTripAndApplyWithinTheirRanges) {
  LiveState state = LiveState::from_file(PianoFile{}, std::nullopt, params::Tuning{}, 48000.0f);
  const auto expect_all_within = [&] {
    for (const ResolvedString& s : state.strings()) {
      for (StringParameter parameter : kStringParameters) {
        ASSERT_TRUE(within(field_of(s, parameter), range_of(parameter)))
            << "key " << int(s.midi) << " string " << int(s.string_index) << " " << name_of(parameter) << " "
            << field_of(s, parameter);
      }
    }
    for (InstrumentParameter parameter : kInstrumentParameters) {
      ASSERT_TRUE(within(state.instrument().value(parameter), range_of(parameter))) << name_of(parameter);
    }
    ASSERT_TRUE(within(state.local_coupling_gain(), range_of(BridgeParameter::LocalCouplingGain)));
    ASSERT_TRUE(within(state.global_coupling_gain(), range_of(BridgeParameter::GlobalCouplingGain)));
  };
  expect_all_within();

  Mutator mutator(kSeed + 1, 1);
  int accepted = 0;
  for (int i = 0; i < kEditMutations; ++i) {
    const std::string& seed = seed_edits()[mutator.pick(seed_edits().size())];
    const std::string text = mutator.mutate(seed);
    auto edit = parse_edit(text);
    if (!edit) {
      expect_inside(edit.error(), text);
      continue;
    }
    ++accepted;
    const std::string written = write_edit(*edit);
    auto again = parse_edit(written);
    ASSERT_TRUE(again.has_value()) << again.error().message() << "\nfrom " << text;
    ASSERT_EQ(*again, *edit) << text;
    ASSERT_EQ(write_edit(*again), written) << text;
    state.apply(*edit);
    if (accepted % 500 == 0) expect_all_within();
  }
  expect_all_within();
  EXPECT_GT(accepted, kEditMutations / 20);
  EXPECT_LT(accepted, kEditMutations * 19 / 20);
}

}  // namespace
}  // namespace velmora::studio
