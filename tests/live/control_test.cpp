// One tick of the live control loop over a fake sound output and a fake MIDI layer:
// what reaches the engine, what the pages are told, the per-tick limits, and the sound
// output's messages while a device fails and returns.
#include "live/control.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "audio/audio_session.hpp"
#include "live/health.hpp"
#include "live/studio_commands.hpp"
#include "support/fake_midi.hpp"
#include "support/fake_output.hpp"

namespace velmora::live {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test_support::FakeMidi;
using test_support::FakeOutput;

// Stands in for the pages and records every played edit the control loop announces, in order.
struct RecordingPages final : Pages {
  std::vector<PlayedEdit> edits;
  void announce_played(const PlayedEdit& edit) override { edits.push_back(edit); }
};

struct Rig {
  FakeOutput output;
  FakeMidi midi;
  Clock::time_point now{};
  std::optional<audio::AudioSession> session;
  std::optional<Sender<StudioCommand>> sender;
  std::shared_ptr<RecordingPages> pages = std::make_shared<RecordingPages>();
  std::optional<LiveControl> control;

  // Builds a session on the fake output with a single voice core, plus a studio-command channel
  // and a control loop watching the fake MIDI layer.
  explicit Rig(bool with_pages = true) {
    audio::SessionOptions options;
    options.output = audio::OutputRequest{&output, audio::kDefaultPeriodFrames};
    // The session reads the rig's own clock, so every `tick` advance is also the time the session
    // sees.
    options.now = [this] { return now; };
    options.announce = false;
    auto started = audio::AudioSession::start_with_decays(params::Tuning{}, params::DecayTable{},
                                                          audio::VoiceCores::clamped(1, 1), options);
    session.emplace(std::move(*started));
    auto channel = make_channel<StudioCommand>();
    sender.emplace(std::move(channel.sender));
    // Without pages the loop gets nullptr, while `pages` still exists, so a test can check that it
    // stayed empty.
    control.emplace(MidiLink::watching(std::nullopt, std::nullopt, now, &midi), std::move(channel.receiver),
                    with_pages ? pages : nullptr);
  }

  // One tick 50 ms after the last; returns the commands it sent.
  std::uint64_t tick() {
    // The return is the difference in the session's sent-command counter across one tick.
    const std::uint64_t before = session->commands_sent();
    control->tick(*session, now);
    now += milliseconds(50);
    return session->commands_sent() - before;
  }
};

TEST(LiveControl, AppliesAtMost256MidiEventsPerTickAndTellsThePages) {
  Rig rig;
  rig.midi.ports = {"keys"};
  // The first tick connects to the port and prints on stdout; stderr is captured only so it is
  // discarded.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.tick(), 0u);  // connects
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MIDI controller connected: keys\r\n");
  // 300 events between two ticks: 150 notes on and 150 notes off (a full MIDI ring
  // would drop beyond 256, so they arrive over two callbacks' worth).
  for (int i = 0; i < 150; ++i) rig.midi.play({0x90, static_cast<std::uint8_t>(21 + i % 88), 90});
  // All 150 note-ons fit under the cap, so each becomes one engine command.
  EXPECT_EQ(rig.tick(), 150u);
  for (int i = 0; i < 150; ++i) rig.midi.play({0x80, static_cast<std::uint8_t>(21 + i % 88), 0});
  for (int i = 0; i < 106; ++i) rig.midi.play({0xB0, 64, static_cast<std::uint8_t>(i)});
  // 150 note-offs plus 106 sustain-pedal moves make exactly 256, the per-tick cap.
  EXPECT_EQ(rig.tick(), 256u);
  rig.midi.play({0xB0, 7, 100});  // a controller without a command
  // A controller with no command reaches neither the engine nor the pages.
  EXPECT_EQ(rig.tick(), 0u);
  // Each applied event told the pages once: 150 from the first tick and 256 from the second, none
  // from the last.
  ASSERT_EQ(rig.pages->edits.size(), 150u + 256u);
  // Velocity 90 is scaled as the float 90/127 and widened to double.
  EXPECT_EQ(rig.pages->edits.front(), (PlayedEdit{PlayedEdit::NoteOn{21, static_cast<double>(90.0f / 127.0f)}}));
  // The last pedal value is 105, which reads as pressed.
  EXPECT_EQ(rig.pages->edits.back(), (PlayedEdit{PlayedEdit::SustainPedal{true}}));  // 105/127
}

TEST(LiveControl, EventsBeyond256WaitForTheNextTick) {
  Rig rig;
  rig.midi.ports = {"keys"};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  rig.tick();
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  // The MIDI ring holds 256: the 300 arrive as 256 before the tick and 44 after it.
  for (int i = 0; i < 256; ++i) rig.midi.play({0x90, 60, 100});
  // Exactly 256 are applied in this tick, and the 44 that arrive afterwards go to the next one.
  EXPECT_EQ(rig.tick(), 256u);
  for (int i = 0; i < 44; ++i) rig.midi.play({0x80, 60, 0});
  EXPECT_EQ(rig.tick(), 44u);
  // Once the backlog is used up, a tick sends nothing.
  EXPECT_EQ(rig.tick(), 0u);
}

TEST(LiveControl, WithoutPagesANoteStillReachesTheEngine) {
  Rig rig(false);
  rig.midi.ports = {"keys"};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  rig.tick();
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  rig.midi.play({0x90, 60, 100});
  EXPECT_EQ(rig.tick(), 1u);
  EXPECT_TRUE(rig.pages->edits.empty());
}

TEST(LiveControl, AppliesAtMost256StudioCommandsPerTickUnclamped) {
  Rig rig;
  testing::internal::CaptureStdout();
  std::vector<StudioCommand> commands;
  for (int i = 0; i < 299; ++i) commands.push_back(StudioCommand::SetRoomSize{1.0f + 0.001f * i});
  commands.push_back(StudioCommand::SetRoomMix{7.5f});  // beyond the engine's range
  rig.sender->send(commands);
  // 300 commands at 256 per tick: 256 now, 44 next, then none.
  EXPECT_EQ(rig.tick(), 256u);
  EXPECT_EQ(rig.tick(), 44u);
  EXPECT_EQ(rig.tick(), 0u);
  testing::internal::GetCapturedStdout();
  const auto replay = rig.session->settings().replay();
  ASSERT_FALSE(replay.empty());
  // The last replayed command keeps 7.5 as sent, so values outside the engine's range are passed
  // through as they are.
  EXPECT_EQ(replay.back(), audio::Command{audio::Command::SetRoomMix{7.5f}});
  // The channel's sender gone: the loop goes on.
  rig.sender.reset();
  EXPECT_EQ(rig.tick(), 0u);
}

TEST(LiveControl, EveryStudioCommandBecomesTheEngineCommandOfTheSameName) {
  Rig rig;
  const std::vector<StudioCommand> commands = {StudioCommand::SetRoomMix{0.3f}, StudioCommand::SetToneBand{3, -2.0f},
                                               StudioCommand::SetStringDetune{60, 1, 2.5f},
                                               StudioCommand::SetQuality{audio::Quality::Light}};
  studio_commands::apply_studio_commands(*rig.session, commands);
  std::vector<audio::Command> expected;
  for (const StudioCommand& c : commands) expected.push_back(to_engine_command(c));
  // The replay must equal each command's `to_engine_command` result, in the same order.
  EXPECT_EQ(rig.session->settings().replay(), expected);
}

TEST(LiveControl, AWholeInstrumentSentAtStartUpReachesTheEngineOverTheFirstTicks) {
  Rig rig;
  std::vector<StudioCommand> commands;
  // Four settings of the first string of every key: 352, more than the ring holds.
  for (std::uint8_t midi = 21; midi <= 108; ++midi) {
    commands.push_back(StudioCommand::SetStringDetune{midi, 0, 1.0f});
    commands.push_back(StudioCommand::SetStringSustain{midi, 0, 0.9f});
    commands.push_back(StudioCommand::SetStringInharmonicity{midi, 0, 0.5f});
    commands.push_back(StudioCommand::SetStringStrikePosition{midi, 0, 0.12f});
  }
  studio_commands::apply_studio_commands(*rig.session, commands);
  // All 352 commands (88 keys times 4) count as sent at once.
  EXPECT_EQ(rig.session->commands_sent(), commands.size());
  // Only 256 are taken immediately; the other 96 wait for replay.
  EXPECT_EQ(rig.session->replay_waiting(), commands.size() - 256);
  // Each round runs the latest fake stream and then ticks, for at most 20 rounds, until the
  // backlog is gone.
  for (int tick = 0; tick < 20 && rig.session->replay_waiting() > 0; ++tick) {
    rig.output.latest()->run(4);
    rig.tick();
  }
  EXPECT_EQ(rig.session->replay_waiting(), 0u);
}

TEST(LiveControl, ReportsAFailedDeviceAtEveryTickAndItsReturnOnce) {
  Rig rig;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  rig.tick();
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  // The stream reports a failure and no device remains, so the following ticks cannot reopen one.
  rig.output.latest()->fail("unplugged");
  rig.output.has_device = false;
  rig.tick();
  rig.tick();
  // The stream error is printed once, and the unavailable-device message once per tick.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "audio stream error: unplugged\n"
            "audio device unavailable, retrying: no output audio device is available\r\n"
            "audio device unavailable, retrying: no output audio device is available\r\n");
  rig.output.has_device = true;
  rig.output.config = audio::output::DeviceConfig{2, 44100, audio::output::SampleFormat::I16};
  testing::internal::CaptureStderr();
  rig.tick();
  rig.tick();
  // Across the two ticks after the device returns, only one message appears, and it names the new
  // rate.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio device changed; playing again at 44100 Hz\r\n");
  testing::internal::GetCapturedStdout();
}

TEST(Health, TheTimingSummaryNamesEveryFigure) {
  const audio::TimingReport report{100, 150, 450, 1200, 2345, 98765, 3, 7};
  // `clamped(4, 8)` is reported as 3 extra cores; the second report field does not appear in the
  // text.
  EXPECT_EQ(health::timing_summary(report, audio::VoiceCores::clamped(4, 8)),
            "callback timing (microseconds): p50=100 p99=450 p99.9=1200 max=2345 over 98765 callbacks; 3 ran "
            "longer than the buffer they filled (each is audible); 7 voice-blocks missed by a late core on 3 extra "
            "cores");
  // A default report prints every figure as zero, and `clamped(1, 1)` shows 0 extra cores.
  EXPECT_EQ(health::timing_summary(audio::TimingReport{}, audio::VoiceCores::clamped(1, 1)),
            "callback timing (microseconds): p50=0 p99=0 p99.9=0 max=0 over 0 callbacks; 0 ran longer than the "
            "buffer they filled (each is audible); 0 voice-blocks missed by a late core on 0 extra cores");
}

}  // namespace
}  // namespace velmora::live
