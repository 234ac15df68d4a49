// `velmora measure`: keys from file names, the instrument written from analyses, and
// the tool run on good and bad recordings made by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/measure_input.hpp"
#include "cli/measure_instrument.hpp"
#include "cli/measure_report.hpp"
#include "studio/default_instrument.hpp"
#include "studio/instrument.hpp"
#include "support/run_program.hpp"
#include "support/wav.hpp"

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;

TEST(MeasureKeys, FileNamesNameKeysAtTheStartOrAfterASeparator) {
  struct Case {
    const char* path;
    std::optional<int> midi;
  };
  // Worked examples: "D#1" is 27 and "Eb4" 63; lower case "a4" still reads as 69; a leading number
  // such as "060" reads as MIDI 60. "A10" and "C9" lie above C8 (108), "take12" and "Hc4" have no
  // note at the start or after a separator, and "C4/take.wav" shows that only the file name
  // counts, not its folder.
  const Case cases[] = {
      {"A0v10.ogg", 21},         {"D#1v10.ogg", 27},     {"piano_Eb4.wav", 63}, {"C8.flac", 108},
      {"/rec/grand/060-soft.wav", 60}, {"take 2 - F#3.wav", 54}, {"a4.wav", 69}, {"Bb3.wav", 58},
      {"take12.wav", std::nullopt},   {"A10.wav", std::nullopt}, {"C9.wav", std::nullopt},
      {"20.wav", std::nullopt},       {"x.wav", std::nullopt},   {"C4/take.wav", std::nullopt},
      {"Hc4.wav", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto key = key_in_file_name(c.path);
    EXPECT_EQ(key ? std::optional<int>(*key) : std::nullopt, c.midi) << c.path;
  }
}

// yes and no build a Measured value with its reliable flag; no also marks it as doubted for
// beating.
analysis::Measured yes(double v) { return {v, true, analysis::Doubt::None}; }
analysis::Measured no(double v) { return {v, false, analysis::Doubt::Beating}; }

// An analysis whose partials 1, 2, 4 have reliable slow rates; partial 2 an
// unreliable prompt; only partial 1 a reliable drop.
analysis::RecordingAnalysis measured_key(double scale, double inharmonicity) {
  analysis::RecordingAnalysis a;
  a.f0_hz = 100.0;
  a.inharmonicity = inharmonicity;
  // With scale 1 the slow rates read 1, 2, _, 4 for partials 1 to 4 and the prompt rates 10, _,
  // 30, 40; the values 99 and -99 mark readings that must never reach the written file.
  for (std::size_t k = 0; k < a.decay.size(); ++k) {
    auto& d = a.decay[k];
    d.harmonic = k + 1;
    const bool slow = k == 0 || k == 1 || k == 3;
    d.slow_db_s = slow ? yes(scale * (1.0 + static_cast<double>(k))) : no(99.0);
    d.prompt_db_s = k == 1 ? no(99.0) : yes(scale * 10.0 * (1.0 + static_cast<double>(k)));
    d.drop_db = k == 0 ? yes(-20.0) : no(-99.0);
  }
  return a;
}

TEST(MeasuredInstrument, WritesOnlyWhatWasMeasuredReliably) {
  const studio::PianoFile base = studio::default_instrument();
  const std::vector<KeyMeasurement> measured{{60, "C4.wav", measured_key(1.0, 4e-4)},
                                             {21, "A0.wav", measured_key(0.5, 2e-4)}};
  // The last argument is false, so no keys between the measured ones are filled; the filling test
  // passes true.
  const auto result = measured_instrument(base, measured, false);
  const auto block_of = [&](int midi) -> const studio::KeyDecayBlock* {
    for (const auto& b : result.file.decay)
      if (b.midi == midi) return &b;
    return nullptr;
  };
  const auto* c4 = block_of(60);
  ASSERT_NE(c4, nullptr);
  // Only partials with a reliable slow rate become harmonics of the block, so partial 3 (k = 2) is
  // left out and the slow rates are scale times k + 1.
  EXPECT_EQ(c4->harmonics, (std::vector<float>{1, 2, 4}));
  EXPECT_EQ(c4->slow_db_s, (std::vector<float>{1, 2, 4}));
  // An unreliable prompt is written as 0, which the table skips.
  EXPECT_EQ(c4->prompt_db_s, (std::vector<float>{10, 0, 40}));
  // One reliable drop: the others read as the table would read them anyway.
  EXPECT_EQ(c4->drop_db, (std::vector<float>{-20, -20, -20}));
  // The base's block of A0 is replaced, not doubled; the blocks stay in key order.
  std::size_t a0_blocks = 0;
  for (const auto& b : result.file.decay) a0_blocks += b.midi == 21 ? 1 : 0;
  EXPECT_EQ(a0_blocks, 1u);
  // A0 was measured with scale 0.5, so its slow rates are half those of C4.
  EXPECT_EQ(block_of(21)->slow_db_s, (std::vector<float>{0.5f, 1.0f, 2.0f}));
  EXPECT_TRUE(std::is_sorted(result.file.decay.begin(), result.file.decay.end(),
                             [](const auto& a, const auto& b) { return a.midi < b.midi; }));
  // Inharmonicity on each string of the key, nowhere else; keys without a recording
  // keep the base's values.
  for (const auto& s : result.file.strings) {
    // Every string in the result must match a base string by key and string index, so no string is
    // invented.
    const auto original = std::find_if(base.strings.begin(), base.strings.end(), [&](const auto& o) {
      return o.midi == s.midi && o.string_index == s.string_index;
    });
    ASSERT_NE(original, base.strings.end());
    if (s.midi == 60) {
      EXPECT_EQ(s.overrides.inharmonicity, 4e-4f);
    } else if (s.midi == 21) {
      EXPECT_EQ(s.overrides.inharmonicity, 2e-4f);
    } else {
      EXPECT_EQ(s.overrides, original->overrides) << int(s.midi);
    }
  }
  EXPECT_EQ(result.file.strings.size(), base.strings.size());
  // Nothing changed for keys without a recording, and nothing is filled.
  EXPECT_EQ(result.keys.size(), 2u);

  // A key with no reliable slow rate gets no block: the base's stays.
  auto unreliable = measured_key(1.0, 4e-4);
  // With every slow rate unreliable, no harmonic qualifies for a block.
  for (auto& d : unreliable.decay) d.slow_db_s = no(1.0);
  const auto kept = measured_instrument(base, std::vector<KeyMeasurement>{{21, "A0.wav", unreliable}}, false);
  EXPECT_EQ(kept.file.decay, base.decay);
}

// The table's rows keep one value per partial apart, even where a value is as wide as
// the column (a treble key's fast, flagged rates).
TEST(MeasureTable, WideValuesStayApartFromTheirNeighbours) {
  auto a = measured_key(1.0, 1.75e-2);
  for (auto& d : a.decay) {
    // Values as wide as a column, each carrying a doubt; the cell shows the doubt as a letter
    // after the number, "s" for TooShort and "b" for Beating.
    d.slow_db_s = {-204.64, false, analysis::Doubt::TooShort};
    d.prompt_db_s = {99.12, false, analysis::Doubt::Beating};
  }
  MeasureReport report;
  report.measured.push_back({108, "C8v10.ogg", a});
  const std::string table = report_table(report);
  // For each row, the text after its label up to the end of the line is split on whitespace; two
  // values run together would make one word, so the count of cells would fall short of one per
  // partial.
  for (const auto& [label, cell] : {std::pair{"slow dB/s", "-204.64s"}, std::pair{"prompt dB/s", "99.12b"}}) {
    const auto at = table.find(label);
    ASSERT_NE(at, std::string::npos) << table;
    const auto from = at + std::string(label).size();
    std::istringstream row(table.substr(from, table.find('\n', at) - from));
    std::vector<std::string> cells;
    for (std::string word; row >> word;) cells.push_back(word);
    EXPECT_EQ(cells, std::vector<std::string>(a.decay.size(), cell)) << table;
  }
}

TEST(MeasuredInstrument, FillsKeysBetweenMeasuredOnesInLogFrequency) {
  const std::vector<KeyMeasurement> measured{{60, "C4.wav", measured_key(1.0, 1e-4)},
                                             {72, "C5.wav", measured_key(4.0, 4e-4)}};
  const auto result = measured_instrument(studio::default_instrument(), measured, true);
  // Keys 60 to 72 inclusive make 13 entries, measured and filled together.
  EXPECT_EQ(result.keys.size(), 13u);
  // Index 6 counts from 60 to 66, half way in key number and so half way in log frequency.
  const auto& middle = result.keys[6];  // F#4, half way
  ASSERT_EQ(middle.midi, 66);
  EXPECT_TRUE(middle.filled);
  ASSERT_TRUE(middle.inharmonicity);
  // Half way in log frequency means the geometric mean: the square root of 1e-4 times 4e-4 is
  // 2e-4.
  EXPECT_NEAR(*middle.inharmonicity, 2e-4, 1e-9);
  ASSERT_TRUE(middle.decay);
  EXPECT_EQ(middle.decay->harmonics.size(), 8u);
  // The slow rates of partial 1 are 1 and 4 (scale 1 and 4); their geometric mean is 2. The prompt
  // rates 10 and 40 give 20, and drops of -20 and -20 stay -20.
  EXPECT_NEAR(middle.decay->slow_db_s[0], 2.0, 1e-5);  // geometric mean of 1 and 4
  EXPECT_NEAR(middle.decay->prompt_db_s[0], 20.0, 1e-4);
  EXPECT_NEAR(middle.decay->drop_db[0], -20.0, 1e-5);
  // Keys outside the measured range are not filled.
  for (const auto& key : result.keys) EXPECT_TRUE(key.midi >= 60 && key.midi <= 72);
}

// A struck note of a key: two-stage partials, 16-bit WAV.
std::vector<float> note(double f0, double seconds, double rate) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t k = 1; k <= 10; ++k) {
    // Partials follow the stiff-string law with B = 3e-4, divided by the value at k = 1 so that
    // partial 1 lies exactly at f0.
    const double hz = static_cast<double>(k) * f0 * std::sqrt((1.0 + 3e-4 * k * k) / (1.0 + 3e-4));
    const double kk = static_cast<double>(k);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      // Adding k to the phase gives each partial its own starting phase.
      const double phase = 2.0 * std::numbers::pi * hz * t + kk;
      // Each partial has amplitude 0.25 / k: a prompt stage falling (10 + 2k) dB/s plus an
      // aftersound 0.12 as loud (about -18.4 dB) falling (1 + 0.3k) dB/s. For k = 1 that is 12 and
      // 1.3 dB/s. The sum over 10 partials stays below 0.25 times 2.93 times 1.12, about 0.82, so
      // the 16-bit file does not clip.
      out[i] += static_cast<float>(0.25 / kk *
                                   (std::pow(10.0, -(10.0 + 2.0 * kk) * t / 20.0) * std::sin(phase) +
                                    0.12 * std::pow(10.0, -(1.0 + 0.3 * kk) * t / 20.0) * std::cos(phase)));
    }
  }
  return out;
}

// Each test runs velmora inside its own folder, named from the process id and the test name; wav
// writes 16-bit mono at 48 kHz there.
class MeasureTool : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("velmora-measure-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  void wav(const std::string& name, const std::vector<float>& samples) const {
    ASSERT_TRUE(test_support::write_wav16(folder_ / name, samples, 48000, 1));
  }
  test_support::ProgramResult velmora(std::vector<std::string> args) const {
    test_support::ProgramRun run;
    run.args = std::move(args);
    run.directory = folder_;
    return test_support::run_program(VELMORA_BINARY, run);
  }
  fs::path folder_;
};

TEST_F(MeasureTool, BadRecordingsAreNamedAndTheOthersStillMeasure) {
  constexpr double kRate = 48000.0;
  wav("C4.wav", note(261.63, 4.0, kRate));
  // 96000 zero samples are two seconds of silence at 48 kHz.
  wav("silent_C3.wav", std::vector<float>(96000, 0.0f));
  wav("short_D3.wav", note(146.83, 0.1, kRate));
  std::vector<float> chord = note(164.81, 4.0, kRate);
  const std::vector<float> other = note(207.65, 4.0, kRate);
  // E3 mixed with G#3 (207.65 Hz) at half level each, in a file named for E3 only.
  for (std::size_t i = 0; i < chord.size(); ++i) chord[i] = 0.5f * (chord[i] + other[i]);
  wav("chord_E3.wav", chord);
  wav("take.wav", note(261.63, 2.0, kRate));
  std::ofstream(folder_ / "notes_F3.wav") << "not a sound file\n";

  const auto run = velmora({"measure", "C4.wav", "silent_C3.wav", "short_D3.wav", "chord_E3.wav", "take.wav",
                            "notes_F3.wav", "--out", "mine.piano.json", "--report", "report.json"});
  // Status 1 reports that some recordings failed, while the good one is still measured and
  // written.
  EXPECT_EQ(run.status, 1) << run.err;
  const struct {
    const char* file;
    const char* says;
  } bad[] = {{"silent_C3.wav", "silent"},
             {"short_D3.wav", "too short"},
             {"chord_E3.wav", "another note sounds"},
             {"take.wav", "gives no key"},
             {"notes_F3.wav", "not a sound file"}};
  for (const auto& b : bad)
    EXPECT_NE(run.err.find(std::string("velmora: ") + b.file + ": "), std::string::npos) << b.file << "\n" << run.err;
  for (const auto& b : bad) EXPECT_NE(run.err.find(b.says), std::string::npos) << b.says << "\n" << run.err;
  // The good recording must not appear among the errors.
  EXPECT_EQ(run.err.find("C4.wav:"), std::string::npos) << run.err;

  const auto written = studio::load(folder_ / "mine.piano.json");
  ASSERT_TRUE(written) << written.error().message();
  const auto block = std::find_if(written->decay.begin(), written->decay.end(), [](const auto& b) { return b.midi == 60; });
  ASSERT_NE(block, written->decay.end());
  EXPECT_GE(block->harmonics.size(), 4u);
  // 1.3 dB/s is the slow rate note gives partial 1, which is 1 + 0.3; the measurement is held
  // within 10 %.
  EXPECT_NEAR(block->slow_db_s[0], 1.3, 0.13);
  EXPECT_TRUE(fs::exists(folder_ / "report.json"));
  EXPECT_NE(run.out.find("C4"), std::string::npos);
  const auto check = velmora({"check", "mine.piano.json"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.err, "");

  // An existing instrument file is replaced only with --force.
  const auto again = velmora({"measure", "C4.wav", "--out", "mine.piano.json"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
  // --key gives a key to a file whose name has none, and --force lets it replace the existing
  // file.
  EXPECT_EQ(velmora({"measure", "--key", "C4=take.wav", "--out", "mine.piano.json", "--force"}).status, 0);
}

TEST_F(MeasureTool, UsageErrorsNameTheArgument) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {{{"measure", "C4.wav"}, "--out"},
               {{"measure", "--out", "x.piano.json"}, "at least one recording"},
               {{"measure", "--key", "C4", "--out", "x.piano.json"}, "--key: expected NOTE=FILE"},
               {{"measure", "--key", "H9=x.wav", "--out", "x.piano.json"}, "--key: expected a piano key"},
               {{"measure", "C4.wav", "--jobs", "0", "--out", "x.piano.json"}, "--jobs"}};
  for (const auto& c : cases) {
    const auto run = velmora(c.args);
    // Usage errors exit with status 2, set apart from the status 1 of failed recordings.
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace velmora::cli
