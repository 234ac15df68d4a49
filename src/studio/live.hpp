#pragma once
// The live instrument: the studio's model of the piano that is playing.
//
// One resolved value set per string (222), the 28 soundboard modes, the 14
// instrument-wide settings, the bridge coupling and the tone correction, plus what
// saving the instrument again needs (name, path, groups and decay blocks as loaded).
// Every change made by an edit yields the studio commands that bring the engine to the
// same state, and `commands()` lists the commands that bring any engine there at once.
//
// Keys with a designed decay (a measured decay block in force) take their loop losses
// from the designed decay table, so their damping, sustain and loop zero mix are held
// back: edits of them change nothing and no command carries them.
//
// Values from edits are clamped to their parameter's range and stored as 32-bit
// floats; values from a loaded file are kept as they are, even outside those ranges.
// The state has no lock of its own: its owner serialises access.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge_load.hpp"
#include "core/units.hpp"
#include "live/studio_command.hpp"
#include "params/decay.hpp"
#include "params/piano_key.hpp"
#include "studio/edit.hpp"
#include "studio/format.hpp"
#include "studio/resolve.hpp"

namespace velmora::studio {

struct PianoSnapshot;

class LiveState {
 public:
  // Resolves the file for the tuning and sample rate (the strings against the
  // built-in voicing; modes, settings, coupling and tone with their defaults) and keeps
  // its name, groups and decay blocks; `path` is remembered as given.
  static LiveState from_file(const PianoFile& file, std::optional<std::filesystem::path> path,
                             const params::Tuning& tuning, core::SampleRate sample_rate);

  // Applies one edit and returns the commands to send to the engine, in order
  // (possibly none).
  std::vector<live::StudioCommand> apply(const Edit& edit);

  // Sets one parameter of one string, clamped to its range. Nothing for a string that
  // does not exist or for a loss parameter of a key with a designed decay.
  std::optional<live::StudioCommand> set_string(std::uint8_t midi, std::uint8_t string_index,
                                                StringParameter parameter, double value);

  // Every command that sets an engine to this state: seven per string (less the three
  // loss commands on keys with a designed decay), the 28 modes, the 14 settings, the
  // two coupling gains, the per-key coupling gains and the ten tone bands. No note,
  // pedal or quality command.
  std::vector<live::StudioCommand> commands() const;

  // The instrument as a complete file: every string with all eleven values, all modes
  // and settings given, tone correction only when a band is not zero, groups and decay
  // blocks as loaded. Defaults and registers are left empty; the path is not part of it.
  PianoFile to_piano_file() const;

  // The page's picture of this state (studio/snapshot.hpp).
  PianoSnapshot snapshot() const;

  const std::optional<std::filesystem::path>& path() const { return path_; }
  void set_path(std::optional<std::filesystem::path> path) { path_ = std::move(path); }

  // ---- Reading -------------------------------------------------------------------
  const std::vector<ResolvedString>& strings() const { return strings_; }
  // The first string with this key and index, if it exists.
  const ResolvedString* find_string(std::uint8_t midi, std::uint8_t string_index) const;
  const std::vector<KeyCouplingGain>& key_local_coupling_gains() const { return key_local_coupling_gains_; }
  const std::vector<Group>& groups() const { return groups_; }
  const std::vector<KeyDecayBlock>& decay() const { return decay_; }
  const std::optional<std::string>& name() const { return name_; }
  const params::DecayTable& designed() const { return designed_; }
  const InstrumentSettings& instrument() const { return instrument_; }
  const std::array<float, kToneBandCount>& tone_correction_db() const { return tone_correction_db_; }
  const std::array<core::SoundboardMode, core::kSoundboardModeCount>& modes() const { return modes_; }
  float local_coupling_gain() const { return local_coupling_gain_; }
  float global_coupling_gain() const { return global_coupling_gain_; }

 private:
  LiveState() = default;
  ResolvedString* find_string_mut(std::uint8_t midi, std::uint8_t string_index);

  std::vector<ResolvedString> strings_;
  std::vector<KeyCouplingGain> key_local_coupling_gains_;
  std::vector<Group> groups_;
  std::vector<KeyDecayBlock> decay_;
  std::optional<std::string> name_;
  std::optional<std::filesystem::path> path_;
  params::DecayTable designed_;
  InstrumentSettings instrument_;
  std::array<float, kToneBandCount> tone_correction_db_{};
  std::array<core::SoundboardMode, core::kSoundboardModeCount> modes_{};
  float local_coupling_gain_ = kDefaultLocalCouplingGain;
  float global_coupling_gain_ = kDefaultGlobalCouplingGain;
};

// The engine quality that a page's quality choice names.
audio::Quality quality_of(QualityChoice choice);

// The command that carries one instrument setting with this value.
live::StudioCommand instrument_command(InstrumentParameter parameter, float value);

}  // namespace velmora::studio
