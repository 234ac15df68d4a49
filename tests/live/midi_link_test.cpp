// The MIDI link over a fake MIDI layer and a clock moved by hand, ticking every 50 ms:
// quiet attempts every 2 s, the hint once at 10 s, connecting and disconnecting, the hint
// again 10 s after a loss, and MIDI given up once when it cannot be used.
#include "live/midi_link.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/fake_midi.hpp"

namespace velmora::live {
namespace {

using test_support::FakeMidi;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The clock's epoch; every instant in these tests is an offset from it, so the link's two-second
// grid of attempts falls on 0 ms, 2000 ms, 4000 ms and so on.
const Clock::time_point kStart{};

// The text expected when the system lists no input port at all, with every line ending in a
// carriage return and line feed; the first test expects it at 10 s and again 10 s after a loss.
const std::string kChecklistHint =
    "no MIDI controller found yet: the system lists no MIDI input port at all.\r\n"
    "  - is the instrument powered on, with its cable connected?\r\n"
    "  - is its USB port set to send MIDI, rather than audio only?\r\n"
    "  - on macOS, does it show up in Audio MIDI Setup > MIDI Studio?\r\n"
    "`make midi-list` (or `velmora midi --list`) shows the ports the system sees. Still looking: it connects as "
    "soon as one appears.\r\n";

// Ticks every 50 ms from 0 to `end_ms`, running `at[ms]` before the tick of that instant;
// returns what was said, by the millisecond it was said at.
std::map<int, std::string> run(MidiLink& link, int end_ms, const std::map<int, std::function<void()>>& at = {}) {
  std::map<int, std::string> said;
  for (int ms = 0; ms <= end_ms; ms += 50) {
    // The action runs before the tick of its instant, but a change is only seen at the next
    // attempt: ports set at 13000 ms connect at 14000 ms, the next point on the 2 s grid.
    if (const auto action = at.find(ms); action != at.end()) action->second();
    // Capturing stdout around each tick keys each message by the tick that printed it; ticks that
    // print nothing leave no entry.
    testing::internal::CaptureStdout();
    link.listener(kStart + milliseconds(ms));
    const std::string out = testing::internal::GetCapturedStdout();
    if (!out.empty()) said[ms] = out;
  }
  return said;
}

TEST(MidiLinkTimeline, LooksQuietlyHintsOnceConnectsAndNoticesTheUnplugging) {
  FakeMidi midi;
  MidiLink link = MidiLink::watching(std::nullopt, std::nullopt, kStart, &midi);
  // The backend line goes to stderr, not stdout, so it is read apart from the per-tick messages.
  testing::internal::CaptureStderr();
  const auto said = run(
      link, 30000, {{13000, [&] { midi.ports = {"Stage Piano:MIDI 1 20:0"}; }}, {15000, [&] { midi.ports.clear(); }}});
  const std::string backend_line = testing::internal::GetCapturedStderr();

  // The ports are cleared at 15000 ms, and the loss is noticed at the 16000 ms check; the second
  // hint comes 10 s later, at 26000 ms.
  const std::map<int, std::string> expected = {
      {10000, kChecklistHint},
      {14000, "MIDI controller connected: Stage Piano:MIDI 1 20:0\r\n"},
      {16000, "MIDI controller 'Stage Piano:MIDI 1 20:0' disconnected; waiting for it to come back.\r\n"},
      {26000, kChecklistHint},
  };
  EXPECT_EQ(said, expected);
  EXPECT_EQ(backend_line, "MIDI input through the ALSA sequencer\r\n");
  // A connection attempt or a port check every 2 s, 0 s to 30 s (a check lists the ports
  // with a client of its own).
  EXPECT_EQ(midi.attempts, 16);
  EXPECT_TRUE(link.is_watching());
  EXPECT_FALSE(link.connected());
}

TEST(MidiLinkTimeline, AControllerPresentAtStartIsConnectedAtOnceAndNoHintFollows) {
  FakeMidi midi;
  midi.ports = {"keys"};
  MidiLink link = MidiLink::watching(std::nullopt, std::nullopt, kStart, &midi);
  testing::internal::CaptureStderr();
  const auto said = run(link, 20000);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, (std::map<int, std::string>{{0, "MIDI controller connected: keys\r\n"}}));
  // A connected link hands back a non-null input from its listener; the bytes played next are what
  // its poll returns.
  ASSERT_NE(link.listener(kStart + milliseconds(20050)), nullptr);
  midi.play({0x90, 60, 64});
  EXPECT_TRUE(link.listener(kStart + milliseconds(20100))->poll().has_value());
}

TEST(MidiLinkTimeline, WithAFilterTheHintNamesThePortsThatDidNotMatch) {
  FakeMidi midi;
  midi.ports = {"Midi Through:Port-0 14:0"};
  MidiLink link = MidiLink::watching(std::nullopt, std::string("piano"), kStart, &midi);
  testing::internal::CaptureStderr();
  // The filter "piano" matches "Digital PIANO 20:0", so it ignores case, unlike port_is_present
  // below; the port added at 11000 ms connects at the 12000 ms attempt.
  const auto said = run(link, 12000, {{11000, [&] { midi.ports.push_back("Digital PIANO 20:0"); }}});
  const std::map<int, std::string> expected = {
      {10000,
       "no MIDI controller found yet: no MIDI input port name contains \"piano\"; available ports: [\"Midi "
       "Through:Port-0 14:0\"].\r\n`make midi-list` (or `velmora midi --list`) shows the ports the system sees. "
       "Still looking: it connects as soon as one appears.\r\n"},
      {12000, "MIDI controller connected: Digital PIANO 20:0\r\n"},
  };
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, expected);
}

TEST(MidiLinkTimeline, MidiThatCannotBeUsedIsReportedOnceAndNeverTriedAgain) {
  FakeMidi midi;
  midi.init_error = midi::kBackendInitText;
  MidiLink link = MidiLink::watching(std::nullopt, std::nullopt, kStart, &midi);
  // Even with the error gone and a port present from 5000 ms, the link stays silent: after its one
  // failed attempt it stops watching.
  const auto said = run(link, 20000, {{5000, [&] {
                                         midi.init_error.clear();
                                         midi.ports = {"keys"};
                                       }}});
  EXPECT_EQ(said, (std::map<int, std::string>{
                      {0,
                       "MIDI is unavailable (could not initialise the MIDI backend: MIDI support could not be "
                       "initialized); no longer looking for a controller.\r\n"}}));
  EXPECT_EQ(midi.attempts, 1);
  EXPECT_FALSE(link.is_watching());
}

TEST(MidiLinkTimeline, AFailedPortListingKeepsTheController) {
  FakeMidi midi;
  midi.ports = {"keys"};
  MidiLink link = MidiLink::watching(std::nullopt, std::nullopt, kStart, &midi);
  testing::internal::CaptureStderr();
  run(link, 0);
  testing::internal::GetCapturedStderr();
  midi.init_error = "the sequencer went away";
  // This second run replays instants 0 to 6000 ms; checks failing with a listing error neither
  // print anything nor drop the connection.
  const auto said = run(link, 6000);
  EXPECT_TRUE(said.empty());
  EXPECT_TRUE(link.connected());
}

TEST(MidiLinkText, LinesEndInCarriageReturnAndLineFeed) {
  // Each bare line feed becomes a carriage return and line feed, and text without one is left as
  // it is.
  EXPECT_EQ(midi_link::raw_mode_lines("a\nb\n"), "a\r\nb\r\n");
  EXPECT_EQ(midi_link::raw_mode_lines("plain"), "plain");
  testing::internal::CaptureStdout();
  // say also ends its output with a carriage return and line feed when the text has no final one.
  midi_link::say("one\ntwo");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\r\ntwo\r\n");
  EXPECT_TRUE(midi_link::port_is_present({"A", "b"}, "A"));
  // Port names match exactly, with case.
  EXPECT_FALSE(midi_link::port_is_present({"A", "b"}, "a"));
  // Equal instants count as due; a first instant one millisecond after the second does not.
  EXPECT_TRUE(midi_link::is_due(kStart, kStart));
  EXPECT_FALSE(midi_link::is_due(kStart + milliseconds(1), kStart));
}

}  // namespace
}  // namespace velmora::live
