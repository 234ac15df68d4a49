#pragma once
// The settings log: the last command sent for every setting of the engine.
//
// When the output device fails or changes, the engine is rebuilt from scratch; the
// log's replay brings the new engine back to the sound of the old one by sending each
// setting's last value again, in the order in which the settings were last sent.
// Notes are events, not settings, and are never recorded.
#include <cstdint>
#include <map>
#include <vector>

#include "audio/commands.hpp"

namespace velmora::audio {

class SettingsLog {
 public:
  struct Entry {
    std::uint64_t sequence = 0;
    Command command;
  };

  // Stores a setting command under its key, replacing the earlier command for the same
  // setting; note events are ignored.
  void record(const Command& command);

  // Every stored command, in the order in which each setting was last sent.
  std::vector<Command> replay() const;

  // Sequence counter: the number of setting commands recorded so far.
  std::uint64_t sent() const noexcept { return sent_; }
  const std::map<SettingKey, Entry>& latest() const noexcept { return latest_; }

 private:
  std::map<SettingKey, Entry> latest_;
  std::uint64_t sent_ = 0;
};

}  // namespace velmora::audio
