// `velmora render --midi` run as a user runs it: the sound file it writes, its tail,
// and how it refuses files that are not MIDI performances.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/smf_bytes.hpp"
#include "support/spectrum.hpp"
#include "support/wav.hpp"

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// At the default tempo and 96 ticks per quarter note, 192 ticks last one second.
const Bytes kOneSecond = smf_file(0, 96,
                                  {track({delta(0),
                                          control(64, 127),
                                          delta(0),
                                          note_on(60, 100),
                                          delta(48),
                                          note_on(67, 90, 3),
                                          delta(48),
                                          {60, 0},
                                          delta(0),
                                          note_off(67, 3),
                                          delta(0),
                                          control(64, 0),
                                          delta(96),
                                          end_of_track()})});

class MidiRender : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              ("velmora-midi-render-" + std::to_string(::getpid()) + "-" + std::string(info->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  ProgramResult velmora(std::vector<std::string> args) const {
    ProgramRun run;
    run.args = std::move(args);
    run.directory = folder_;
    return run_program(VELMORA_BINARY, run);
  }
  fs::path write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(folder_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return folder_ / name;
  }

  fs::path folder_;
};

TEST_F(MidiRender, WritesThePieceAndTheTailItWasGiven) {
  write("song.mid", kOneSecond);
  const ProgramResult r = velmora({"render", "--midi", "song.mid", "--tail", "0.25", "--threads", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Named after the MIDI file; the summary gives the lengths, the wall time and the
  // real-time factor.
  auto wav = read_wav(folder_ / "song.wav");
  ASSERT_TRUE(wav.has_value()) << wav.error();
  EXPECT_EQ(wav->channels, 2);
  EXPECT_EQ(wav->sample_rate, 48000u);
  EXPECT_EQ(wav->frames(), 60000u);
  float peak = 0.0f;
  for (float x : wav->samples) {
    ASSERT_TRUE(std::isfinite(x));
    peak = std::max(peak, std::fabs(x));
  }
  EXPECT_GT(peak, 0.001f);
  EXPECT_LE(peak, 1.0f);
  for (const char* words :
       {"rendered song.mid: 1.250 s of sound", "the piece 1.000 s", "0.250 s of tail", "x real time"})
    EXPECT_NE(r.err.find(words), std::string::npos) << words << " in " << r.err;
}

TEST_F(MidiRender, AutomaticTailEndsHalfASecondBelowMinus90Decibels) {
  write("song.mid", kOneSecond);
  const ProgramResult r = velmora({"render", "--midi", "song.mid", "--out", "auto.wav", "--sample-rate", "24000"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto wav = read_wav(folder_ / "auto.wav");
  ASSERT_TRUE(wav.has_value()) << wav.error();
  ASSERT_GT(wav->frames(), 24000u + 12000u);
  ASSERT_LT(wav->frames(), 24000u + 30u * 24000u);
  const float threshold = std::pow(10.0f, -4.5f);
  for (std::size_t i = wav->samples.size() - 2 * 12000; i < wav->samples.size(); ++i)
    ASSERT_LT(std::fabs(wav->samples[i]), threshold) << i;
}

// A file exported by a notation program (LilyPond; its source lies beside it): 4 bars of
// 4/4 at 96 beats a minute, then 2 bars at 72 with the sustain pedal, piano staves in
// their own tracks. Bar 5 opens at 10 s with the chord C5 E5 G5 C6 over C3 G3.
TEST_F(MidiRender, PlaysAFileExportedByANotationProgram) {
  fs::copy_file(fs::path(VELMORA_SOURCE_DIR) / "tests/cli/fixtures/cadence.mid", folder_ / "cadence.mid");
  const ProgramResult r = velmora({"render", "--midi", "cadence.mid", "--tail", "0.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 10 s + 8 beats at 72 a minute: the second tempo holds from bar 5 on.
  EXPECT_NE(r.err.find("the piece 16.667 s"), std::string::npos) << r.err;
  auto wav = read_wav(folder_ / "cadence.wav");
  ASSERT_TRUE(wav.has_value()) << wav.error();
  EXPECT_NEAR(wav->seconds(), 50.0 / 3.0 + 0.5, 1.0 / 48000.0);

  const std::vector<float> left = wav->channel(0);
  const auto window = [&](double from, double seconds) {
    return std::span<const float>(left).subspan(static_cast<std::size_t>(from * 48000.0),
                                                static_cast<std::size_t>(seconds * 48000.0));
  };
  // The fermata still rings before bar 5, but the chord's attack stands out:
  // the 20 ms after 10 s are well above the 20 ms before. Notes that are not played
  // (and are no strong partial of the bass) stay far below the chord.
  EXPECT_GT(rms_dbfs(window(10.0, 0.02)), rms_dbfs(window(9.98, 0.02)) + 6.0);
  const Spectrum chord = Spectrum::of(window(10.05, 0.5), 48000.0);
  for (int played : {72, 76, 79, 84})
    for (int absent : {73, 77, 78, 81})
      EXPECT_GT(chord.level_db_near(midi_hz(played)), chord.level_db_near(midi_hz(absent)) + 15.0)
          << played << " against " << absent;
}

TEST_F(MidiRender, RefusesWhatIsNotAPerformanceAndWritesNothing) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* says;
  };
  const std::vector<Case> cases{
      {"riff.mid", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0},
       "riff.mid is not a valid MIDI file: byte 0: expected the header chunk \"MThd\""},
      {"patterns.mid", cat({header(2, 1, 96), track({delta(0), end_of_track()})}),
       "byte 8: expected format 0 or 1, found format 2"},
      {"cut.mid", cat({header(0, 1, 96), Bytes{'M', 'T', 'r', 'k', 0, 0, 0, 9, 0, 0x90}}),
       "byte 22: expected 9 bytes of track data"},
      {"still.mid", cat({header(0, 1, 96), track({delta(0), tempo(0)})}), "byte 26: expected a tempo above 0"},
  };
  for (const Case& c : cases) {
    write(c.name, c.bytes);
    const ProgramResult r = velmora({"render", "--midi", c.name, "--out", "out.wav"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(folder_ / "out.wav")) << c.name;
  }
  fs::create_directory(folder_ / "folder.mid");
  Bytes large = kOneSecond;
  large.resize((std::size_t{16} << 20) + 1);
  write("large.mid", large);
  // 2^28 - 1 quarter notes at the default tempo: over four years.
  write("endless.mid", smf_file(0, 1, {track({delta(0x0FFFFFFF), end_of_track()})}));
  for (const auto& [name, says] : std::vector<std::pair<std::string, std::string>>{
           {"folder.mid", "folder.mid is not a regular file"},
           {"large.mid", "large.mid is too large for a MIDI file: 16777217 bytes, at most 16777216 (16 MiB)"},
           {"absent.mid", "could not read absent.mid"},
           {"endless.mid", "endless.mid lasts 134217728 s; at most 3600 s can be rendered at 48000 Hz"}}) {
    const ProgramResult r = velmora({"render", "--midi", name, "--out", "out.wav"});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(folder_ / "out.wav")) << name;
  }
}

TEST_F(MidiRender, KeyOptionsAndTailsOutOfRangeAreUsageErrors) {
  write("song.mid", kOneSecond);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"render", "--midi", "song.mid", "--note", "C4"},
       "render: give exactly one of --note, --chord, --all-keys or --midi"},
      {{"render", "--midi", "song.mid", "--seconds", "3"}, "--seconds: cannot be used with --midi"},
      {{"render", "--midi", "song.mid", "--sustain-pedal"}, "--sustain-pedal: cannot be used with --midi"},
      {{"render", "--midi", "song.mid", "--tail", "-1"}, "--tail: expected seconds from 0 to 600, got \"-1\""},
      {{"render", "--midi", "song.mid", "--tail", "601"}, "--tail: expected seconds from 0 to 600"},
      {{"render", "--note", "C4", "--tail", "1"}, "--tail: only with --midi"},
  };
  for (const auto& [args, says] : cases) {
    const ProgramResult r = velmora(args);
    EXPECT_EQ(r.status, 2) << says;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  }
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder_), {}).size(), 1u);
}

}  // namespace
}  // namespace velmora::cli
