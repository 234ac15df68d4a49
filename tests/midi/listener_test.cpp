// MIDI input: parsing channel messages into events, choosing a port by name, the error
// messages, and a listener over a fake MIDI layer whose events pass through the ring.
#include "midi/listener.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi/error.hpp"
#include "midi/event.hpp"
#include "support/allocation_probe.hpp"
#include "support/fake_midi.hpp"

namespace velmora::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::FakeMidi;

// Each row pairs raw bytes with the event `parse` must return, or `nullopt` when it must return
// nothing. The high nibble of the status byte picks the kind: 0x9n is a note on, 0x8n a note off
// and 0xBn a control change. The low nibble is the channel, so 0x9F and 0x8F are channel 16.
// Values become fractions of 127, so velocity 100 gives 100/127, about 0.787.
TEST(MidiParse, ReadsNotesAndControllersOnEveryChannelAndIgnoresTheRest) {
  struct Case {
    Bytes message;
    // Empty where the message must be dropped. Here that covers other channel kinds, system bytes,
    // short input and a data byte where a status byte belongs.
    std::optional<MidiEvent> event;
  };
  const Case cases[] = {
      {{0x90, 60, 100}, MidiEvent{MidiEvent::NoteOn{60, 100.0f / 127.0f}}},
      {{0x90, 60, 0}, MidiEvent{MidiEvent::NoteOff{60}}},         // velocity 0 releases
      {{0x80, 60, 64}, MidiEvent{MidiEvent::NoteOff{60}}},        // release velocity ignored
      {{0x9F, 21, 127}, MidiEvent{MidiEvent::NoteOn{21, 1.0f}}},  // channel 16
      {{0x8F, 108, 0}, MidiEvent{MidiEvent::NoteOff{108}}},
      {{0xB0, 64, 127}, MidiEvent{MidiEvent::ControlChange{64, 1.0f}}},
      {{0xB9, 1, 0}, MidiEvent{MidiEvent::ControlChange{1, 0.0f}}},
      {{0x90, 60, 100, 0x00}, MidiEvent{MidiEvent::NoteOn{60, 100.0f / 127.0f}}},  // extra bytes
      {{0xC0, 5}, std::nullopt},                                                   // program change
      {{0xE0, 0, 64}, std::nullopt},                                               // pitch bend
      {{0xA0, 60, 10}, std::nullopt},                                              // aftertouch
      {{0xD0, 10}, std::nullopt},                                                  // channel pressure
      {{0xF8}, std::nullopt},                                                      // clock
      {{0xF0, 0x7E, 0xF7}, std::nullopt},                                          // system exclusive
      {{60, 100, 0}, std::nullopt},                                                // running status: a data byte first
      {{0x90, 60}, std::nullopt},                                                  // short
      {{}, std::nullopt},
      {{0x90, 0x90, 100}, std::nullopt},  // a status byte where data belongs
  };
  for (const Case& c : cases) {
    // Printing the bytes shows which row failed, since rows have no names.
    EXPECT_EQ(event::parse(c.message), c.event) << testing::PrintToString(c.message);
  }
  // Both ends of the 0..127 range must map exactly, so the floats are compared with plain
  // equality.
  EXPECT_EQ(event::normalize(0), 0.0f);
  EXPECT_EQ(event::normalize(127), 1.0f);
}

// "PIANO:midi" spans the colon, so the whole port name is searched, not just the client part. A
// missing filter and an empty filter both accept every name.
TEST(MidiPorts, AFilterMatchesAnywhereWithoutRegardToCase) {
  EXPECT_TRUE(matches_filter("Digital Piano:MIDI 1 24:0", std::string("digital")));
  EXPECT_TRUE(matches_filter("Digital Piano:MIDI 1 24:0", std::string("PIANO:midi")));
  EXPECT_FALSE(matches_filter("Digital Piano:MIDI 1 24:0", std::string("organ")));
  EXPECT_TRUE(matches_filter("anything", std::nullopt));
  EXPECT_TRUE(matches_filter("anything", std::string("")));
}

// "piano" matches both index 1 and index 3; the first match wins. With no filter, index 0 is
// chosen even though it is the "Midi Through" port.
TEST(MidiPorts, SelectsTheFirstPortOrTheFirstThatMatches) {
  const std::vector<std::string> names = {"Midi Through:Port-0 14:0", "Stage Piano:MIDI 1 20:0",
                                          "Keystation:MIDI 1 24:0", "Stage Piano:MIDI 2 20:1"};
  EXPECT_EQ(select_index(names, std::nullopt), 0u);
  EXPECT_EQ(select_index(names, std::string("piano")), 1u);
  EXPECT_EQ(select_index(names, std::string("KEYSTATION")), 2u);

  // An empty list gives NoPortsAvailable even with a filter, so the empty case is decided before
  // any matching.
  const auto none = select_index({}, std::string("piano"));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().is<MidiError::NoPortsAvailable>());

  const auto unmatched = select_index(names, std::string("organ"));
  ASSERT_FALSE(unmatched.has_value());
  // The message quotes the filter and every port in list order, so a user can copy a working name
  // from it.
  EXPECT_EQ(unmatched.error().message(),
            "no MIDI input port name contains \"organ\"; available ports: [\"Midi Through:Port-0 14:0\", "
            "\"Stage Piano:MIDI 1 20:0\", \"Keystation:MIDI 1 24:0\", \"Stage Piano:MIDI 2 20:1\"]");
}

TEST(MidiErrors, MessagesAndWhichOnesMeanTheControllerIsAbsent) {
  struct Case {
    MidiError error;
    const char* message;
    bool absent;
  };
  // The NoMatchingPort row shows that the filter is escaped inside its quotes: `"` becomes `\"`
  // and a newline becomes `\n`. `is_port_absent` is true only for the two cases where no usable
  // port was found. Backend, name-read and connect failures count as real errors instead.
  const Case cases[] = {
      {MidiError{MidiError::BackendInit{}},
       "could not initialise the MIDI backend: MIDI support could not be initialized", false},
      {MidiError{MidiError::NoPortsAvailable{}},
       "no MIDI input port exists; check that the instrument is powered on, that its cable is connected, and that "
       "its USB port is set to send MIDI rather than audio only",
       true},
      {MidiError{MidiError::NoMatchingPort{"say \"hi\"\n", {}}},
       "no MIDI input port name contains \"say \\\"hi\\\"\\n\"; available ports: []", true},
      {MidiError{MidiError::PortName{"bad port"}}, "could not read the name of a MIDI input port: bad port", false},
      {MidiError{MidiError::Connect{"busy"}}, "could not connect to the MIDI input port: busy", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.is_port_absent(), c.absent) << c.message;
  }
}

// With the fake layer, connecting fixes the client name "velmora-midi" and the local port name
// "velmora-midi-input". It also reports the backend as "ALSA sequencer" and subscribes to the
// first port whose name contains "stage".
TEST(MidiListener, ConnectsToTheChosenPortAndPassesItsEventsInOrder) {
  FakeMidi midi;
  midi.ports = {"Midi Through:Port-0 14:0", "Stage Piano:MIDI 1 20:0"};
  auto listener = MidiListener::connect(std::string("stage"), &midi);
  ASSERT_TRUE(listener.has_value()) << listener.error().message();
  EXPECT_EQ(listener->port_name(), "Stage Piano:MIDI 1 20:0");
  EXPECT_EQ(listener->backend(), "ALSA sequencer");
  EXPECT_EQ(midi.client_names, std::vector<std::string>{"velmora-midi"});
  EXPECT_EQ(midi.local_port_name, "velmora-midi-input");
  EXPECT_EQ(midi.connected_port, "Stage Piano:MIDI 1 20:0");

  // The ring is empty before anything is played, so `poll` returns nothing rather than blocking.
  EXPECT_EQ(listener->poll(), std::nullopt);
  midi.play({0x90, 60, 127});
  // A program change is dropped by parsing, so it never takes a slot in the ring. The three other
  // events come out first in, first out.
  midi.play({0xC0, 3});  // ignored
  midi.play({0xB0, 64, 127});
  midi.play({0x80, 60, 0});
  EXPECT_EQ(listener->poll(), (MidiEvent{MidiEvent::NoteOn{60, 1.0f}}));
  EXPECT_EQ(listener->poll(), (MidiEvent{MidiEvent::ControlChange{64, 1.0f}}));
  EXPECT_EQ(listener->poll(), (MidiEvent{MidiEvent::NoteOff{60}}));
  EXPECT_EQ(listener->poll(), std::nullopt);
}

// 300 note-ons go in and exactly 256 come out, so the ring holds 256 events and further pushes are
// discarded.
TEST(MidiListener, AFullRingDropsTheNewestEvents) {
  FakeMidi midi;
  midi.ports = {"keys"};
  auto listener = MidiListener::connect(std::nullopt, &midi);
  ASSERT_TRUE(listener.has_value());
  // `i % 128` keeps the key a data byte (0..127); 128 would read as a status byte and be dropped.
  for (int i = 0; i < 300; ++i) midi.play({0x90, static_cast<std::uint8_t>(i % 128), 100});
  int received = 0;
  while (const auto event = listener->poll()) {
    // Index 0 is the kind every one of these note-ons parses to, so no other kind slipped in.
    EXPECT_EQ(event->kind.index(), 0u);
    ++received;
  }
  EXPECT_EQ(received, 256);
}

// The callback is called directly with a zero timestamp and the ring as its user pointer. The 600
// messages include 300 ignored pitch bends. More than 256 note-ons mean the later calls meet a
// full ring.
TEST(MidiListener, TheReceiveCallbackAllocatesNothingEvenWhenTheRingIsFull) {
  // The ring and the messages are built before the probe starts, so their own allocations are not
  // counted.
  auto ring = std::make_unique<MidiRing>();
  std::vector<Bytes> messages;
  for (int i = 0; i < 300; ++i) {
    messages.push_back({0x90, static_cast<std::uint8_t>(i % 128), 100});
    messages.push_back({0xE0, 0, 64});  // ignored
  }
  test_support::AllocationProbe probe;
  for (const Bytes& message : messages) on_midi_message(0.0, message, ring.get());
  const auto counts = probe.stop();
  EXPECT_EQ(counts.total(), 0u);
  // Only the note-ons were stored, capped at the ring's 256 slots.
  EXPECT_EQ(ring->read_available(), 256u);
}

TEST(MidiListener, DroppingTheListenerClosesThePort) {
  FakeMidi midi;
  midi.ports = {"keys"};
  {
    auto listener = MidiListener::connect(std::nullopt, &midi);
    ASSERT_TRUE(listener.has_value());
    EXPECT_TRUE(midi.connected());
  }
  // Leaving the scope destroys the listener, and that alone disconnects the fake port.
  EXPECT_FALSE(midi.connected());
}

TEST(MidiListener, EachFailureComesBackAsItsError) {
  struct Case {
    const char* what;
    // Captureless lambdas convert to this plain function pointer, so each row can carry its own
    // setup.
    void (*arrange)(FakeMidi&);
    const char* message;
  };
  const Case cases[] = {
      {"backend", [](FakeMidi& m) { m.init_error = kBackendInitText; },
       "could not initialise the MIDI backend: MIDI support could not be initialized"},
      {"no port", [](FakeMidi& m) { m.ports.clear(); },
       "no MIDI input port exists; check that the instrument is powered on, that its cable is connected, and that "
       "its USB port is set to send MIDI rather than audio only"},
      {"name", [](FakeMidi& m) { m.name_error = "the port vanished"; },
       "could not read the name of a MIDI input port: the port vanished"},
      {"connect", [](FakeMidi& m) { m.connect_error = "subscription refused"; },
       "could not connect to the MIDI input port: subscription refused"},
  };
  for (const Case& c : cases) {
    // A fresh fake with one port "keys" per row, so the arranged fault is the only reason
    // `connect` can fail.
    FakeMidi midi;
    midi.ports = {"keys"};
    c.arrange(midi);
    const auto listener = MidiListener::connect(std::nullopt, &midi);
    ASSERT_FALSE(listener.has_value()) << c.what;
    EXPECT_EQ(listener.error().message(), c.message);
  }
}

// Each call asks the layer again, so a changed port list shows at once. A backend failure gives an
// error, not an empty list.
TEST(MidiListener, ListsThePortsTheSystemSeesNow) {
  FakeMidi midi;
  midi.ports = {"a", "b"};
  EXPECT_EQ(MidiListener::available_ports(&midi), (std::vector<std::string>{"a", "b"}));
  midi.ports = {"b"};
  EXPECT_EQ(MidiListener::available_ports(&midi), (std::vector<std::string>{"b"}));
  midi.init_error = kBackendInitText;
  EXPECT_FALSE(MidiListener::available_ports(&midi).has_value());
}

}  // namespace
}  // namespace velmora::midi
