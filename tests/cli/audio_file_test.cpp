/*
 * Tests write_audio by writing sounds into a temporary folder and reading them back through
 * libsndfile. SetUp makes a folder named from gtest's random seed and the test's name, and
 * TearDown deletes it with everything in it. read_back sizes its buffer as frames times channels
 * and reads every frame as float. The four tests cover an exact float WAV round trip, 16-bit FLAC
 * clipping, failing paths and formats, and a write cut short by a file size limit.
 */
#include "cli/audio_file.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <vector>

namespace velmora::cli {
namespace {

class AudioFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora-audio-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::vector<float> read_back(const std::string& path, SF_INFO& info) {
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr);
    // Interleaved samples need one slot per channel for each frame, e.g. 480 stereo frames need
    // 960 floats.
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
  }

  std::filesystem::path dir_;
};

TEST_F(AudioFileTest, FloatWavRoundTripsExactly) {
  std::vector<float> stereo;
  for (int i = 0; i < 480; ++i) {
    stereo.push_back(std::sin(0.01f * i));
    stereo.push_back(-0.5f * std::sin(0.01f * i));
  }
  const std::string path = (dir_ / "x.wav").string();
  ASSERT_TRUE(write_audio(path, stereo, 48000, 2, SampleFormat::Float32).has_value());
  SF_INFO info{};
  const auto back = read_back(path, info);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 2);
  // The format word must name both the container and the float encoding exactly, so a file written
  // as 16-bit PCM would fail here even if it sounded the same.
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // Float32 keeps the samples bit for bit, so exact equality is expected, not a tolerance.
  EXPECT_EQ(back, stereo);
}

TEST_F(AudioFileTest, SixteenBitClipsInsteadOfWrapping) {
  const std::vector<float> mono{0.0f, 0.5f, 1.5f, -1.5f};
  const std::string path = (dir_ / "x.flac").string();
  ASSERT_TRUE(write_audio(path, mono, 44100, 1, SampleFormat::Int16).has_value());
  SF_INFO info{};
  const auto back = read_back(path, info);
  EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  ASSERT_EQ(back.size(), 4u);
  // 0.5 comes back within one 16-bit step of rounding.
  EXPECT_NEAR(back[1], 0.5f, 1e-4f);
  // 1.5 and -1.5 must end up at the limits of full scale with their signs kept; a wrapped value
  // would land far from these bounds.
  EXPECT_GT(back[2], 0.99f);
  EXPECT_LT(back[3], -0.99f);
}

TEST_F(AudioFileTest, FailureLeavesNothingAndSaysWhy) {
  const std::string missing_dir = (dir_ / "no" / "such" / "x.wav").string();
  auto result = write_audio(missing_dir, std::vector<float>{0.0f}, 48000, 1, SampleFormat::Float32);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("cannot write"), std::string::npos);
  // An .ogg path with Float32 samples is refused as well, and no file is left at that path.
  EXPECT_FALSE(write_audio((dir_ / "x.ogg").string(), std::vector<float>{0.0f}, 48000, 1, SampleFormat::Float32));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.ogg"));
}

// A write that fails part way (here: files may not grow past 4 KiB, as on a full
// disk) leaves the previous file as it was and no temporary file behind.
TEST_F(AudioFileTest, FailedWriteKeepsThePreviousFile) {
  const std::string path = (dir_ / "kept.flac").string();
  const std::vector<float> short_sound(64, 0.25f);
  ASSERT_TRUE(write_audio(path, short_sound, 48000, 1, SampleFormat::Int16).has_value());
  std::ifstream before_in(path, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(before_in)), std::istreambuf_iterator<char>());

  std::vector<float> long_sound(48000);
  for (std::size_t i = 0; i < long_sound.size(); ++i) long_sound[i] = std::sin(0.05f * static_cast<float>(i));
  // With SIGXFSZ ignored, growing a file past RLIMIT_FSIZE makes the write call fail instead of
  // ending the test process.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = write_audio(path, long_sound, 48000, 1, SampleFormat::Float32);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("cannot write " + path + ": ")) << result.error();
  std::ifstream after_in(path, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(after_in)), std::istreambuf_iterator<char>());
  // The old 64-sample file must be byte for byte what it was before the failed write.
  EXPECT_EQ(after, before);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++entries;
  // Only kept.flac may remain in the folder, so any temporary file the write used must have been
  // removed.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace velmora::cli
