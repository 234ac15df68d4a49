#pragma once
// Keeping a MIDI controller connected, and telling the user in plain sentences.
//
// The link looks for a controller every 2 s: without one it tries to connect (to the
// first port, or the first whose name contains the filter); with one it checks that the
// port is still listed, and when it is gone says so and starts looking again. While no
// controller is found, a hint about what to check is printed once, 10 s after start-up
// and again 10 s after a controller was lost, at the first failed attempt from then on.
// When MIDI itself cannot be used (no MIDI system answers), the link says so once and
// stops looking for good.
//
// Messages go to standard output with every line ending in carriage return and line
// feed, so that they read right on a terminal in raw mode; which MIDI system a controller
// is read through goes to standard error.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "midi/error.hpp"
#include "midi/input.hpp"
#include "midi/listener.hpp"

namespace velmora::live {

namespace midi_link {

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds kCheckInterval{2};
inline constexpr std::chrono::seconds kHintDelay{10};

bool is_due(Clock::time_point deadline, Clock::time_point now);
// Exact, case-sensitive equality with one of the names.
bool port_is_present(const std::vector<std::string>& names, const std::string& name);
// "no MIDI controller found yet: {detail}\n`make midi-list` (or `velmora midi --list`) ..."
std::string absence_hint(const midi::MidiError& error);
// Every line feed replaced by carriage return and line feed.
std::string raw_mode_lines(std::string_view message);
// Prints the message on standard output, its lines ending in carriage return and line feed.
void say(std::string_view message);

}  // namespace midi_link

class MidiLink {
 public:
  using Clock = midi_link::Clock;

  // Watching from `now`: the first check is due at once, the hint 10 s later. `layer`
  // null: the system's MIDI input.
  static MidiLink watching(std::optional<midi::MidiListener> listener, std::optional<std::string> filter,
                           Clock::time_point now, midi::input::Layer* layer = nullptr);

  // The connected controller, after checking the connection when a check is due.
  midi::MidiListener* listener(Clock::time_point now);

  // One check: the next in 2 s; connect without a controller, else look for its port.
  void refresh(Clock::time_point now);
  void try_connect(Clock::time_point now);
  void drop_if_unplugged(Clock::time_point now);
  // Closes the controller's port; the hint becomes due 10 s from now.
  void lose_controller(Clock::time_point now);
  // The hint, when it is due (then not again until a controller is lost).
  std::optional<std::string> absence_report(const midi::MidiError& error, Clock::time_point now);

  bool is_watching() const { return watching_; }
  bool connected() const { return listener_.has_value(); }
  Clock::time_point next_check() const { return next_check_; }
  std::optional<Clock::time_point> hint_due() const { return hint_due_; }

 private:
  MidiLink(std::optional<midi::MidiListener> listener, std::optional<std::string> filter, Clock::time_point now,
           midi::input::Layer* layer);

  std::optional<midi::MidiListener> listener_;
  std::optional<std::string> filter_;
  Clock::time_point next_check_;
  std::optional<Clock::time_point> hint_due_;
  bool watching_ = true;
  midi::input::Layer* layer_;
};

}  // namespace velmora::live
