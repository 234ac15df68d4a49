// The sound output over a fake output layer: start failures and their messages, the
// sample conversions, the callback's timing, and recovery: a stream error sets the failed
// flag, the next check rebuilds and replays the settings, a ring's worth per check.
#include "audio/stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio/audio_session.hpp"
#include "support/fake_output.hpp"
#include "support/spectrum.hpp"

namespace velmora::audio {
namespace {

using output::LayerError;
using output::SampleFormat;
using test_support::FakeOutput;
using test_support::FakeStream;

// A clock the test moves by hand.
struct ManualClock {
  // A default time_point starts at the clock's epoch, and each test moves it on from there.
  std::chrono::steady_clock::time_point now{};
  void advance(std::chrono::milliseconds by) { now += by; }
};

struct Rig {
  FakeOutput output;
  ManualClock clock;

  // The default asks for kDefaultPeriodFrames. Passing std::nullopt asks for no period, so the
  // device keeps its own buffer.
  SessionOptions options(std::optional<std::uint32_t> period = kDefaultPeriodFrames) {
    SessionOptions o;
    o.output = OutputRequest{&output, period};
    // The lambda captures this, so the session reads this Rig's clock and the Rig must outlive the
    // session.
    o.now = [this] { return clock.now; };
    o.announce = false;
    return o;
  }

  // Starts with default tuning and decays and one voice core unless a test passes more. Every
  // failure path in the tests below surfaces through the returned AudioError.
  std::expected<AudioSession, AudioError> start(VoiceCores cores = VoiceCores::clamped(1, 1)) {
    return AudioSession::start_with_decays(params::Tuning{}, params::DecayTable{}, cores, options());
  }
};

// Sounding output of a few periods.
double level_after(FakeStream& stream, std::size_t periods) { return test_support::rms_dbfs(stream.run(periods)); }

// Two settings for each of the 222 strings: 444 settings.
void set_every_string(AudioSession& session) {
  for (std::uint8_t midi = kLowestMidi; midi <= kHighestMidi; ++midi) {
    for (std::uint8_t s = 0; s < string_count_for_midi(midi); ++s) {
      session.set_string_detune(midi, s, 0.5f);
      session.set_string_sustain(midi, s, 1.0f);
    }
  }
}

// Failing a stream prints "audio stream error: ..." to stderr. Capturing and discarding that text
// keeps the test output quiet.
void fail_stream(FakeOutput& output) {
  testing::internal::CaptureStderr();
  output.latest()->fail("lost");
  testing::internal::GetCapturedStderr();
}

// ---- Starting -----------------------------------------------------------------------

TEST(AudioStart, EachFailureGivesItsMessage) {
  // arrange alters the fake output before start. message must match the error text exactly.
  struct Case {
    const char* what;
    void (*arrange)(FakeOutput&);
    const char* message;
  };
  const Case cases[] = {
      {"no device", [](FakeOutput& o) { o.has_device = false; }, "no output audio device is available"},
      {"unreadable configuration",
       [](FakeOutput& o) { o.config = std::unexpected(LayerError{"cannot open \"default\": No such device"}); },
       "could not read the default output configuration: cannot open \"default\": No such device"},
      {"0 Hz",
       [](FakeOutput& o) {
         // A 0 Hz rate in an otherwise valid F32 configuration is rejected as an unusable sample
         // rate.
         o.config = output::DeviceConfig{2, 0, SampleFormat::F32};
       },
       "device sample rate 0 Hz is not usable"},
      {"24-bit",
       [](FakeOutput& o) {
         // I24 and F64 are refused. The callback test below plays F32, I16 and U16.
         o.config = output::DeviceConfig{2, 48000, SampleFormat::I24};
       },
       "unsupported output sample format: I24"},
      {"64-bit float",
       [](FakeOutput& o) {
         o.config = output::DeviceConfig{2, 48000, SampleFormat::F64};
       },
       "unsupported output sample format: F64"},
      {"build", [](FakeOutput& o) { o.build_error = LayerError{"the device does not take 2 channels"}; },
       "could not build the output stream: the device does not take 2 channels"},
      {"play", [](FakeOutput& o) { o.play_error = LayerError{"cannot start the sound thread"}; },
       "could not start the output stream: cannot start the sound thread"},
  };
  // A new Rig for each case keeps one case's changes to the fake from reaching the next.
  for (const Case& c : cases) {
    Rig rig;
    c.arrange(rig.output);
    const auto session = rig.start();
    ASSERT_FALSE(session.has_value()) << c.what;
    EXPECT_EQ(session.error().message(), c.message) << c.what;
  }
}

TEST(AudioStart, ErrorsFromTheLayerKeepItsTextAsTheirSource) {
  // source_message gives the layer's own text for errors that wrap a LayerError. An
  // InvalidSampleRate has none, and its message keeps the fractional rate.
  const AudioError build{AudioError::BuildStream{LayerError{"busy"}}};
  EXPECT_EQ(build.source_message(), "busy");
  const AudioError rate{AudioError::InvalidSampleRate{44100.5f}};
  EXPECT_EQ(rate.message(), "device sample rate 44100.5 Hz is not usable");
  EXPECT_EQ(rate.source_message(), std::nullopt);
}

TEST(AudioStart, AsksForShortPeriodsAndReportsTheResultingLatency) {
  Rig rig;
  const auto session = rig.start();
  ASSERT_TRUE(session.has_value()) << session.error().message();
  const FakeStream* stream = rig.output.latest();
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream->playing());
  // With the default request the fake reports 128-frame periods and 3 periods at 48000 Hz stereo.
  // The described 8.0 ms is 3 × 128 = 384 frames / 48000 Hz.
  EXPECT_EQ(stream->config().period_frames, std::optional<std::uint32_t>(128));
  EXPECT_EQ(stream->config().periods, 3u);
  EXPECT_EQ(stream->config().channels, 2u);
  EXPECT_EQ(stream->config().sample_rate, 48000u);
  EXPECT_EQ(session->sample_rate(), 48000.0f);
  EXPECT_EQ(session->describe(), "audio: 48000 Hz, 128-frame periods, 8.0 ms output latency, device fake card");
}

TEST(AudioStart, WithoutAPeriodTheDeviceKeepsItsDefaultBuffer) {
  Rig rig;
  rig.output.config = output::DeviceConfig{2, 44100, SampleFormat::F32};
  const auto session = AudioSession::start_with_decays(params::Tuning{}, params::DecayTable{},
                                                       VoiceCores::clamped(1, 1), rig.options(std::nullopt));
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(rig.output.latest()->config().period_frames, std::nullopt);
  // With no period requested the description reports 1024-frame periods. The 92.9 ms matches 4096
  // frames at 44100 Hz.
  EXPECT_EQ(session->describe(), "audio: 44100 Hz, 1024-frame periods, 92.9 ms output latency, device fake card");
}

// ---- The callback -------------------------------------------------------------------

TEST(SampleConversion, SixteenBitSamplesAreScaledClampedAndTruncated) {
  struct Case {
    float x;
    std::int16_t s16;
    std::uint16_t u16;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Signed output is x × 32768, clamped to [-32768, 32767] and truncated toward zero, so
  // ±1.9/32768 gives ±1. Unsigned output is the signed value plus 0x8000, for example 16384 +
  // 32768 = 0xC000. NaN maps to 0 and 0x8000.
  for (const Case c :
       {Case{0.0f, 0, 0x8000}, Case{0.5f, 16384, 0xC000}, Case{-0.5f, -16384, 0x4000}, Case{1.0f, 32767, 0xFFFF},
        Case{2.0f, 32767, 0xFFFF}, Case{-1.0f, -32768, 0x0000}, Case{-7.0f, -32768, 0x0000},
        Case{1.9f / 32768.0f, 1, 0x8001}, Case{-1.9f / 32768.0f, -1, 0x7FFF}, Case{nan, 0, 0x8000}}) {
    EXPECT_EQ(stream::write_sample<std::int16_t>(c.x), c.s16) << c.x;
    EXPECT_EQ(stream::write_sample<std::uint16_t>(c.x), c.u16) << c.x;
    // NaN never equals itself, so the float case expects a pass-through only for numbers.
    EXPECT_EQ(stream::write_sample<float>(c.x) == c.x, !std::isnan(c.x));
  }
}

TEST(AudioCallback, PlaysANoteSentThroughTheRingInEverySampleFormat) {
  // For each format the test checks near-silence before any note, then a note reaching the output
  // through the command ring.
  for (const SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
    Rig rig;
    rig.output.config = output::DeviceConfig{2, 48000, format};
    auto session = rig.start();
    ASSERT_TRUE(session.has_value());
    FakeStream* stream = rig.output.latest();
    EXPECT_EQ(stream->format(), format);
    const std::vector<float> before = stream->run(10);
    EXPECT_LT(test_support::peak(before), 1e-3) << output::debug_name(format);

    session->note_on(69, 0.8f);
    std::vector<float> left;
    // 375 periods of 128 frames is 48000 frames at 48000 Hz.
    const std::vector<float> played = stream->run(375);  // one second
    // Output is interleaved stereo, so even indices are the left channel.
    for (std::size_t i = 0; i < played.size(); i += 2) left.push_back(played[i]);
    const auto peak = test_support::Spectrum::of(left, 48000.0).strongest(300.0, 600.0);
    // MIDI 69 must peak within 10 cents of 440 Hz.
    EXPECT_NEAR(test_support::cents_between(peak.hz, 440.0), 0.0, 10.0) << output::debug_name(format);
    EXPECT_GT(test_support::rms_dbfs(left), -40.0) << output::debug_name(format);

    const TimingReport report = session->timing_report();
    // 10 silent periods plus 375 gives 385, one callback per period.
    EXPECT_EQ(report.callback_count, 385u);
  }
}

TEST(AudioCallback, AnUnderrunCountsAsALateCallbackUnlessTheCallbackBeforeWasLate) {
  // At a rate of a billion frames per second every buffer lasts nanoseconds, so every
  // callback is late.
  Engine engine = Engine::built(48000.0f, params::Tuning{}, std::nullopt, params::DecayTable{}, 1);
  auto ends = make_command_ring();
  auto timer = std::make_shared<CallbackTimer>();
  // At 1,000,000,000 frames per second the 256-sample, two-channel buffer lasts 128 ns, so the run
  // is always late.
  AudioCallback callback(std::move(engine), std::move(ends.consumer), timer, 2, 1'000'000'000);
  callback.note_underrun();  // nothing ran before: one late
  EXPECT_EQ(timer->report().late_callbacks, 0u);  // no callback recorded yet: the report is empty
  std::vector<float> buffer(256);
  callback.run(std::span<float>(buffer));  // late
  // The run counts as late, and the underrun noted before it now shows too, giving 2.
  EXPECT_EQ(timer->report().late_callbacks, 2u);
  callback.note_underrun();  // the late callback ran the device dry: not counted again
  EXPECT_EQ(timer->report().late_callbacks, 2u);
  callback.note_underrun();  // a second underrun in a row is
  EXPECT_EQ(timer->report().late_callbacks, 3u);
}

TEST(AudioCallback, BufferDurationFollowsFramesNotSamples) {
  Engine engine = Engine::built(48000.0f, params::Tuning{}, std::nullopt, params::DecayTable{}, 1);
  auto ends = make_command_ring();
  const AudioCallback callback(std::move(engine), std::move(ends.consumer), std::make_shared<CallbackTimer>(), 2,
                               48000);
  // The argument is a sample count: 256 samples over 2 channels is 128 frames, and 128 / 48000 s
  // truncates to 2666666 ns. 96000 samples is 48000 frames, one second.
  EXPECT_EQ(callback.buffer_duration(256), std::chrono::nanoseconds(2666666));
  EXPECT_EQ(callback.buffer_duration(96000), std::chrono::seconds(1));
}

// ---- Recovery -----------------------------------------------------------------------

TEST(AudioRecovery, AHealthyStreamIsLeftAlone) {
  Rig rig;
  auto session = rig.start();
  ASSERT_TRUE(session.has_value());
  // Five checks 500 ms apart pass the one-second device check twice, yet an unchanged device and a
  // working stream cause no rebuild, so built stays 1.
  for (int tick = 0; tick < 5; ++tick) {
    rig.clock.advance(std::chrono::milliseconds(500));
    const auto recovery = session->recover_if_needed();
    ASSERT_TRUE(recovery.has_value());
    EXPECT_EQ(*recovery, Recovery{Recovery::Healthy{}});
  }
  EXPECT_EQ(rig.output.built(), 1u);
}

TEST(AudioRecovery, AStreamErrorIsPrintedSetsTheFlagAndTheNextCheckRebuilds) {
  Rig rig;
  auto session = rig.start();
  ASSERT_TRUE(session.has_value());
  testing::internal::CaptureStderr();
  rig.output.latest()->fail("the device was unplugged");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio stream error: the device was unplugged\n");

  // The rebuild reads the configuration again, so the new 44100 Hz I16 settings take effect and
  // sample_rate follows.
  rig.output.config = output::DeviceConfig{2, 44100, SampleFormat::I16};
  const auto recovery = session->recover_if_needed();
  ASSERT_TRUE(recovery.has_value());
  EXPECT_EQ(*recovery, Recovery{Recovery::Rebuilt{44100.0f}});
  EXPECT_EQ(session->sample_rate(), 44100.0f);
  EXPECT_EQ(rig.output.alive(), 1u);
  EXPECT_EQ(rig.output.built(), 2u);
  // The failed stream was closed before the new one was opened.
  EXPECT_EQ(rig.output.most_alive(), 1u);
  // Once rebuilt, the failed flag is cleared and the next check does nothing.
  EXPECT_EQ(*session->recover_if_needed(), Recovery{Recovery::Healthy{}});
}

TEST(AudioRecovery, WhileNoDeviceOpensEveryCheckTriesAgain) {
  Rig rig;
  auto session = rig.start();
  ASSERT_TRUE(session.has_value());
  fail_stream(rig.output);
  rig.output.has_device = false;
  // Each check while the device is missing returns the start error and leaves the session without
  // a stream. Recovery is retried on every call.
  for (int tick = 0; tick < 3; ++tick) {
    const auto recovery = session->recover_if_needed();
    ASSERT_FALSE(recovery.has_value());
    EXPECT_EQ(recovery.error().message(), "no output audio device is available");
  }
  EXPECT_FALSE(session->has_stream());
  rig.output.has_device = true;
  // When the device returns, the next check rebuilds at the fake's 48000 Hz.
  EXPECT_EQ(*session->recover_if_needed(), Recovery{Recovery::Rebuilt{48000.0f}});
  EXPECT_TRUE(session->has_stream());
}

TEST(AudioRecovery, ANewDefaultDeviceIsNoticedAtMostOnceASecond) {
  Rig rig;
  auto session = rig.start();
  ASSERT_TRUE(session.has_value());
  rig.output.name = "usb headphones";
  rig.clock.advance(std::chrono::milliseconds(999));
  // At 999 ms the name change goes unseen. One more millisecond reaches the one-second mark and
  // triggers a rebuild.
  EXPECT_EQ(*session->recover_if_needed(), Recovery{Recovery::Healthy{}});
  rig.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(*session->recover_if_needed(), Recovery{Recovery::Rebuilt{48000.0f}});
  EXPECT_EQ(session->device_name(), std::optional<std::string>("usb headphones"));
  // A device that merely changed played on until its replacement started.
  EXPECT_EQ(rig.output.most_alive(), 2u);
  EXPECT_EQ(rig.output.alive(), 1u);

  // A missing name compares unequal to the previous name, so this also counts as a change.
  rig.output.name = std::nullopt;  // a device without a name differs too
  rig.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(*session->recover_if_needed(), Recovery{Recovery::Rebuilt{48000.0f}});
}

TEST(AudioRecovery, ReplaysEverySettingInLastSentOrderARingsWorthPerCheck) {
  Rig rig;
  auto session = rig.start();
  ASSERT_TRUE(session.has_value());
  set_every_string(*session);
  session->set_master_gain(0.0f);  // sent last: replayed last
  session->set_master_gain(0.0f);  // the same setting twice is replayed once
  // 444 string settings plus one master gain entry gives 445, the repeated gain adding no entry.
  ASSERT_EQ(session->settings().latest().size(), 445u);

  fail_stream(rig.output);
  ASSERT_EQ(*session->recover_if_needed(), Recovery{Recovery::Rebuilt{48000.0f}});
  // The rebuild fills the ring with 256 commands and keeps the other 189 waiting.
  EXPECT_EQ(session->replay_waiting(), 445u - 256u);
  FakeStream& stream = *rig.output.latest();

  session->note_on(60, 0.9f);  // the ring is full: dropped
  EXPECT_EQ(*session->recover_if_needed(), Recovery{Recovery::Healthy{}});
  // The callback has not run since the rebuild, so there is no room to send more.
  EXPECT_EQ(session->replay_waiting(), 189u);  // no room yet
  stream.run(2);                               // 128 applied
  EXPECT_EQ(*session->recover_if_needed(), Recovery{Recovery::Healthy{}});
  // The check sends as many waiting commands as the ring has room for: 189 − 128 = 61.
  EXPECT_EQ(session->replay_waiting(), 61u);
  stream.run(2);
  session->recover_if_needed();
  EXPECT_EQ(session->replay_waiting(), 0u);
  stream.run(8);
  session->note_on(60, 0.9f);
  // The zero master gain was replayed last, so the note stays below −200 dBFS.
  EXPECT_LT(level_after(stream, 100), -200.0);  // silenced by the replayed master gain
}

TEST(AudioRecovery, ASettingSentDuringReplayIsNotUndoneByTheOlderValue) {
  Rig rig;
  auto session = rig.start();
  ASSERT_TRUE(session.has_value());
  set_every_string(*session);
  session->set_master_gain(0.0f);  // sent last: still waiting after the first check
  fail_stream(rig.output);
  ASSERT_TRUE(session->recover_if_needed().has_value());
  const std::size_t waiting = session->replay_waiting();
  ASSERT_EQ(waiting, 189u);

  FakeStream& stream = *rig.output.latest();
  stream.run(2);  // room in the ring
  // After two periods there is room in the ring, and set_master_gain returns true. Sending it also
  // removes the older gain still waiting, so one fewer setting waits.
  EXPECT_TRUE(session->set_master_gain(0.5f));
  EXPECT_EQ(session->replay_waiting(), waiting - 1);
  while (session->replay_waiting() > 0) {
    stream.run(4);
    ASSERT_TRUE(session->recover_if_needed().has_value());
  }
  stream.run(8);
  session->note_on(60, 0.9f);
  // The older silent gain, still waiting when the new one was sent, never arrived after it.
  EXPECT_GT(level_after(stream, 100), -60.0);
  EXPECT_EQ(session->settings().replay().back(), Command{Command::SetMasterGain{0.5f}});
}

TEST(AudioRecovery, QueuedSettingsAreNeverDroppedAndReachTheEngineInTheOrderSent) {
  Rig rig;
  auto session = rig.start();
  ASSERT_TRUE(session.has_value());
  // 445 settings, more than the ring holds: the last one silences the piano.
  for (std::uint8_t midi = kLowestMidi; midi <= kHighestMidi; ++midi) {
    for (std::uint8_t s = 0; s < string_count_for_midi(midi); ++s) {
      // send_queued holds commands the ring cannot take and keeps them in sending order, so none
      // is lost when the ring fills.
      session->send_queued(Command{Command::SetStringDetune{midi, s, 0.5f}});
      session->send_queued(Command{Command::SetStringSustain{midi, s, 1.0f}});
    }
  }
  session->send_queued(Command{Command::SetMasterGain{0.0f}});
  // commands_sent counts all 445, including those still waiting.
  EXPECT_EQ(session->commands_sent(), 445u);
  EXPECT_EQ(session->replay_waiting(), 445u - 256u);
  EXPECT_EQ(session->settings().latest().size(), 445u);

  FakeStream& stream = *rig.output.latest();
  while (session->replay_waiting() > 0) {
    stream.run(4);
    // Draining the queue goes through recover_if_needed even on a healthy stream.
    ASSERT_EQ(*session->recover_if_needed(), Recovery{Recovery::Healthy{}});
  }
  stream.run(8);
  session->note_on(60, 0.9f);
  EXPECT_LT(level_after(stream, 100), -200.0);  // the last setting arrived
}

TEST(AudioRecovery, AFailedRebuildChangesNothingAndTheNextCheckTriesAgain) {
  Rig rig;
  auto session = rig.start();
  ASSERT_TRUE(session.has_value());
  session->set_room_mix(0.4f);
  fail_stream(rig.output);
  rig.output.build_error = LayerError{"busy"};
  const auto failed = session->recover_if_needed();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "could not build the output stream: busy");
  // A failed rebuild queues nothing for replay. The next check tries again and the log still holds
  // the room mix.
  EXPECT_EQ(session->replay_waiting(), 0u);
  rig.output.build_error.reset();
  EXPECT_EQ(*session->recover_if_needed(), Recovery{Recovery::Rebuilt{48000.0f}});
  EXPECT_EQ(session->settings().latest().size(), 1u);
}

TEST(AudioRecovery, TheTimerSurvivesARebuild) {
  Rig rig;
  auto session = rig.start(VoiceCores::clamped(2, 2));
  ASSERT_TRUE(session.has_value());
  rig.output.latest()->run(10);
  fail_stream(rig.output);
  ASSERT_TRUE(session->recover_if_needed().has_value());
  rig.output.latest()->run(5);
  // The callback count runs on across the rebuild, 10 + 5 = 15, so the new stream reports to the
  // same timer. The voice core count is also kept.
  EXPECT_EQ(session->timing_report().callback_count, 15u);
  EXPECT_EQ(session->voice_cores().count(), 2u);
}

}  // namespace
}  // namespace velmora::audio
