// MIDI input through RtMidi for real: a test keyboard (an RtMidi output port) on the
// system's MIDI (the ALSA sequencer where it opens, else JACK on the tests' own server) is
// listed, connected and heard, and vanishes from the list when it closes; after a JACK
// server restart a new keyboard is found and heard; with no MIDI system at all,
// connecting fails with the backend's error.
#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "midi/listener.hpp"
#include "support/virtual_card.hpp"

namespace velmora::midi {
namespace {

using namespace std::chrono_literals;

bool sequencer_opens() {
  snd_seq_t* sequencer = nullptr;
  if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) return false;
  snd_seq_close(sequencer);
  return true;
}

// The port name as the listener lists it, found by the keyboard's client name.
std::optional<std::string> listed_port(const std::string& client) {
  const auto ports = MidiListener::available_ports();
  if (!ports) return std::nullopt;
  for (const std::string& port : *ports)
    if (port.find(client) != std::string::npos) return port;
  return std::nullopt;
}

// The keyboard's port once the listener lists it, waiting up to 5 s.
std::optional<std::string> wait_until_listed(const std::string& client) {
  std::optional<std::string> port;
  for (int i = 0; i < 100 && !port; ++i) {
    port = listed_port(client);
    if (!port) std::this_thread::sleep_for(50ms);
  }
  return port;
}

// The first event the listener hears while the keyboard sends `message` again and again
// (up to 5 s): a new connection carries events only from the server's next cycles on.
std::optional<MidiEvent> first_heard(RtMidiOut& keyboard, MidiListener& listener, std::vector<unsigned char> message) {
  std::optional<MidiEvent> heard;
  for (int i = 0; i < 100 && !heard; ++i) {
    keyboard.sendMessage(&message);
    std::this_thread::sleep_for(50ms);
    heard = listener.poll();
  }
  return heard;
}

TEST(RtMidiInput, ConnectsToAKeyboardHearsItAndSeesItGo) {
  std::unique_ptr<test_support::VirtualCard> card;
  RtMidi::Api api = RtMidi::LINUX_ALSA;
  if (!sequencer_opens()) {
    auto started = test_support::VirtualCard::start();
    if (!started) GTEST_SKIP() << started.error();
    card = std::move(*started);
    card->apply_environment();
    api = RtMidi::UNIX_JACK;
  }
  const std::string client = "velmora-test-keys-" + std::to_string(::getpid());
  auto keyboard = std::make_unique<RtMidiOut>(api, client);
  keyboard->openVirtualPort("keys");

  const std::optional<std::string> port = wait_until_listed(client);
  ASSERT_TRUE(port.has_value());

  auto listener = MidiListener::connect(client);
  ASSERT_TRUE(listener.has_value()) << listener.error().message();
  EXPECT_EQ(listener->port_name(), *port);
  EXPECT_EQ(listener->backend(), api == RtMidi::UNIX_JACK ? "JACK" : "ALSA sequencer");
  EXPECT_EQ(first_heard(*keyboard, *listener, {0x92, 64, 100}), (MidiEvent{MidiEvent::NoteOn{64, 100.0f / 127.0f}}));

  keyboard.reset();
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !listed_port(client).has_value();
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone);
}

// The sound server restarted while the program waited for a controller, and again while
// one was connected (a desktop's JACK or PipeWire restart): a keyboard that comes
// afterwards is found and heard each time.
TEST(RtMidiInput, AfterEachServerRestartAKeyboardIsFoundAndHeard) {
  if (sequencer_opens()) GTEST_SKIP() << "this machine has an ALSA sequencer; JACK is what restarts";
  auto started = test_support::VirtualCard::start();
  if (!started) GTEST_SKIP() << started.error();
  const auto card = std::move(*started);
  card->apply_environment();

  EXPECT_TRUE(MidiListener::available_ports().has_value());
  const auto restarted = card->restart();
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  EXPECT_TRUE(MidiListener::available_ports().has_value());
  const std::string client = "velmora-test-after-" + std::to_string(::getpid());
  const auto plays_after = [&] {
    auto keyboard = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, client);
    keyboard->openVirtualPort("keys");
    ASSERT_TRUE(wait_until_listed(client).has_value());
    auto listener = MidiListener::connect(client);
    ASSERT_TRUE(listener.has_value()) << listener.error().message();
    EXPECT_EQ(first_heard(*keyboard, *listener, {0x90, 67, 80}), (MidiEvent{MidiEvent::NoteOn{67, 80.0f / 127.0f}}))
        << card->log();
  };

  plays_after();

  // Restarted again under a connected keyboard: letting go of the connection afterwards
  // must not reach through the server that went, and the next keyboard is heard too.
  {
    auto keyboard = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, client + "-held");
    keyboard->openVirtualPort("keys");
    ASSERT_TRUE(wait_until_listed(client + "-held").has_value());
    auto listener = MidiListener::connect(client + "-held");
    ASSERT_TRUE(listener.has_value()) << listener.error().message();
    const auto again = card->restart();
    ASSERT_TRUE(again.has_value()) << again.error();
    // Its server went: closing it would reach through the old one. It is kept, never
    // closed, where leak checkers still see it.
    static auto* const kept = new std::vector<std::unique_ptr<RtMidiOut>>;
    kept->push_back(std::move(keyboard));
  }
  plays_after();
}

TEST(RtMidiInput, WithoutAnyMidiSystemConnectingFailsWithTheBackendsError) {
  if (sequencer_opens()) GTEST_SKIP() << "this machine has an ALSA sequencer";
  ::setenv("JACK_DEFAULT_SERVER", ("velmora-no-server-" + std::to_string(::getpid())).c_str(), 1);
  const auto listener = MidiListener::connect(std::nullopt);
  ASSERT_FALSE(listener.has_value());
  EXPECT_EQ(listener.error().message(), "could not initialise the MIDI backend: MIDI support could not be initialized");
  EXPECT_FALSE(listener.error().is_port_absent());
}

}  // namespace
}  // namespace velmora::midi
