/*
 * Keeps one entry per setting key, stamped with a running sequence number, and replays the entries
 * sorted by that number.
 */
#include "audio/settings_log.hpp"

#include <algorithm>

namespace velmora::audio {

void SettingsLog::record(const Command& command) {
  const auto key = setting_key(command);
  if (!key) return;
  ++sent_;
  // A repeated setting takes a new, higher sequence, so it moves to the end of the replay.
  // Sequences are unique, so the sort's order is fully fixed.
  latest_.insert_or_assign(*key, Entry{sent_, command});
}

std::vector<Command> SettingsLog::replay() const {
  std::vector<Entry> entries;
  entries.reserve(latest_.size());
  for (const auto& [key, entry] : latest_) entries.push_back(entry);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.sequence < b.sequence; });
  std::vector<Command> commands;
  commands.reserve(entries.size());
  for (const auto& entry : entries) commands.push_back(entry.command);
  return commands;
}

}  // namespace velmora::audio
