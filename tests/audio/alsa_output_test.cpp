// The sound output through real ALSA, on the tests' virtual card (a JACK server with the
// dummy driver behind ALSA's WAV recorder): a note sent through the ring is heard at its
// pitch in 32-bit float and 16-bit devices, the periods are paced by the card's clock,
// nothing is allocated while playing, a missing server fails the start with its message,
// and a server that goes away mid-play fails the stream, which is rebuilt once the server
// is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/audio_session.hpp"
#include "support/allocation_probe.hpp"
#include "support/spectrum.hpp"
#include "support/virtual_card.hpp"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;
using test_support::CardDevice;
using test_support::VirtualCard;

SessionOptions quiet_options() {
  SessionOptions options;
  options.announce = false;
  return options;
}

std::expected<AudioSession, AudioError> open_session(VoiceCores cores = VoiceCores::clamped(1, 1)) {
  return AudioSession::start_with_decays(params::Tuning{}, params::DecayTable{}, cores, quiet_options());
}

// Starts a card and points this process at it; null (test skipped) without jackd.
std::unique_ptr<VirtualCard> card_for(CardDevice device) {
  auto card = VirtualCard::start();
  if (!card) {
    EXPECT_TRUE(card.error().starts_with("jackd is not installed")) << card.error();
    return nullptr;
  }
  (*card)->apply_environment(device);
  return std::move(*card);
}

// Calls `step` every 50 ms until it returns true or `limit` passes.
template <class Step>
bool within(std::chrono::milliseconds limit, Step&& step) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (step()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(AlsaOutput, PlaysANoteAtItsPitchAndPaceInFloatAndSixteenBitDevices) {
  struct Case {
    CardDevice device;
    std::uint16_t recorded_bits;
  };
  for (const Case c : {Case{CardDevice::Float32, 32}, Case{CardDevice::Int16, 16}}) {
    auto card = card_for(c.device);
    if (!card) GTEST_SKIP() << "jackd is not installed";
    double wall_seconds = 0.0;
    {
      auto session = open_session(VoiceCores::clamped(2, 2));
      ASSERT_TRUE(session.has_value()) << session.error().message();
      const auto started = std::chrono::steady_clock::now();
      EXPECT_EQ(session->describe(), "audio: 48000 Hz, 128-frame periods, 8.0 ms output latency, device default");
      std::this_thread::sleep_for(300ms);
      session->note_on(69, 0.8f);
      std::this_thread::sleep_for(2000ms);
      wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    const auto wav = card->read_recording();
    ASSERT_TRUE(wav.has_value()) << wav.error();
    EXPECT_EQ(wav->sample_rate, 48000u);
    EXPECT_EQ(wav->bits, c.recorded_bits);
    // Paced by the card: never more than the wall time (plus the buffer written ahead),
    // and not starved either, even on a loaded machine whose server falls behind.
    EXPECT_LT(wav->seconds(), wall_seconds + 0.05);
    EXPECT_GT(wav->seconds(), 0.3 * wall_seconds);

    // Half a second of the note, from just after its onset.
    const std::vector<float> left = wav->channel(0);
    const auto onset = std::find_if(left.begin(), left.end(), [](float x) { return std::abs(x) > 0.01f; });
    ASSERT_NE(onset, left.end());
    const std::size_t from = static_cast<std::size_t>(onset - left.begin()) + 2400;
    ASSERT_GT(left.size(), from + 24000);
    const std::span<const float> note(left.data() + from, 24000);
    const auto peak = test_support::Spectrum::of(note, 48000.0).strongest(300.0, 600.0);
    EXPECT_NEAR(test_support::cents_between(peak.hz, 440.0), 0.0, 10.0);
    EXPECT_GT(test_support::rms_dbfs(note), -40.0);
    EXPECT_LT(test_support::peak(note), 1.0);
  }
}

TEST(AlsaOutput, PlayingAllocatesNothing) {
  auto card = card_for(CardDevice::Float32);
  if (!card) GTEST_SKIP() << "jackd is not installed";
  auto session = open_session(VoiceCores::clamped(2, 2));
  ASSERT_TRUE(session.has_value()) << session.error().message();
  for (std::uint8_t midi : {48, 60, 64, 67}) session->note_on(midi, 0.7f);
  std::this_thread::sleep_for(500ms);  // warm-up: every path taken once
  const std::uint64_t callbacks = session->timing_report().callback_count;
  test_support::AllocationProbe probe;
  std::this_thread::sleep_for(500ms);
  const auto counts = probe.stop();
  EXPECT_GT(session->timing_report().callback_count, callbacks + 20);
  EXPECT_EQ(counts.news, 0u);
  EXPECT_EQ(counts.mallocs, 0u);
}

TEST(AlsaOutput, WithoutASoundServerTheStartFailsWithItsMessage) {
  auto card = card_for(CardDevice::Any);
  if (!card) GTEST_SKIP() << "jackd is not installed";
  card->stop();
  const auto session = open_session();
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().message(),
            "could not read the default output configuration: cannot open \"default\": No such file or directory");
}

TEST(AlsaOutput, AServerThatGoesAwayFailsTheStreamWhichIsRebuiltWhenItReturns) {
  auto card = card_for(CardDevice::Float32);
  if (!card) GTEST_SKIP() << "jackd is not installed";
  auto session = open_session();
  ASSERT_TRUE(session.has_value()) << session.error().message();
  session->set_master_gain(0.5f);
  std::this_thread::sleep_for(300ms);

  testing::internal::CaptureStderr();
  card->kill();
  // The stream notices within a second or so that the device takes no more sound.
  std::optional<AudioError> retry;
  EXPECT_TRUE(within(15s, [&] {
    const auto recovery = session->recover_if_needed();
    if (!recovery) retry = recovery.error();
    return !recovery.has_value();
  }));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("audio stream error: the device took no sound for a second\n"), std::string::npos) << printed;
  ASSERT_TRUE(retry.has_value());
  EXPECT_TRUE(retry->is<AudioError::DefaultConfig>()) << retry->message();
  EXPECT_FALSE(session->recover_if_needed().has_value());  // every check tries again

  const auto restarted = card->restart();
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  std::optional<Recovery> recovered;
  EXPECT_TRUE(within(15s, [&] {
    const auto recovery = session->recover_if_needed();
    if (recovery) recovered = *recovery;
    return recovery.has_value();
  }));
  EXPECT_EQ(recovered, (Recovery{Recovery::Rebuilt{48000.0f}}));
  const std::uint64_t callbacks = session->timing_report().callback_count;
  EXPECT_TRUE(within(10s, [&] { return session->timing_report().callback_count > callbacks + 50; }));
  EXPECT_EQ(session->settings().replay().size(), 1u);
}

}  // namespace
}  // namespace velmora::audio
