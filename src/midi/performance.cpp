/*
 * Turns the channel messages of a parsed file's timeline into engine commands, with the same
 * mapping as live input. `command_for` switches on the status's upper nibble, so the channel never
 * matters, and picks the command from the data bytes. `performance_of` keeps each command at its
 * message's frame, drops messages that have none, and keeps timeline order.
 */
#include "midi/performance.hpp"

#include <cstdint>

namespace velmora::midi {

namespace {
constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kSustainController = 64;
constexpr std::uint8_t kSostenutoController = 66;
constexpr std::uint8_t kSoftController = 67;

// 127 maps to 1.0 and 64 to about 0.504. The same division is used in `is_down`, so a value of 64
// compares exactly equal there and counts as down, while 63 does not.
float normalize(std::uint8_t data) { return static_cast<float>(data) / 127.0f; }
// A switch pedal is down from half way, compared in 32-bit float.
bool is_down(float value) { return value >= 64.0f / 127.0f; }
}  // namespace

std::optional<audio::Command> command_for(const ChannelMessage& message) {
  // For a control change, data[0] is the controller number, not a note, so this value is used only
  // by the note cases.
  const std::uint8_t note = message.data[0];
  // Masking off the low nibble drops the channel: 0x93 and 0x90 both become a note on.
  switch (message.status & 0xF0u) {
    case kNoteOff:
      return audio::Command{audio::Command::NoteOff{note}};
    case kNoteOn:
      if (message.data[1] == 0) return audio::Command{audio::Command::NoteOff{note}};
      return audio::Command{audio::Command::NoteOn{note, normalize(message.data[1])}};
    case kControlChange: {
      const float value = normalize(message.data[1]);
      switch (message.data[0]) {
        case kSustainController:
          return audio::Command{audio::Command::SustainPedalPosition{value}};
        case kSostenutoController:
          return audio::Command{audio::Command::SostenutoPedal{is_down(value)}};
        case kSoftController:
          return audio::Command{audio::Command::SoftPedal{is_down(value)}};
        default:
          return std::nullopt;
      }
    }
    default:
      return std::nullopt;
  }
}

std::vector<audio::TimedCommand> performance_of(const Timeline& timeline) {
  std::vector<audio::TimedCommand> commands;
  // Each message yields at most one command, so this reserves the most the result can hold.
  commands.reserve(timeline.messages.size());
  for (const TimedMessage& timed : timeline.messages) {
    if (auto command = command_for(timed.message)) commands.push_back({timed.frame, *command});
  }
  return commands;
}

}  // namespace velmora::midi
