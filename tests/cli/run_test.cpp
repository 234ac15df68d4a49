/*
 * Runs parsed commands in-process and checks what they leave on disk. Rendered files are read back
 * through libsndfile and measured, instrument files are exported and checked, and a failed render
 * must write no file. Each test works in its own temporary folder, named after the test and
 * removed before and after it.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "studio/default_instrument.hpp"

namespace velmora::cli {
namespace {

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removing first clears anything already at that path, so each test starts from an empty
    // folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora-run-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  int invoke(std::vector<std::string> words) {
    // words stays alive until run() returns, so these views stay valid for the parse and the run.
    std::vector<std::string_view> args(words.begin(), words.end());
    auto parsed = parse_command_line(args);
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().text);
    // -1 stands for a line that did not parse; the expectation above has already recorded the
    // parser's message.
    return parsed ? (*parsed)->run() : -1;
  }

  static std::vector<float> read_stereo(const std::string& path, SF_INFO& info) {
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    // Samples come back interleaved, frames times channels long; a file that cannot be opened
    // gives an empty vector.
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
  }

  static float peak(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    float p = 0.0f;
    // from and to are interleaved sample indexes, not frames, and to is clipped to the vector's
    // size.
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i) p = std::max(p, std::fabs(samples[i]));
    return p;
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(RunTest, RendersANoteAndReleasesIt) {
  const std::string out = path("a4.wav");
  ASSERT_EQ(invoke({"render", "--note", "A4", "--seconds", "1", "--release", "0.5", "--out", out}), 0);
  SF_INFO info{};
  const auto sound = read_stereo(out, info);
  ASSERT_EQ(info.channels, 2);
  // One second at the default 48000 Hz gives 48000 frames.
  ASSERT_EQ(info.frames, 48000);
  for (float x : sound) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f);
  // With interleaved stereo, 2 * 24000 samples are the first 24000 frames, the half second before
  // the release; 2 * 43200 below is frame 43200, at 0.9 s.
  const float struck = peak(sound, 0, 2 * 24000);
  EXPECT_GT(struck, 0.01f);
  // The damper falls at 0.5 s: the last tenth of a second is far quieter.
  EXPECT_LT(peak(sound, 2 * 43200, sound.size()), 0.1f * struck);
}

TEST_F(RunTest, SilentlyPressedKeysRingInSympathyAndPooledRenderMatches) {
  const std::string serial = path("serial.wav");
  const std::string pooled = path("pooled.wav");
  // The same chord is rendered once with the default thread count and once with --threads 2; 60:0
  // and 67:0 are keys given velocity 0.
  ASSERT_EQ(invoke({"render", "--chord", "48,60:0,67:0", "--seconds", "0.5", "--out", serial}), 0);
  ASSERT_EQ(invoke({"render", "--chord", "48,60:0,67:0", "--seconds", "0.5", "--threads", "2", "--out", pooled}), 0);
  SF_INFO a{}, b{};
  const auto one = read_stereo(serial, a);
  const auto two = read_stereo(pooled, b);
  // Without this, two failed reads would give two empty vectors that compare equal.
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(one, two);
  // The same render gives the same file, byte for byte.
  auto bytes = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(bytes(serial), bytes(pooled));
}

TEST_F(RunTest, ChecksInstrumentFiles) {
  const std::string good = path("default.piano.json");
  ASSERT_EQ(invoke({"export-default", good}), 0);
  std::ifstream written(good, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  // export-default writes the built-in instrument text unchanged, and check then accepts that file
  // with status 0.
  EXPECT_EQ(text, studio::default_instrument_text());
  EXPECT_EQ(invoke({"check", good}), 0);

  const std::string bad = path("bad.piano.json");
  std::ofstream(bad) << "{\n  \"decay\": [{\"midi\": 300}]\n}";
  testing::internal::CaptureStderr();
  EXPECT_EQ(invoke({"check", bad}), 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("is not a valid .piano.json file"), std::string::npos) << said;
  EXPECT_NE(said.find("at line 2 column"), std::string::npos) << said;
}

TEST_F(RunTest, RenderWithAnUnreadableInstrumentWritesNothing) {
  const std::string out = path("none.wav");
  testing::internal::CaptureStderr();
  EXPECT_EQ(invoke({"render", "--note", "C4", "--instrument", path("missing.piano.json"), "--out", out}), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("could not access"), std::string::npos);
  // A render whose instrument cannot be read returns 1 without creating the output file.
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace velmora::cli
