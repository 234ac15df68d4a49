// The tests' virtual sound card: a named JACK server with the dummy driver behind the
// project's ALSA configuration. Played sound is paced like a real card's and recorded to
// a WAV file; the card's device choices restrict formats as documented; a killed server
// takes the card away and a restarted one brings it back under the same name.
#include "support/virtual_card.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "support/run_program.hpp"
#include "support/spectrum.hpp"
#include "support/wav.hpp"

namespace velmora::test_support {
namespace {

constexpr double kSeconds = 1.0;

// A 16-bit stereo WAV of a 440 Hz sine at half scale.
std::filesystem::path sine_file(const VirtualCard& card) {
  std::vector<float> samples;
  for (std::size_t i = 0; i < static_cast<std::size_t>(48000 * kSeconds); ++i) {
    const float v = 0.5f * static_cast<float>(std::sin(kTau * 440.0 * static_cast<double>(i) / 48000.0));
    samples.push_back(v);
    samples.push_back(v);
  }
  const auto path = card.folder() / "sine.wav";
  write_wav16(path, samples, 48000, 2);
  return path;
}

struct Played {
  ProgramResult result;
  double wall_seconds = 0.0;
};

Played aplay(const VirtualCard& card, CardDevice device) {
  ProgramRun run;
  run.args = {"-q", sine_file(card).string()};
  run.environment = card.environment(device);
  run.time_limit = std::chrono::seconds(60);
  const ProgramResult result = run_program(find_program("aplay")->string(), run);
  return Played{result, result.seconds};
}

std::unique_ptr<VirtualCard> start_card() {
  if (!find_program("aplay")) return nullptr;
  auto card = VirtualCard::start();
  if (!card) {
    EXPECT_TRUE(card.error().starts_with("jackd is not installed")) << card.error();
    return nullptr;
  }
  return std::move(*card);
}

TEST(VirtualCard, PlaysAtTheRealRateAndRecordsWhatIsPlayed) {
  auto card = start_card();
  if (!card) GTEST_SKIP() << "jackd or aplay is not installed";

  struct Case {
    CardDevice device;
    std::uint16_t recorded_bits;
    bool recorded_float;
  };
  for (const Case c : {Case{CardDevice::Any, 32, true}, Case{CardDevice::Int16, 16, false}}) {
    const Played played = aplay(*card, c.device);
    ASSERT_EQ(played.result.status, 0) << played.result.err;
    // Paced by the server's clock: a device without one would return at once.
    EXPECT_GT(played.wall_seconds, 0.6 * kSeconds);

    const auto wav = card->read_recording();
    ASSERT_TRUE(wav.has_value()) << wav.error();
    EXPECT_EQ(wav->sample_rate, 48000u);
    EXPECT_EQ(wav->channels, 2u);
    EXPECT_EQ(wav->bits, c.recorded_bits);
    EXPECT_EQ(wav->is_float, c.recorded_float);
    EXPECT_GE(wav->seconds(), 0.99 * kSeconds);
    const std::vector<float> left = wav->channel(0);
    const Peak peak = Spectrum::of(left, 48000.0).strongest(100.0, 2000.0);
    EXPECT_NEAR(cents_between(peak.hz, 440.0), 0.0, 5.0);
    EXPECT_NEAR(rms_dbfs(left), 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.5);
  }
}

TEST(VirtualCard, TheFloatDeviceRefusesOtherFormats) {
  auto card = start_card();
  if (!card) GTEST_SKIP() << "jackd or aplay is not installed";
  const Played played = aplay(*card, CardDevice::Float32);
  EXPECT_NE(played.result.status, 0);
}

TEST(VirtualCard, AKilledServerTakesTheCardAwayAndARestartBringsItBack) {
  auto card = start_card();
  if (!card) GTEST_SKIP() << "jackd or aplay is not installed";
  card->kill();
  EXPECT_FALSE(card->running());
  EXPECT_NE(aplay(*card, CardDevice::Any).result.status, 0);

  const auto restarted = card->restart();
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  const Played played = aplay(*card, CardDevice::Any);
  EXPECT_EQ(played.result.status, 0) << played.result.err;
}

}  // namespace
}  // namespace velmora::test_support
