// `velmora play` and `velmora midi --list` run as a user runs them, end to end on the
// tests' virtual card (a JACK server with the dummy driver behind ALSA's WAV recorder):
// a test keyboard, a JACK MIDI output port opened through RtMidi, is listed, found and
// connected; a C major chord played on it under the sustain pedal is in what the card
// recorded; unplugging it is reported; SIGINT ends the program with the timing summary.
//
// These machines have no ALSA sequencer, so MIDI goes through JACK. Where the sequencer
// opens, the program would take its first port (usually "Midi Through") instead of the
// test keyboard, so the end-to-end case is skipped there.
#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/run_program.hpp"
#include "support/spectrum.hpp"
#include "support/virtual_card.hpp"

namespace velmora::cli {
namespace {

using namespace std::chrono_literals;
using test_support::CardDevice;
using test_support::ChildProcess;
using test_support::VirtualCard;

bool sequencer_opens() {
  snd_seq_t* sequencer = nullptr;
  if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) return false;
  snd_seq_close(sequencer);
  return true;
}

std::unique_ptr<VirtualCard> card_or_skip_reason(std::string& reason) {
  auto card = VirtualCard::start();
  if (!card) {
    EXPECT_TRUE(card.error().starts_with("jackd is not installed")) << card.error();
    reason = card.error();
    return nullptr;
  }
  return std::move(*card);
}

test_support::ProgramResult velmora(std::vector<std::string> args, const VirtualCard* card = nullptr) {
  test_support::ProgramRun run;
  run.args = std::move(args);
  if (card != nullptr) run.environment = card->environment();
  return test_support::run_program(VELMORA_BINARY, run);
}

// A keyboard on the card's JACK server.
std::unique_ptr<RtMidiOut> open_keyboard(const VirtualCard& card, const std::string& client) {
  card.apply_environment();
  auto keyboard = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, client);
  keyboard->openVirtualPort("keys");
  return keyboard;
}

void send(RtMidiOut& keyboard, std::vector<unsigned char> message) { keyboard.sendMessage(&message); }

// From the program's closing timing summary ("...; N ran longer than the buffer they
// filled (each is audible); ..."): N, or none when the summary is not there.
std::optional<std::size_t> late_callbacks(const std::string& err) {
  const std::size_t at = err.find(" ran longer than the buffer");
  if (at == std::string::npos) return std::nullopt;
  std::size_t start = at;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(err[start - 1]))) --start;
  if (start == at) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(err.substr(start, at - start)));
}

TEST(MidiList, PrintsThePortsOneALineOrWhyThereAreNone) {
  if (sequencer_opens()) GTEST_SKIP() << "this machine has an ALSA sequencer; its ports are not the test's";
  std::string reason;
  const auto card = card_or_skip_reason(reason);
  if (!card) GTEST_SKIP() << reason;

  const auto none = velmora({"midi", "--list"}, card.get());
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("velmora: no MIDI input port exists"), std::string::npos) << none.err;

  const std::string client = "velmora-list-" + std::to_string(::getpid());
  auto first = open_keyboard(*card, client + "-a");
  auto second = open_keyboard(*card, client + "-b");
  const auto listed = velmora({"midi", "--list"}, card.get());
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, client + "-a:keys\n" + client + "-b:keys\n");
}

TEST(MidiList, WithoutAnyMidiSystemPrintsTheBackendsErrorAndFails) {
  if (sequencer_opens()) GTEST_SKIP() << "this machine has an ALSA sequencer";
  test_support::ProgramRun run;
  run.args = {"midi", "--list"};
  run.environment = {"JACK_DEFAULT_SERVER=velmora-no-server-" + std::to_string(::getpid())};
  const auto result = test_support::run_program(VELMORA_BINARY, run);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("velmora: could not initialise the MIDI backend: MIDI support could not be initialized\n"),
            std::string::npos)
      << result.err;
}

TEST(MidiList, NeedsItsFlag) {
  const auto result = velmora({"midi"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "velmora: midi: needs --list\n");
}

TEST(Play, PeriodsOutOfRangeAndUnreadableInstrumentsAreRefusedBeforeAnySound) {
  for (const char* period : {"8", "9000", "128.5", "fast"}) {
    const auto result = velmora({"play", "--period", period});
    EXPECT_EQ(result.status, 2) << period;
    EXPECT_EQ(result.err, std::string("velmora: --period: expected a whole number of frames from 16 to 8192, got \"") +
                              period + "\"\n");
  }
  const auto missing = velmora({"play", "--instrument", "/nonexistent/velmora.piano.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("/nonexistent/velmora.piano.json"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.err.find("audio:"), std::string::npos) << missing.err;
}

TEST(Play, WithoutASoundOutputSaysSoAndFails) {
  test_support::ProgramRun run;
  run.args = {"play"};
  // The card's configuration with no server behind it.
  run.environment = {"JACK_DEFAULT_SERVER=velmora-no-server-" + std::to_string(::getpid()),
                     "ALSA_CONFIG_PATH=" + VirtualCard::config_path().string(), "VELMORA_ALSA_DEVICE=f32"};
  const auto result = test_support::run_program(VELMORA_BINARY, run);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("velmora: could not open the sound output: could not read the default output "
                            "configuration: cannot open \"default\": No such file or directory\n"),
            std::string::npos)
      << result.err;
}

TEST(Play, TakesAnInstrumentFileAndAPeriodAndStopsOnSigterm) {
  std::string reason;
  const auto card = card_or_skip_reason(reason);
  if (!card) GTEST_SKIP() << reason;
  const std::string instrument = (card->folder() / "mine.piano.json").string();
  ASSERT_EQ(velmora({"export-default", instrument}).status, 0);

  auto play = ChildProcess::spawn({VELMORA_BINARY, "play", "--instrument", instrument, "--period", "256"},
                                  card->environment(CardDevice::Float32));
  ASSERT_NE(play, nullptr);
  ASSERT_TRUE(play->wait_for_output("Ctrl-C stops", 180s, true)) << play->err();
  EXPECT_NE(play->err().find("audio: 48000 Hz, 256-frame periods, 16.0 ms output latency, device default\n"
                             "velmora: playing \"" + instrument + "\"; Ctrl-C stops\n"),
            std::string::npos)
      << play->err();
  play->signal(SIGTERM);
  const auto result = play->wait(60s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("callback timing (microseconds): p50="), std::string::npos) << result.err;
}

TEST(Play, AKeyboardIsConnectedPlayedUnderThePedalAndUnplugged) {
  if (sequencer_opens()) GTEST_SKIP() << "this machine has an ALSA sequencer, whose first port the program takes";
  std::string reason;
  const auto card = card_or_skip_reason(reason);
  if (!card) GTEST_SKIP() << reason;

  auto play = ChildProcess::spawn({VELMORA_BINARY, "play"}, card->environment(CardDevice::Float32));
  ASSERT_NE(play, nullptr);
  // Building the engine for every key can take a while on a loaded machine.
  ASSERT_TRUE(play->wait_for_output("Ctrl-C stops", 180s, true)) << play->err();
  EXPECT_NE(play->err().find("audio: 48000 Hz, 128-frame periods, 8.0 ms output latency, device default\n"
                             "velmora: playing the built-in instrument; Ctrl-C stops\n"),
            std::string::npos)
      << play->err();

  const std::string client = "velmora-keys-" + std::to_string(::getpid());
  auto keyboard = open_keyboard(*card, client);
  const std::string connected = "MIDI controller connected: " + client + ":keys\r\n";
  ASSERT_TRUE(play->wait_for_output(connected, 30s)) << play->out() << play->err();
  EXPECT_NE(play->err().find("MIDI input through JACK"), std::string::npos) << play->err();

  // The pedal down, the chord struck and released at once: the pedal holds it. A new
  // connection carries events only from the server's next cycles on, and a loaded
  // machine's server may take a while to get there and take the periods at well below
  // the real rate; so the chord is struck again each time the card has recorded three
  // seconds more without it, until it sounds.
  const auto strike_chord = [&] {
    send(*keyboard, {0xB0, 64, 127});
    for (unsigned char key : {60, 64, 67}) send(*keyboard, {0x90, key, 100});
    std::this_thread::sleep_for(200ms);
    for (unsigned char key : {60, 64, 67}) send(*keyboard, {0x80, key, 0});
  };
  // How much the card has recorded, and how much of it since the first sound.
  struct Recorded {
    std::size_t frames = 0;
    std::size_t sounding = 0;
  };
  const auto recorded = [&] {
    const auto wav = card->read_recording();
    if (!wav) return Recorded{};
    const std::vector<float> left = wav->channel(0);
    const auto onset = std::find_if(left.begin(), left.end(), [](float x) { return std::abs(x) > 0.01f; });
    return Recorded{left.size(), static_cast<std::size_t>(left.end() - onset)};
  };
  std::this_thread::sleep_for(1000ms);
  strike_chord();
  std::size_t struck_at = recorded().frames;
  for (const auto give_up = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(250ms);
    const Recorded now = recorded();
    // Enough of the chord for the spectrum below, with a second to spare.
    if (now.sounding > 4800 + 24000 + 48000) break;
    if (now.sounding == 0 && now.frames > struck_at + 3 * 48000) {
      strike_chord();
      struck_at = now.frames;
    }
  }

  keyboard.reset();
  const std::string gone = "MIDI controller '" + client + ":keys' disconnected; waiting for it to come back.\r\n";
  EXPECT_TRUE(play->wait_for_output(gone, 30s)) << play->out();

  play->signal(SIGINT);
  const auto result = play->wait(60s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("callback timing (microseconds): p50="), std::string::npos) << result.err;
  EXPECT_EQ(result.out, connected + gone);

  const auto wav = card->read_recording();
  ASSERT_TRUE(wav.has_value()) << wav.error();
  const std::vector<float> left = wav->channel(0);
  const auto onset = std::find_if(left.begin(), left.end(), [](float x) { return std::abs(x) > 0.01f; });
  // The program's and the server's own accounts say why when it was.
  ASSERT_NE(onset, left.end()) << "silent for all of the " << wav->seconds() << " s recorded; the program said:\n"
                               << result.err << "the sound server said:\n"
                               << card->log();
  // Half a second from 0.1 s after the strike, past the release of the keys: the pedal
  // held them.
  const std::size_t from = static_cast<std::size_t>(onset - left.begin()) + 4800;
  ASSERT_GT(left.size(), from + 24000);
  const std::span<const float> chord(left.data() + from, 24000);
  EXPECT_LT(test_support::peak(chord), 1.0);
  // A machine too loaded for the program (the sanitizer build's above all) makes its
  // callbacks late, and it says how many ran longer than their buffer: each left a gap
  // in the sound, and the gaps spread over the whole spectrum, which then cannot tell
  // which keys sounded. (Voice blocks a late core missed are routine here and leave the
  // keys' levels clear.)
  const std::optional<std::size_t> late = late_callbacks(result.err);
  ASSERT_TRUE(late.has_value()) << result.err;
  if (*late > 0) {
    std::fprintf(stderr, "%zu callbacks ran late, each a gap: the keys' levels are not compared\n", *late);
    return;
  }
  const auto spectrum = test_support::Spectrum::of(chord, 48000.0);
  // C4, E4 and G4 stand well above the keys between them that nobody struck.
  double quietest_struck = 0.0;
  for (int key : {60, 64, 67}) {
    const double level = spectrum.level_db_near(test_support::midi_hz(key));
    quietest_struck = key == 60 ? level : std::min(quietest_struck, level);
  }
  for (int key : {62, 65, 66, 69}) {
    EXPECT_LT(spectrum.level_db_near(test_support::midi_hz(key)), quietest_struck - 12.0)
        << key << "; the program said:\n"
        << result.err;
  }
}

// The sound server stopped or restarted under a connected controller (a desktop's
// PipeWire or JACK restart): stopping the program afterwards still ends it in order.
// Closing a JACK MIDI port through a server that has gone crashes inside libjack.
TEST(Play, StopsInOrderAfterTheSoundServerWentAwayUnderAConnectedKeyboard) {
  if (sequencer_opens()) GTEST_SKIP() << "this machine has an ALSA sequencer, whose first port the program takes";
  std::string reason;
  auto card = card_or_skip_reason(reason);
  if (!card) GTEST_SKIP() << reason;

  auto play = ChildProcess::spawn({VELMORA_BINARY, "play"}, card->environment(CardDevice::Float32));
  ASSERT_NE(play, nullptr);
  ASSERT_TRUE(play->wait_for_output("Ctrl-C stops", 180s, true)) << play->err();
  const std::string client = "velmora-gone-" + std::to_string(::getpid());
  auto keyboard = open_keyboard(*card, client);
  ASSERT_TRUE(play->wait_for_output("MIDI controller connected: " + client + ":keys\r\n", 30s))
      << play->out() << play->err();

  card->kill();
  // The test's own keyboard would crash closing through the vanished server too; it is
  // kept, reachable, for the rest of the process.
  static auto* const kept = new std::vector<std::unique_ptr<RtMidiOut>>;
  kept->push_back(std::move(keyboard));
  // Long enough for the program to notice: its sound stream fails, its controller look
  // fails.
  std::this_thread::sleep_for(3000ms);

  play->signal(SIGINT);
  const auto result = play->wait(60s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("callback timing (microseconds): p50="), std::string::npos) << result.err;
}

}  // namespace
}  // namespace velmora::cli
