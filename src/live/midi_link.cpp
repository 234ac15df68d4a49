/*
 * Keeps a MIDI listener connected by polling. listener() runs a check only once next_check_ has
 * passed, and that check either tries to connect or confirms that the current port is still
 * listed. Connecting clears hint_due_, and losing the controller re-arms it. watching_ goes false
 * only on a MIDI error other than an absent port, and after that no check runs again.
 */
#include "live/midi_link.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace velmora::live {

namespace midi_link {

// A check is due at the deadline itself, not only after it.
bool is_due(Clock::time_point deadline, Clock::time_point now) { return now >= deadline; }

bool port_is_present(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string absence_hint(const midi::MidiError& error) {
  const std::string detail = error.is<midi::MidiError::NoPortsAvailable>()
                                 ? "the system lists no MIDI input port at all.\n"
                                   "  - is the instrument powered on, with its cable connected?\n"
                                   "  - is its USB port set to send MIDI, rather than audio only?\n"
                                   "  - on macOS, does it show up in Audio MIDI Setup > MIDI Studio?"
                                 : error.message() + ".";
  return "no MIDI controller found yet: " + detail +
         "\n`make midi-list` (or `velmora midi --list`) shows the ports the system sees. Still looking: it connects "
         "as soon as one appears.";
}

std::string raw_mode_lines(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 8);
  for (const char c : message) {
    // A carriage return goes before every line feed, so "a\nb" becomes "a\r\nb" and an existing
    // "\r\n" becomes "\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void say(std::string_view message) {
  const std::string text = raw_mode_lines(message) + "\r\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace midi_link

MidiLink::MidiLink(std::optional<midi::MidiListener> listener, std::optional<std::string> filter, Clock::time_point now,
                   midi::input::Layer* layer)
    : listener_(std::move(listener)),
      filter_(std::move(filter)),
      next_check_(now),
      hint_due_(now + midi_link::kHintDelay),
      layer_(layer) {}

MidiLink MidiLink::watching(std::optional<midi::MidiListener> listener, std::optional<std::string> filter,
                            Clock::time_point now, midi::input::Layer* layer) {
  return MidiLink(std::move(listener), std::move(filter), now, layer);
}

midi::MidiListener* MidiLink::listener(Clock::time_point now) {
  // watching_ is cleared only while no listener exists, so after that this returns null for good.
  if (watching_ && midi_link::is_due(next_check_, now)) refresh(now);
  return listener_ ? &*listener_ : nullptr;
}

void MidiLink::refresh(Clock::time_point now) {
  next_check_ = now + midi_link::kCheckInterval;
  if (listener_) {
    drop_if_unplugged(now);
  } else {
    try_connect(now);
  }
}

void MidiLink::try_connect(Clock::time_point now) {
  auto connected = midi::MidiListener::connect(filter_, layer_);
  if (connected) {
    midi_link::say("MIDI controller connected: " + connected->port_name());
    // JACK gets its own wording; any other backend prints as "the <name>".
    std::fprintf(stderr, "MIDI input through %s\r\n",
                 connected->backend() == "JACK" ? "JACK (the ALSA sequencer is not available)"
                                                : ("the " + connected->backend()).c_str());
    listener_.emplace(std::move(*connected));
    // A controller is connected, so no absence hint is pending until it is lost.
    hint_due_.reset();
    return;
  }
  const midi::MidiError& error = connected.error();
  // When there is no port, or none matching the filter, the link keeps looking and may print the
  // hint.
  if (error.is_port_absent()) {
    if (const auto hint = absence_report(error, now)) midi_link::say(*hint);
    return;
  }
  midi_link::say("MIDI is unavailable (" + error.message() + "); no longer looking for a controller.");
  watching_ = false;
}

void MidiLink::drop_if_unplugged(Clock::time_point now) {
  const std::string port = listener_->port_name();
  const auto names = midi::MidiListener::available_ports(layer_);
  // When the port list cannot be read, the controller is kept and the next check tries again.
  if (!names) return;
  if (midi_link::port_is_present(*names, port)) return;
  midi_link::say("MIDI controller '" + port + "' disconnected; waiting for it to come back.");
  lose_controller(now);
}

void MidiLink::lose_controller(Clock::time_point now) {
  listener_.reset();
  hint_due_ = now + midi_link::kHintDelay;
}

std::optional<std::string> MidiLink::absence_report(const midi::MidiError& error, Clock::time_point now) {
  // Without a deadline, the hint was already shown since the last loss; before the deadline, it is
  // too early to show it.
  if (!hint_due_ || !midi_link::is_due(*hint_due_, now)) return std::nullopt;
  hint_due_.reset();
  return midi_link::absence_hint(error);
}

}  // namespace velmora::live
